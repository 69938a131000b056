#pragma once

// One sync WebSocket: reads and decodes its messages on its own strand, hands them to the
// core, and writes what the core queues for it. Private to the server.

#include "ServerImpl.h"

namespace narvelo::relay {

namespace front {

template<class Stream>
class WebSocketSession final : public SyncConnection, public std::enable_shared_from_this<WebSocketSession<Stream>> {
public:
    WebSocketSession(Server::Impl& server, Stream&& stream, Identity identity)
        : m_server(server)
        , m_ws(std::move(stream))
        , m_identity(std::move(identity))
        , m_idle(m_ws.get_executor())
        , m_messageDeadline(m_ws.get_executor())
        , m_letGo(m_ws.get_executor())
        , m_memory(server.memoryBudget, server.connectionMemory)
    {
    }

    ~WebSocketSession() override
    {
        m_server.memoryBudget.give(m_outgoingBytes);
        m_server.unregisterSession(this);
    }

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
        // What waits for the client counts in the relay's budget, as what clients send does.
        if (m_outgoingBytes + frame.size() > m_server.options.maxBacklogBytes || !m_server.memoryBudget.take(frame.size())) {
            // The client does not read: give up on it rather than on the relay's memory.
            m_closing = true;
            asio::post(m_ws.get_executor(), [self = this->shared_from_this()] { self->letGo(); });
            return;
        }
        m_outgoingBytes += frame.size();
        m_queuedBytes += frame.size();
        m_queue.push_back(std::move(frame));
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
        asio::post(m_ws.get_executor(), [self = this->shared_from_this()] { self->letGo(); });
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
    // Asks the client to come back later; a close frame stuck behind a write the client
    // never reads does not keep the connection (and what it holds) open.
    void letGo()
    {
        close(websocket::close_code::try_again_later);
        if (m_finished)
            return;
        m_letGo.expires_after(kLetGoGrace);
        m_letGo.async_wait([weak = this->weak_from_this()](error_code ec) {
            auto self = weak.lock();
            if (!self || ec || self->m_finished)
                return;
            error_code ignored;
            beast::get_lowest_layer(self->m_ws).socket().close(ignored);  // the pending operations end with an error
            self->finish();
        });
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
                m_batchBytes = std::exchange(m_queuedBytes, 0);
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
        if (ec || m_finished) {
            finish();
            return;
        }
        const bool notify = m_batch[m_next].notifyWritten;
        if (++m_next == m_batch.size()) {
            m_batch.clear();
            m_next = 0;
            std::lock_guard lock(m_mutex);
            m_outgoingBytes -= m_batchBytes;
            m_server.memoryBudget.give(std::exchange(m_batchBytes, 0));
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
        m_letGo.cancel();
        stopMessageDeadline();
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
            m_queue.clear();
            m_queuedBytes = 0;
            m_batchBytes = 0;
            m_server.memoryBudget.give(std::exchange(m_outgoingBytes, 0));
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
    asio::steady_timer m_letGo;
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
    std::size_t m_batchBytes = 0;  // what the batch was charged
    // Shared with the core strand.
    std::mutex m_mutex;
    std::vector<Frame> m_queue;
    std::size_t m_queuedBytes = 0;
    std::size_t m_outgoingBytes = 0;  // queued and being written, as taken from the budget
    bool m_writing = false;
    bool m_closing = false;
};

}  // namespace front
}  // namespace narvelo::relay
