// Load figures for narvelo-relay on loopback: N devices push single-section ops as fast
// as their acknowledgements come back, while M devices listen, spread over K sync spaces
// (device i in space i mod K). Prints the accepted ops per second and the delay from
// sending a push to its `changed` arriving at the listeners of its space.
//
//   relay_bench [--pushers N] [--listeners M] [--spaces K] [--seconds S] [--server-threads T]
//               [--postgres] [--instances I] [--rate R]
//
// --postgres puts the relay on a private PostgreSQL cluster (initdb + pg_ctl, fsync on)
// instead of its SQLite file; --instances runs that many relays in this process over the
// one database (PostgreSQL only), devices spread over them in turn. --rate has each pusher
// send R pushes a second (spread over the second) instead of as fast as it is answered:
// at full speed the delay is mostly the pushes queueing for the relay, at a load the
// relay carries it is what passing a change on costs.

#include "PostgresCluster.h"
#include "core/Auth.h"
#include "net/Server.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace narvelo::relay;

namespace {

struct Credentials {
    std::string token;
    std::string userId;
};

struct Settings {
    int pushers = 16;
    int listeners = 100;
    int seconds = 5;
    int spaces = 1;
    int instances = 1;
    int rate = 0;  // pushes per second per pusher; 0: the next as soon as the last is answered
    bool postgres = false;
    unsigned serverThreads = 0;
};

Credentials spaceIdentity(int space)
{
    Credentials identity;
    identity.token = "benchmark-token-0123456789abcdefghijklmnopq-" + std::to_string(space);
    identity.userId = auth::sha256Hex(identity.token);
    return identity;
}

// Pushes sent from this time on are measured; set once the warm-up is over.
std::atomic<std::int64_t> g_windowStart{std::numeric_limits<std::int64_t>::max()};
std::atomic<std::int64_t> g_windowEnd{std::numeric_limits<std::int64_t>::max()};

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void decorate(websocket::stream<tcp::socket>& ws, const Credentials& identity, const std::string& device)
{
    ws.set_option(websocket::stream_base::decorator([=](websocket::request_type& request) {
        request.set("Authorization", "Bearer " + identity.token);
        request.set("X-User-Id", identity.userId);
        request.set("X-Device-Id", device);
    }));
}

// A listener: says hello, then takes every `changed` and notes, for each record, how long
// ago it was pushed (the pusher wrote its send time into the order key).
class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(asio::io_context& ioc, const tcp::endpoint& endpoint, const Credentials& identity, int index)
        : m_ws(asio::make_strand(ioc))
    {
        m_ws.next_layer().connect(endpoint);
        m_ws.next_layer().set_option(tcp::no_delay(true));
        decorate(m_ws, identity, "listener-" + std::to_string(index));
        m_ws.handshake("127.0.0.1", "/v1/sync");
        m_ws.write(asio::buffer(std::string(R"({"v":1,"type":"hello","since":0})")));
        beast::flat_buffer first;
        m_ws.read(first);  // the (empty) answer: from now on this device gets every change
    }

    void start() { read(); }
    void close()
    {
        beast::error_code ignored;
        m_ws.next_layer().close(ignored);
    }

    std::vector<std::uint32_t> delaysUs;  // read after the io threads have stopped
    std::uint64_t messages = 0;

private:
    void read()
    {
        m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return;
            self->take();
            self->read();
        });
    }

    void take()
    {
        const std::int64_t arrived = nowNs();
        const std::string_view text(static_cast<const char*>(m_buffer.data().data()), m_buffer.size());
        ++messages;
        static constexpr std::string_view key = "\"orderKey\":\"t";
        for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
            std::int64_t sent = 0;
            const char* begin = text.data() + at + key.size();
            std::from_chars(begin, text.data() + text.size(), sent);
            if (sent >= g_windowStart.load(std::memory_order_relaxed) && sent < g_windowEnd.load(std::memory_order_relaxed))
                delaysUs.push_back(static_cast<std::uint32_t>((arrived - sent) / 1000));
        }
        m_buffer.consume(m_buffer.size());
    }

    websocket::stream<tcp::socket> m_ws;
    beast::flat_buffer m_buffer;
};

double percentile(std::vector<std::uint32_t>& values, double p)
{
    if (values.empty())
        return 0;
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index] / 1000.0;
}

Settings parse(int argc, char** argv)
{
    Settings settings;
    std::vector<std::string> pairs;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--postgres")
            pairs.emplace_back(argv[i]);
    }
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const std::string& name = pairs[i];
        const int value = std::atoi(pairs[i + 1].c_str());
        if (name == "--pushers")
            settings.pushers = std::max(1, value);
        else if (name == "--listeners")
            settings.listeners = std::max(0, value);
        else if (name == "--seconds")
            settings.seconds = std::max(1, value);
        else if (name == "--server-threads")
            settings.serverThreads = static_cast<unsigned>(std::max(0, value));
        else if (name == "--spaces")
            settings.spaces = std::max(1, value);
        else if (name == "--instances")
            settings.instances = std::max(1, value);
        else if (name == "--rate")
            settings.rate = std::max(0, value);
    }
    settings.postgres = pairs.size() + 1 < static_cast<std::size_t>(argc);
    return settings;
}

}  // namespace

int main(int argc, char** argv)
{
    const Settings settings = parse(argc, argv);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("relay-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    int exitCode = 0;
    {
        ServerOptions options;
        options.listenAddress = "127.0.0.1";
        options.port = 0;
        options.databasePath = folder / "relay.sqlite";
        options.blobFolder = folder / "blobs";
        options.threads = settings.serverThreads;
        // Every device of the run on one instance, if need be, with room to spare.
        options.maxConnections = static_cast<std::size_t>(settings.pushers + settings.listeners) + 16;
        if (settings.postgres) {
            narvelo::relay::test::PostgresCluster* cluster = narvelo::relay::test::PostgresCluster::get(true);
            if (!cluster) {
                std::fprintf(stderr, "relay_bench: %s\n", narvelo::relay::test::PostgresCluster::whyNot().c_str());
                return 1;
            }
            options.databasePath = cluster->createDatabase();
        } else if (settings.instances > 1) {
            std::fprintf(stderr, "relay_bench: several instances need --postgres\n");
            return 1;
        }
        std::vector<std::unique_ptr<Server>> servers;
        std::vector<tcp::endpoint> endpoints;
        for (int i = 0; i < settings.instances; ++i) {
            servers.push_back(std::make_unique<Server>(options));
            servers.back()->start();
            endpoints.emplace_back(asio::ip::make_address("127.0.0.1"), servers.back()->port());
        }
        auto endpointOf = [&](int device) { return endpoints[static_cast<std::size_t>(device) % endpoints.size()]; };
        auto spaceOf = [&](int device) { return device % settings.spaces; };
        std::vector<int> listenersInSpace(static_cast<std::size_t>(settings.spaces), 0);
        for (int i = 0; i < settings.listeners; ++i)
            ++listenersInSpace[static_cast<std::size_t>(spaceOf(i))];

        asio::io_context listenerIo;
        std::vector<std::shared_ptr<Listener>> listeners;
        for (int i = 0; i < settings.listeners; ++i)
            listeners.push_back(std::make_shared<Listener>(listenerIo, endpointOf(i + 1), spaceIdentity(spaceOf(i)), i));
        for (auto& listener : listeners)
            listener->start();
        std::vector<std::thread> listenerThreads;
        for (int i = 0; i < 2 && settings.listeners > 0; ++i)
            listenerThreads.emplace_back([&listenerIo] { listenerIo.run(); });

        std::atomic<bool> running{true};
        std::atomic<std::int64_t>& windowEnd = g_windowEnd;
        std::atomic<std::uint64_t> acceptedInWindow{0};
        std::atomic<std::uint64_t> expectedDeliveries{0};
        std::atomic<std::uint64_t> failures{0};
        std::atomic<int> connected{0};  // pushers whose first push was answered
        std::vector<std::thread> pushers;
        for (int p = 0; p < settings.pushers; ++p) {
            pushers.emplace_back([&, p] {
                asio::io_context ioc;
                websocket::stream<tcp::socket> ws(ioc);
                ws.next_layer().connect(endpointOf(p));
                ws.next_layer().set_option(tcp::no_delay(true));
                decorate(ws, spaceIdentity(spaceOf(p)), "pusher-" + std::to_string(p));
                const auto listening = static_cast<std::uint64_t>(listenersInSpace[static_cast<std::size_t>(spaceOf(p))]);
                ws.handshake("127.0.0.1", "/v1/sync");
                beast::flat_buffer buffer;
                const auto period = settings.rate > 0 ? std::chrono::nanoseconds(1'000'000'000 / settings.rate)
                                                      : std::chrono::nanoseconds(0);
                auto next = std::chrono::steady_clock::now() + period * p / settings.pushers;
                for (std::int64_t i = 1; running; ++i) {
                    if (settings.rate > 0 && i > 1) {
                        std::this_thread::sleep_until(next);
                        next = std::max(next + period, std::chrono::steady_clock::now());
                    }
                    const std::int64_t sent = nowNs();
                    const std::string id = "p" + std::to_string(p) + "-" + std::to_string(i);
                    const std::string frame = R"({"v":1,"type":"push","pushId":")" + id + R"(","ops":[{"id":")" + id
                        + R"(","updatedAt":)" + std::to_string(i) + R"(,"orderKey":"t)" + std::to_string(sent)
                        + R"(","deleted":0,"deviceId":"pusher-)" + std::to_string(p)
                        + R"(","nonce":"AAECAwQFBgcICQoL","ciphertext":"c2VjdGlvbiBib2R5IGFuZCB0YWcgYW5kIGEgbGl0dGxlIG1vcmUgdGV4dA=="}]})";
                    ws.write(asio::buffer(frame));
                    buffer.clear();
                    ws.read(buffer);
                    const std::string_view answer(static_cast<const char*>(buffer.data().data()), buffer.size());
                    const bool accepted = answer.find("\"accepted\":[{") != std::string_view::npos;
                    if (i == 1)
                        ++connected;
                    if (!accepted)
                        ++failures;
                    else if (sent >= g_windowStart && sent < windowEnd) {
                        ++acceptedInWindow;
                        expectedDeliveries += listening;
                    }
                }
                beast::error_code ignored;
                ws.next_layer().close(ignored);
            });
        }

        // Every device connected (at most a minute), one second of warm-up, then the window.
        for (int waited = 0; connected < settings.pushers && waited < 600; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::int64_t start = nowNs();
        g_windowStart = start;
        std::this_thread::sleep_for(std::chrono::seconds(settings.seconds));
        const std::int64_t end = nowNs();
        windowEnd = end;
        running = false;
        for (std::thread& pusher : pushers)
            pusher.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the last changes arrive
        listenerIo.stop();
        for (std::thread& thread : listenerThreads)
            thread.join();

        std::vector<std::uint32_t> delays;
        std::uint64_t messages = 0;
        for (auto& listener : listeners) {
            delays.insert(delays.end(), listener->delaysUs.begin(), listener->delaysUs.end());
            messages += listener->messages;
            listener->close();
        }
        const double window = static_cast<double>(end - start) / 1e9;
        const double opsPerSecond = static_cast<double>(acceptedInWindow) / window;

        std::printf("relay_bench: %d pushers, %d listeners, %d space(s), %d s window, %d instance(s) on %s\n",
                    settings.pushers, settings.listeners, settings.spaces, settings.seconds, settings.instances,
                    settings.postgres ? "PostgreSQL (fsync on)" : "SQLite WAL, synchronous=FULL");
        if (settings.rate > 0)
            std::printf("  offered: %d push(es)/s per pusher, %d/s in all\n", settings.rate, settings.rate * settings.pushers);
        std::printf("  accepted ops/s         %10.0f\n", opsPerSecond);
        std::printf("  changed deliveries/s   %10.0f  (%zu of %zu expected in the window)\n",
                    static_cast<double>(delays.size()) / window, delays.size(),
                    static_cast<std::size_t>(expectedDeliveries.load()));
        std::printf("  changed messages       %10llu  (joined while a listener fell behind)\n",
                    static_cast<unsigned long long>(messages));
        if (!delays.empty()) {
            const double p50 = percentile(delays, 0.50);
            const double p99 = percentile(delays, 0.99);
            const double max = *std::max_element(delays.begin(), delays.end()) / 1000.0;
            std::printf("  push -> changed delay  p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", p50, p99, max);
        }
        std::printf("  refused or failed pushes: %llu\n", static_cast<unsigned long long>(failures.load()));
        if (failures > 0 || (settings.listeners > 0 && delays.size() < expectedDeliveries.load()))
            exitCode = 1;
        for (auto& server : servers)
            server->stop();
    }
    std::filesystem::remove_all(folder);
    return exitCode;
}
