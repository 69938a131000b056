#include "Server.h"

#include "core/Auth.h"
#include "core/BlobStore.h"
#include "core/MemoryBudget.h"
#include "core/RelayCore.h"
#include "ChangeFeed.h"
#include "StorageWorkers.h"
#include "core/PostgresStorage.h"
#include "core/SqliteStorage.h"
#include "core/Validation.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace narvelo::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;

namespace {

constexpr std::string_view kSyncPath = "/v1/sync";
constexpr std::string_view kAttachmentPrefix = "/v1/att/";
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyChunk = 256 * 1024;
constexpr std::size_t kReadPiece = 1024 * 1024;
constexpr std::size_t kFirstReadPiece = 16 * 1024;  // what a connection waiting for a message holds
// The pace below which a message that outlasts its deadline is given up: 32 MiB in about
// half an hour, a slow mobile line's worth.
constexpr double kMinMessageBytesPerSecond = 16 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr auto kStopGrace = std::chrono::seconds(5);
constexpr auto kStopCloseWait = std::chrono::seconds(1);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template<class Stream>
constexpr bool isTls = std::is_same_v<Stream, TlsStream>;

template<class Text>
std::string_view view(const Text& text)
{
    return {text.data(), text.size()};
}

// Something the server closes when it stops.
class Closable {
public:
    virtual ~Closable() = default;
    virtual void shutdown() = 0;
};

// A WebSocket session as the core-driving code sees it, whatever its stream.
class SyncConnection : public Outlet, public Closable {
public:
    virtual const Identity& identity() const = 0;
    RelayCore::ConnectionId connectionId = 0;  // used on the core strand only
};

struct CoreEvent {
    enum class Kind { Open, Frame, Written, Close };
    Kind kind;
    std::shared_ptr<SyncConnection> connection;
    wire::ClientMessage message;  // for a Frame
};

bool isStorageFull(const std::system_error& error)
{
    return error.code() == std::errc::no_space_on_device || error.code().value() == EDQUOT;
}

}  // namespace

struct Server::Impl {
    explicit Impl(ServerOptions serverOptions);
    ~Impl();

    void start();
    void stop();
    void accept();
    template<class Stream>
    void startSession(tcp::socket socket);

    void registerSession(Closable* session, std::weak_ptr<Closable> handle);
    bool atConnectionLimit();
    void unregisterSession(Closable* session);

    // Every call into the core goes through here: events are queued and the core strand
    // takes all that have arrived at once, then commits the pushes among them together.
    void postCore(CoreEvent event);
    void drain();

    ServerOptions options;
    // Outlives the sessions, which give their share back when they go.
    MemoryBudget memoryBudget;
    std::size_t connectionMemory;

    // Declared first, destroyed last: sessions unregister themselves when they die.
    std::mutex sessionsMutex;
    std::unordered_map<Closable*, std::weak_ptr<Closable>> sessions;

    std::unique_ptr<Storage> storage;  // the core's reads, on the core strand
    BlobStore blobs;
    asio::io_context ioc;
    asio::strand<asio::io_context::executor_type> coreStrand;
    // The core's writes: threads and connections of their own, answering on the core strand.
    StorageWorkers storageWorkers;
    RelayCore core;
    std::optional<asio::ssl::context> tls;

    std::mutex inboxMutex;
    std::vector<CoreEvent> inbox;
    bool drainScheduled = false;
    // Sessions the core knows, kept alive until the core has been told that they closed.
    std::unordered_map<RelayCore::ConnectionId, std::shared_ptr<SyncConnection>> live;

    // With a database shared by several instances: their commits, heard on the core strand.
    std::optional<ChangeFeed> changeFeed;
    tcp::acceptor acceptor;
    asio::steady_timer acceptPause;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::atomic<bool> stopping{false};
};

namespace {

template<class Stream>
class WebSocketSession final : public SyncConnection, public std::enable_shared_from_this<WebSocketSession<Stream>> {
public:
    WebSocketSession(Server::Impl& server, Stream&& stream, Identity identity)
        : m_server(server)
        , m_ws(std::move(stream))
        , m_identity(std::move(identity))
        , m_idle(m_ws.get_executor())
        , m_messageDeadline(m_ws.get_executor())
        , m_memory(server.memoryBudget, server.connectionMemory)
    {
    }

    ~WebSocketSession() override { m_server.unregisterSession(this); }

    template<class Request>
    void run(const Request& request)
    {
        // Set before the session can be found by a stop: a close asked for now waits for
        // the handshake, whose answer is still being written.
        m_accepting = true;
        m_server.registerSession(this, this->weak_from_this());
        beast::get_lowest_layer(m_ws).expires_never();
        m_ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
        // The message size is enforced by read() below: Beast's own limit resets the
        // connection instead of closing it with "too big" when the client is mid-message.
        m_ws.read_message_max(0);
        m_ws.auto_fragment(false);
        // A ping proves the client is there even when it has nothing to say.
        m_ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind != websocket::frame_type::close && m_reading)
                armIdleTimer();
        });
        m_ws.async_accept(request, [self = this->shared_from_this()](error_code ec) {
            self->m_accepting = false;
            if (ec)
                return;
            if (self->m_closeAfterAccept)
                return self->close(*self->m_closeAfterAccept);
            self->m_server.postCore({CoreEvent::Kind::Open, self, {}});
        });
    }

    const Identity& identity() const override { return m_identity; }

    // Outlet, called on the core strand.
    void send(Frame frame) override
    {
        std::lock_guard lock(m_mutex);
        if (m_closing)
            return;
        m_queuedBytes += frame.size();
        m_queue.push_back(std::move(frame));
        if (m_queuedBytes > limits::maxBacklogBytes) {
            // The client does not read: give up on it rather than on the relay's memory.
            m_closing = true;
            postClose(websocket::close_code::try_again_later);
            return;
        }
        if (!m_writing) {
            m_writing = true;
            asio::post(m_ws.get_executor(), [self = this->shared_from_this()] { self->writeNext(); });
        }
    }

    void readNext() override
    {
        asio::post(m_ws.get_executor(), [self = this->shared_from_this()] { self->read(); });
    }

    void drop() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        postClose(websocket::close_code::try_again_later);
    }

    // The relay is stopping: a client that does not answer the close frame soon is not
    // waited for as long as during normal work.
    void shutdown() override
    {
        asio::post(m_ws.get_executor(), [self = this->shared_from_this()] {
            self->m_ws.set_option(websocket::stream_base::timeout{kStopCloseWait, websocket::stream_base::none(), false});
            self->close(websocket::close_code::going_away);
        });
    }

private:
    void postClose(websocket::close_code code)
    {
        asio::post(m_ws.get_executor(), [self = this->shared_from_this(), code] { self->close(code); });
    }

    // The core has handled the last message: what it held of it is given back.
    void read()
    {
        if (m_finished || m_closeStarted)
            return;
        m_memory.give(std::exchange(m_messageCharge, 0));
        m_reading = true;
        readSome();
    }

    // A message is read piece by piece so that its size is known before all of it is in.
    void readSome()
    {
        armIdleTimer();
        if (!reserveBuffer())
            return refuseForMemory();
        // No more than the buffer holds: a piece never grows it past what was charged.
        const std::size_t piece = std::min(kReadPiece, m_readBuffer.capacity() - m_readBuffer.size());
        m_ws.async_read_some(m_readBuffer, piece, [self = this->shared_from_this()](error_code ec, std::size_t) {
            self->onRead(ec);
        });
    }

    // Grows the read buffer ahead of the next piece, charged to the connection's account
    // before the memory is taken; doubling keeps the copies of a large message few.
    bool reserveBuffer()
    {
        const std::size_t size = m_readBuffer.size();
        if (m_readBuffer.capacity() - size >= kFirstReadPiece)
            return true;
        const std::size_t capacity =
            std::min(size + std::max(kFirstReadPiece, size), m_server.options.maxMessageBytes + kReadPiece);
        if (capacity > m_bufferCharge) {
            if (!m_memory.take(capacity - m_bufferCharge))
                return false;
            m_bufferCharge = capacity;
        }
        m_readBuffer.reserve(capacity);
        return true;
    }

    void releaseBuffer()
    {
        m_readBuffer.consume(m_readBuffer.size());
        m_readBuffer.shrink_to_fit();
        m_memory.give(std::exchange(m_bufferCharge, 0));
    }

    void onRead(error_code ec)
    {
        if (!ec && m_readBuffer.size() <= m_server.options.maxMessageBytes && !m_ws.is_message_done()) {
            startMessageDeadline();
            return readSome();
        }
        m_reading = false;
        m_idle.cancel();
        stopMessageDeadline();
        if (ec) {
            finish();
            return;
        }
        if (m_readBuffer.size() > m_server.options.maxMessageBytes) {
            // The close handshake reads and drops the rest of the message.
            releaseBuffer();
            close(websocket::close_code::too_big);
            return;
        }
        if (!m_ws.got_text()) {
            // Binary frames carry nothing in this protocol; skip them.
            releaseBuffer();
            read();
            return;
        }
        // Decoded here, on this connection's strand: the core's strand, which every client
        // shares, only ever sees decoded messages. The decoded message is charged at the
        // size of its text until the core is done with it.
        const auto* data = static_cast<const char*>(m_readBuffer.data().data());
        const std::string_view text(data, m_readBuffer.size());
        m_memory.forgetRefusal();
        if (!m_memory.take(text.size())) {
            releaseBuffer();
            return refuseForMemory();
        }
        m_messageCharge = text.size();
        wire::ClientMessage message = wire::decodeClientMessage(text, m_memory);
        releaseBuffer();
        if (std::holds_alternative<wire::Refusal>(message) && m_memory.lastRefusal() != MemoryAccount::Refusal::None)
            return refuseForMemory();
        m_server.postCore({CoreEvent::Kind::Frame, this->shared_from_this(), std::move(message)});
    }

    // The message does not fit in what this connection may hold (too big for the relay),
    // or the relay as a whole holds all it may: the client comes back later.
    void refuseForMemory()
    {
        const bool relayFull = m_memory.lastRefusal() == MemoryAccount::Refusal::Relay;
        if (relayFull)
            std::fprintf(stderr, "[relay] memory budget spent: a connection is asked to come back later\n");
        releaseBuffer();
        close(relayFull ? websocket::close_code::try_again_later : websocket::close_code::too_big);
    }

    // Pieces of a message keep the connection from going idle, but the message as a whole
    // has a time of its own: a client feeding it a byte at a time is let go. A large push
    // over a slow line may take longer, as long as it keeps an honest pace.
    void startMessageDeadline()
    {
        if (m_messageDeadlineArmed)
            return;
        m_messageDeadlineArmed = true;
        m_messageStart = std::chrono::steady_clock::now();
        armMessageDeadline(++m_messageCount);
    }

    void armMessageDeadline(std::uint64_t message)
    {
        m_messageDeadline.expires_after(m_server.options.messageTimeout);
        m_messageDeadline.async_wait([weak = this->weak_from_this(), message](error_code ec) {
            auto self = weak.lock();
            if (!self || ec || !self->m_messageDeadlineArmed || self->m_messageCount != message)
                return;
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - self->m_messageStart).count();
            if (static_cast<double>(self->m_readBuffer.size()) >= seconds * kMinMessageBytesPerSecond)
                self->armMessageDeadline(message);
            else
                self->close(websocket::close_code::policy_error);
        });
    }

    void stopMessageDeadline()
    {
        m_messageDeadlineArmed = false;
        m_messageDeadline.cancel();
    }

    // Writes what has queued up since the last write, changes joined where they continue
    // one another: a listener that falls behind catches up with fewer messages.
    void writeNext()
    {
        if (m_next == m_batch.size()) {
            std::vector<Frame> queued;
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.empty() || m_finished) {
                    m_writing = false;
                    return;
                }
                queued.swap(m_queue);
                m_queuedBytes = 0;
            }
            m_batch = joinChanges(std::move(queued), limits::maxPageBytes);
            m_next = 0;
        }
        m_ws.text(true);
        m_ws.async_write(asio::buffer(*m_batch[m_next].text), [self = this->shared_from_this()](error_code ec, std::size_t) {
            self->onWritten(ec);
        });
    }

    void onWritten(error_code ec)
    {
        if (ec) {
            finish();
            return;
        }
        const bool notify = m_batch[m_next].notifyWritten;
        if (++m_next == m_batch.size()) {
            m_batch.clear();
            m_next = 0;
        }
        if (notify)
            m_server.postCore({CoreEvent::Kind::Written, this->shared_from_this(), {}});
        writeNext();
    }

    void armIdleTimer()
    {
        m_idle.expires_after(m_server.options.idleTimeout);
        m_idle.async_wait([weak = this->weak_from_this()](error_code ec) {
            if (auto self = weak.lock(); self && !ec)
                self->close(websocket::close_code::going_away);
        });
    }

    void close(websocket::close_code code)
    {
        if (m_finished || m_closeStarted)
            return;
        if (m_accepting) {
            // The handshake's answer is being written on the same stream: a close frame
            // written now would be a second write at once. It goes once the answer is out.
            m_closeAfterAccept = code;
            return;
        }
        m_closeStarted = true;
        m_idle.cancel();
        stopMessageDeadline();
        m_ws.async_close(code, [self = this->shared_from_this()](error_code) { self->finish(); });
    }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_idle.cancel();
        stopMessageDeadline();
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
            m_queue.clear();
            m_queuedBytes = 0;
        }
        beast::error_code ignored;
        beast::get_lowest_layer(m_ws).socket().close(ignored);
        m_server.postCore({CoreEvent::Kind::Close, this->shared_from_this(), {}});
    }

    Server::Impl& m_server;
    websocket::stream<Stream> m_ws;
    Identity m_identity;
    beast::flat_buffer m_readBuffer;
    asio::steady_timer m_idle;
    asio::steady_timer m_messageDeadline;
    // On the session's strand.
    MemoryAccount m_memory;
    std::size_t m_bufferCharge = 0;   // the read buffer's capacity, as charged
    std::size_t m_messageCharge = 0;  // the decoded message, until the core has handled it
    bool m_messageDeadlineArmed = false;
    std::chrono::steady_clock::time_point m_messageStart;
    std::uint64_t m_messageCount = 0;
    bool m_reading = false;
    bool m_accepting = false;  // the upgrade's answer is being written
    std::optional<websocket::close_code> m_closeAfterAccept;
    bool m_closeStarted = false;
    bool m_finished = false;
    std::vector<Frame> m_batch;  // being written
    std::size_t m_next = 0;
    // Shared with the core strand.
    std::mutex m_mutex;
    std::vector<Frame> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_writing = false;
    bool m_closing = false;
};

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

    void run()
    {
        m_server.registerSession(this, this->weak_from_this());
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

// A postgresql:// URL names a database shared by several instances; anything else is the
// SQLite file of a single one.
std::unique_ptr<Storage> openStorage(const std::string& location)
{
    if (PostgresStorage::isUrl(location))
        return std::make_unique<PostgresStorage>(location);
    return std::make_unique<SqliteStorage>(location);
}

// SQLite takes one writer at a time: one connection writes, and pushes arriving meanwhile
// are written together after it. PostgreSQL writes different spaces side by side.
constexpr std::size_t kPostgresWriters = 4;

std::vector<std::unique_ptr<Storage>> openWriters(const std::string& location)
{
    std::vector<std::unique_ptr<Storage>> writers;
    const std::size_t count = PostgresStorage::isUrl(location) ? kPostgresWriters : 1;
    for (std::size_t i = 0; i < count; ++i)
        writers.push_back(openStorage(location));
    return writers;
}

CoreOptions coreOptions(const ServerOptions& options)
{
    CoreOptions core;
    core.pageRecords = options.pageRecords;
    return core;
}

}  // namespace

Server::Impl::Impl(ServerOptions serverOptions)
    : options(std::move(serverOptions))
    , memoryBudget(options.memoryBudget)
    , connectionMemory(options.connectionMemory ? options.connectionMemory : connectionMemoryFor(options.maxMessageBytes))
    , storage(openStorage(options.databasePath.string()))
    // Over a shared database every instance mounts the same blob folder.
    , blobs(options.blobFolder, PostgresStorage::isUrl(options.databasePath.string()) ? BlobStore::Sharing::SharedFolder
                                                                                       : BlobStore::Sharing::OneProcess)
    , coreStrand(asio::make_strand(ioc))
    , storageWorkers(openWriters(options.databasePath.string()),
                     [this](std::function<void()> done) { asio::post(coreStrand, std::move(done)); })
    , core(*storage, coreOptions(options), &storageWorkers)
    , acceptor(asio::make_strand(ioc))  // accepting, its pause and the stop take turns
    , acceptPause(acceptor.get_executor())
{
    if (options.tlsCertificate.empty() != options.tlsKey.empty())
        throw std::invalid_argument("a TLS certificate needs its key and the other way round");
    if (PostgresStorage::isUrl(options.databasePath.string())) {
        changeFeed.emplace(
            coreStrand, options.databasePath.string(),
            [this](std::span<const SpaceRevision> news) { core.catchUp(news); },
            [this] { core.catchUpAll(); });
    }
    if (!options.tlsCertificate.empty()) {
        tls.emplace(asio::ssl::context::tls_server);
        tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2
                         | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1
                         | asio::ssl::context::no_tlsv1_1);
        tls->use_certificate_chain_file(options.tlsCertificate.string());
        tls->use_private_key_file(options.tlsKey.string(), asio::ssl::context::pem);
    }

    const tcp::endpoint endpoint(asio::ip::make_address(options.listenAddress), options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
}

Server::Impl::~Impl()
{
    stop();
    // The sessions still referenced here own sockets of the io_context: let them go first.
    live.clear();
    inbox.clear();
}

void Server::Impl::start()
{
    work.emplace(ioc.get_executor());
    storageWorkers.start();
    accept();
    if (changeFeed)
        changeFeed->start();
    unsigned count = options.threads;
    if (count == 0)
        count = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    for (unsigned i = 0; i < count; ++i)
        threads.emplace_back([this] { ioc.run(); });
}

void Server::Impl::accept()
{
    acceptor.async_accept(asio::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == asio::error::operation_aborted || stopping)
                return;
            // Out of descriptors and the like: keep serving the connections we have, and
            // wait a moment before the next try instead of spinning on the same failure.
            std::fprintf(stderr, "[relay] accept failed: %s\n", ec.message().c_str());
            acceptPause.expires_after(kAcceptPause);
            acceptPause.async_wait([this](error_code waitError) {
                if (!waitError && !stopping)
                    accept();
            });
            return;
        } else if (atConnectionLimit()) {
            // Every connection holds memory and a descriptor: past the cap a new one is
            // closed at once, and the client tries again later.
            error_code ignored;
            socket.close(ignored);
        } else {
            socket.set_option(tcp::no_delay(true), ec);
            if (tls)
                startSession<TlsStream>(std::move(socket));
            else
                startSession<PlainStream>(std::move(socket));
        }
        if (!stopping)
            accept();
    });
}

template<class Stream>
void Server::Impl::startSession(tcp::socket socket)
{
    if constexpr (isTls<Stream>)
        std::make_shared<HttpSession<TlsStream>>(*this, TlsStream(std::move(socket), *tls))->run();
    else
        std::make_shared<HttpSession<PlainStream>>(*this, PlainStream(std::move(socket)))->run();
}

void Server::Impl::stop()
{
    if (threads.empty() || stopping.exchange(true))
        return;
    if (changeFeed)
        changeFeed->stop();
    asio::post(acceptor.get_executor(), [this] {
        error_code ignored;
        acceptor.close(ignored);
        acceptPause.cancel();
    });

    std::vector<std::shared_ptr<Closable>> open;
    {
        std::lock_guard lock(sessionsMutex);
        for (auto& [raw, weak] : sessions) {
            if (auto session = weak.lock())
                open.push_back(std::move(session));
        }
    }
    for (auto& session : open)
        session->shutdown();
    open.clear();

    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    for (;;) {
        {
            std::lock_guard lock(sessionsMutex);
            if (sessions.empty())
                break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "[relay] some connections did not close in time\n");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    work.reset();
    ioc.stop();
    for (std::thread& thread : threads)
        thread.join();
    threads.clear();
    // Writes already started are finished; their answers no longer go out.
    storageWorkers.stop();
}

bool Server::Impl::atConnectionLimit()
{
    std::lock_guard lock(sessionsMutex);
    return sessions.size() >= options.maxConnections;
}

void Server::Impl::registerSession(Closable* session, std::weak_ptr<Closable> handle)
{
    std::lock_guard lock(sessionsMutex);
    sessions.emplace(session, std::move(handle));
    if (stopping) {
        // Accepted while stopping: close at once.
        if (auto strong = sessions[session].lock())
            strong->shutdown();
    }
}

void Server::Impl::unregisterSession(Closable* session)
{
    std::lock_guard lock(sessionsMutex);
    sessions.erase(session);
}

void Server::Impl::postCore(CoreEvent event)
{
    bool schedule = false;
    {
        std::lock_guard lock(inboxMutex);
        inbox.push_back(std::move(event));
        schedule = !std::exchange(drainScheduled, true);
    }
    if (schedule)
        asio::post(coreStrand, [this] { drain(); });
}

void Server::Impl::drain()
{
    std::vector<CoreEvent> batch;
    {
        std::lock_guard lock(inboxMutex);
        batch.swap(inbox);
        drainScheduled = false;
    }
    for (CoreEvent& event : batch) {
        SyncConnection& connection = *event.connection;
        switch (event.kind) {
        case CoreEvent::Kind::Open:
            connection.connectionId = core.open(connection.identity(), connection);
            live.emplace(connection.connectionId, event.connection);
            break;
        case CoreEvent::Kind::Frame:
            core.receive(connection.connectionId, std::move(event.message));
            break;
        case CoreEvent::Kind::Written:
            core.written(connection.connectionId);
            break;
        case CoreEvent::Kind::Close:
            core.close(connection.connectionId);
            live.erase(connection.connectionId);
            break;
        }
    }
    core.commit();
}

std::size_t connectionMemoryFor(std::size_t maxMessageBytes)
{
    return (maxMessageBytes + kReadPiece) + maxMessageBytes + wire::parseCeiling(maxMessageBytes);
}

Server::Server(ServerOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options)))
{
}

Server::~Server() = default;

std::string Server::host() const
{
    const auto address = m_impl->acceptor.local_endpoint().address();
    const std::string text = address.to_string();
    if (!address.is_v6())
        return text;
    // Built by appending: "[" + text gives GCC 12 a false -Wrestrict alarm at -O3.
    std::string bracketed;
    bracketed.reserve(text.size() + 2);
    bracketed.push_back('[');
    bracketed.append(text);
    bracketed.push_back(']');
    return bracketed;
}

std::uint16_t Server::port() const
{
    return m_impl->acceptor.local_endpoint().port();
}

void Server::start()
{
    m_impl->start();
}

void Server::stop()
{
    m_impl->stop();
}

}  // namespace narvelo::relay
