#pragma once

// One HTTP connection: the attachment blobs, and the upgrade to a sync WebSocket. Private
// to the server.

#include "WebSocketSession.h"

namespace narvelo::relay {
namespace front {

// One HTTP connection: requests one after another until the client or a refusal ends it,
// or the WebSocket upgrade takes the connection over.
template<class Stream>
class HttpSession final : public Closable, public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    HttpSession(Server::Impl& server, Stream&& stream)
        : m_server(server)
        , m_stream(std::move(stream))
        , m_executor(m_stream.get_executor())
    {
    }

    ~HttpSession() override { m_server.unregisterSession(this); }

    // Called on the acceptor's strand. Everything that touches the socket runs on the
    // session's own strand, where a stop's close (shutdown) also runs: a read started on
    // another thread while the close ran could find the socket half torn down.
    void run()
    {
        m_server.registerSession(this, this->weak_from_this());
        asio::dispatch(m_executor, [self = this->shared_from_this()] { self->start(); });
    }

    void shutdown() override
    {
        asio::post(m_executor, [self = this->shared_from_this()] {
            if (self->m_handedOver)
                return;
            error_code ignored;
            beast::get_lowest_layer(self->m_stream).socket().close(ignored);
        });
    }

private:
    using Header = http::request_parser<http::empty_body>;

    void start()
    {
        if constexpr (isTls<Stream>) {
            beast::get_lowest_layer(m_stream).expires_after(m_server.options.requestTimeout);
            m_stream.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
                if (!ec)
                    self->readHeader();
            });
        } else {
            readHeader();
        }
    }

    void readHeader()
    {
        m_header.emplace();
        m_header->header_limit(kHeaderLimit);
        // No body limit here: the parser would fail an oversized upload before we could
        // answer it with 413. The body is only read by the parser of startPut().
        m_header->body_limit(boost::none);
        beast::get_lowest_layer(m_stream).expires_after(m_server.options.requestTimeout);
        http::async_read_header(m_stream, m_buffer, *m_header,
                                [self = this->shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
    }

    // A request the parser refused as written, rather than one cut off or timed out.
    static bool isMalformed(error_code ec)
    {
        return ec.category() == http::make_error_code(http::error::bad_method).category()
            && ec != http::error::partial_message && ec != http::error::need_more && ec != http::error::need_buffer;
    }

    bool bodyFollows() const
    {
        return m_header->chunked() || (m_header->content_length() && *m_header->content_length() > 0);
    }

    void onHeader(error_code ec)
    {
        if (ec) {
            if (ec == http::error::end_of_stream)
                closeConnection(false);
            else if (ec == http::error::header_limit)
                respond(http::status::request_header_fields_too_large, "request header too large\n", false, true);
            else if (isMalformed(ec))
                // Both framings, two lengths, a length that is no number: whatever length
                // we chose, the body's bytes could be read as the next request.
                respond(http::status::bad_request, "malformed request\n", false, true);
            return;
        }
        const auto& request = m_header->get();
        // The parser takes two equal lengths as one; a proxy in front may not have.
        if (request.count(http::field::content_length) > 1)
            return respond(http::status::bad_request, "malformed request\n", false, true);
        std::string_view path = view(request.target());
        path = path.substr(0, path.find('?'));

        if (path == kSyncPath) {
            handleSync();
        } else if (path.starts_with(kAttachmentPrefix)) {
            handleAttachment(std::string(path.substr(kAttachmentPrefix.size())));
        } else {
            respond(http::status::not_found, "not found\n");
        }
    }

    std::optional<std::string> authenticate() const
    {
        const auto& request = m_header->get();
        return auth::authenticate(view(request[http::field::authorization]), view(request["X-User-Id"]));
    }

    void handleSync()
    {
        const auto& request = m_header->get();
        if (request.method() != http::verb::get)
            return respond(http::status::method_not_allowed, "method not allowed\n");
        if (!websocket::is_upgrade(request))
            return respond(http::status::upgrade_required, "WebSocket upgrade required\n");
        std::optional<std::string> user = authenticate();
        if (!user)
            return respond(http::status::unauthorized, "unauthorized\n");
        const std::string_view device = view(request["X-Device-Id"]);
        if (!validation::isDeviceId(device))
            return respond(http::status::bad_request, "missing or malformed X-Device-Id\n");

        beast::get_lowest_layer(m_stream).expires_never();
        m_handedOver = true;
        m_server.unregisterSession(this);
        auto session = std::make_shared<WebSocketSession<Stream>>(m_server, std::move(m_stream),
                                                                   Identity{std::move(*user), std::string(device)});
        session->run(m_header->release());
    }

    void handleAttachment(std::string attId)
    {
        const auto& request = m_header->get();
        const http::verb method = request.method();
        if (method != http::verb::head && method != http::verb::get && method != http::verb::put)
            return respond(http::status::method_not_allowed, "method not allowed\n");
        std::optional<std::string> user = authenticate();
        if (!user)
            return respond(http::status::unauthorized, "unauthorized\n");
        if (!validation::isAttachmentId(attId))
            return respond(http::status::bad_request, "malformed attachment id\n");
        m_userId = std::move(*user);
        m_attId = std::move(attId);

        if (method == http::verb::put)
            return startPut();
        if (bodyFollows())
            return respond(http::status::bad_request, "unexpected body\n");
        if (method == http::verb::head)
            return answerHead();
        answerGet();
    }

    void answerHead()
    {
        const std::optional<std::uint64_t> size = m_server.blobs.size(m_userId, m_attId);
        if (!size)
            return respond(http::status::not_found, {});
        auto response = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
        response->set(http::field::content_type, "application/octet-stream");
        response->content_length(*size);
        response->keep_alive(m_header->get().keep_alive());
        write(response);
    }

    void answerGet()
    {
        auto response = std::make_shared<http::response<http::file_body>>(http::status::ok, 11);
        error_code ec;
        response->body().open(m_server.blobs.pathOf(m_userId, m_attId).c_str(), beast::file_mode::scan, ec);
        if (ec)
            return respond(http::status::not_found, "not found\n");
        response->set(http::field::content_type, "application/octet-stream");
        response->keep_alive(m_header->get().keep_alive());
        response->prepare_payload();
        write(response);
    }

    void startPut()
    {
        // Everything that can refuse the upload is decided on the header alone; the body
        // of a refused upload is never read.
        const auto length = m_header->content_length();
        if (m_header->chunked() || !length)
            return respond(http::status::length_required, "Content-Length required\n");
        if (*length > limits::maxBlobBytes)
            return respond(http::status::payload_too_large, "attachment too large\n");
        if (*length < limits::minBlobBytes)
            return respond(http::status::bad_request, "attachment too small to be sealed\n");

        if (!m_server.blobs.size(m_userId, m_attId)) {
            try {
                m_upload.emplace(m_server.blobs.beginUpload(m_userId, m_attId));
            } catch (const std::system_error& error) {
                return storageFailed(error);
            }
        }
        // An existing blob stays as it is (content-addressed); the body is read and dropped
        // so that the connection can carry the next request.

        const bool expectContinue = beast::iequals(m_header->get()[http::field::expect], "100-continue");
        m_body.emplace(std::move(*m_header));
        m_body->body_limit(limits::maxBlobBytes);
        m_chunk.resize(kBodyChunk);
        if (!expectContinue)
            return readBody();
        auto proceed = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
        http::async_write(m_stream, *proceed, [self = this->shared_from_this(), proceed](error_code ec, std::size_t) {
            if (!ec)
                self->readBody();
        });
    }

    void readBody()
    {
        m_body->get().body().data = m_chunk.data();
        m_body->get().body().size = m_chunk.size();
        beast::get_lowest_layer(m_stream).expires_after(m_server.options.requestTimeout);
        http::async_read(m_stream, m_buffer, *m_body,
                         [self = this->shared_from_this()](error_code ec, std::size_t) { self->onBody(ec); });
    }

    void onBody(error_code ec)
    {
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec) {
            // The upload broke off: the temporary file goes, nothing is stored.
            m_upload.reset();
            return;
        }
        const std::size_t received = m_chunk.size() - m_body->get().body().size;
        if (m_upload) {
            try {
                m_upload->write(m_chunk.data(), received);
            } catch (const std::system_error& error) {
                m_upload.reset();
                return storageFailed(error, true);
            }
        }
        if (!m_body->is_done())
            return readBody();

        http::status status = http::status::ok;
        if (m_upload) {
            try {
                if (m_upload->commit() == BlobStore::Upload::Result::Stored)
                    status = http::status::created;
            } catch (const std::system_error& error) {
                m_upload.reset();
                return storageFailed(error, false);
            }
            m_upload.reset();
        }
        const bool keepAlive = m_body->get().keep_alive();
        m_body.reset();
        respond(status, {}, keepAlive);
    }

    void storageFailed(const std::system_error& error, bool bodyPending = true)
    {
        std::fprintf(stderr, "[relay] cannot store an attachment: %s\n", error.what());
        // 5xx: the app keeps the upload and tries again later; a 4xx would make it give up.
        const http::status status =
            isStorageFull(error) ? http::status::insufficient_storage : http::status::internal_server_error;
        m_body.reset();
        respond(status, "cannot store the attachment\n", false, bodyPending);
    }

    // Sends a short answer. A connection whose request body was not read cannot carry
    // another request, and one that failed authentication gets no second try: both are
    // closed after the answer.
    void respond(http::status status, std::string_view text)
    {
        const bool pending = bodyFollows();
        const bool keepAlive = m_header->get().keep_alive() && !pending && status != http::status::unauthorized;
        respond(status, text, keepAlive, pending);
    }

    void respond(http::status status, std::string_view text, bool keepAlive, bool bodyPending = false)
    {
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        if (!text.empty())
            response->set(http::field::content_type, "text/plain; charset=utf-8");
        response->body() = std::string(text);
        response->keep_alive(keepAlive);
        response->prepare_payload();
        m_lingerAfterWrite = bodyPending;
        write(response);
    }

    template<class Response>
    void write(const std::shared_ptr<Response>& response)
    {
        beast::get_lowest_layer(m_stream).expires_after(m_server.options.requestTimeout);
        http::async_write(m_stream, *response, [self = this->shared_from_this(), response](error_code ec, std::size_t) {
            if (ec)
                return;
            if (response->keep_alive())
                self->readHeader();
            else
                self->closeConnection(self->m_lingerAfterWrite);
        });
    }

    // Ends the connection after the last answer. When the client may still be sending a
    // body we did not read, the remaining input is read and dropped for a moment before
    // the socket closes; closing at once would reset the connection and could destroy the
    // answer before the client has read it.
    void closeConnection(bool linger)
    {
        auto& lowest = beast::get_lowest_layer(m_stream);
        if constexpr (isTls<Stream>) {
            lowest.expires_after(kLingerTime);
            m_stream.async_shutdown([self = this->shared_from_this()](error_code) {
                error_code ignored;
                beast::get_lowest_layer(self->m_stream).socket().close(ignored);
            });
        } else {
            error_code ignored;
            lowest.socket().shutdown(tcp::socket::shutdown_send, ignored);
            if (!linger) {
                lowest.socket().close(ignored);
                return;
            }
            lowest.expires_after(kLingerTime);
            m_chunk.resize(kBodyChunk);
            drainInput();
        }
    }

    void drainInput()
    {
        beast::get_lowest_layer(m_stream).async_read_some(
            asio::buffer(m_chunk), [self = this->shared_from_this()](error_code ec, std::size_t) {
                if (!ec)
                    return self->drainInput();
                error_code ignored;
                beast::get_lowest_layer(self->m_stream).socket().close(ignored);
            });
    }

    Server::Impl& m_server;
    Stream m_stream;
    typename Stream::executor_type m_executor;  // still usable once the stream has moved to a WebSocket
    bool m_handedOver = false;
    beast::flat_buffer m_buffer;
    std::optional<Header> m_header;
    std::optional<http::request_parser<http::buffer_body>> m_body;
    std::optional<BlobStore::Upload> m_upload;
    std::vector<char> m_chunk;
    std::string m_userId;
    std::string m_attId;
    bool m_lingerAfterWrite = false;
};

}  // namespace front
}  // namespace narvelo::relay
