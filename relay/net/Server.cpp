#include "HttpSession.h"
#include "ServerImpl.h"

namespace narvelo::relay {

namespace {

// A postgresql:// URL names a database shared by several instances; anything else is the
// SQLite file of a single one.
std::unique_ptr<Storage> openStorage(const std::string& location, std::chrono::milliseconds timeout)
{
    if (PostgresStorage::isUrl(location))
        return std::make_unique<PostgresStorage>(location, timeout);
    return std::make_unique<SqliteStorage>(location);
}

// PostgreSQL writes different spaces side by side. SQLite writes one transaction at a time,
// but a large push is written in short steps (see SqliteStorage): with a second connection
// small pushes take their turns between those steps, while pushes arriving meanwhile are
// written together after the running commit.
constexpr std::size_t kPostgresWriters = 4;
constexpr std::size_t kSqliteWriters = 2;

std::vector<std::unique_ptr<Storage>> openWriters(const std::string& location, std::chrono::milliseconds timeout)
{
    std::vector<std::unique_ptr<Storage>> writers;
    const std::size_t count = PostgresStorage::isUrl(location) ? kPostgresWriters : kSqliteWriters;
    for (std::size_t i = 0; i < count; ++i)
        writers.push_back(openStorage(location, timeout));
    return writers;
}

CoreOptions coreOptions(const ServerOptions& options, MemoryBudget& budget)
{
    CoreOptions core;
    core.pageRecords = options.pageRecords;
    core.budget = &budget;
    // Over SQLite the storage copies a push's texts once (the records it hands back); over
    // PostgreSQL the query text and libpq's send buffer besides.
    core.storeCopies = PostgresStorage::isUrl(options.databasePath.string()) ? 3 : 1;
    return core;
}

}  // namespace

Server::Impl::Impl(ServerOptions serverOptions)
    : options(std::move(serverOptions))
    , memoryBudget(options.memoryBudget)
    , connectionMemory(options.connectionMemory ? options.connectionMemory : connectionMemoryFor(options.maxMessageBytes))
    , storage(openStorage(options.databasePath.string(), options.databaseTimeout))
    // Over a shared database every instance mounts the same blob folder.
    , blobs(options.blobFolder, PostgresStorage::isUrl(options.databasePath.string()) ? BlobStore::Sharing::SharedFolder
                                                                                       : BlobStore::Sharing::OneProcess)
    , coreStrand(asio::make_strand(ioc))
    , storageWorkers(openWriters(options.databasePath.string(), options.databaseTimeout),
                     [this](std::function<void()> done) { asio::post(coreStrand, std::move(done)); })
    , core(*storage, coreOptions(options, memoryBudget), &storageWorkers)
    , catchUpRetry(coreStrand)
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
    asio::post(coreStrand, [this] { retryCatchUp(); });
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
    asio::post(coreStrand, [this] { catchUpRetry.cancel(); });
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

void Server::Impl::retryCatchUp()
{
    if (stopping)
        return;
    if (core.behind())
        core.catchUpAll();
    catchUpRetry.expires_after(std::chrono::seconds(1));
    catchUpRetry.async_wait([this](error_code ec) {
        if (!ec)
            retryCatchUp();
    });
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

std::size_t Server::openConnections() const
{
    std::lock_guard lock(m_impl->sessionsMutex);
    return m_impl->sessions.size();
}

std::size_t Server::memoryHeld() const
{
    return m_impl->memoryBudget.used();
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

