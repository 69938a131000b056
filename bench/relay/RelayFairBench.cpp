// What one abusive client costs the others: a well-behaved pair of devices in a space of
// their own (one pushes a small op every 50 ms, the other waits for its `changed`) is
// timed while other clients, each in a space of their own, do one thing at a time:
//
//   idle      nothing
//   big       one client pushes 30 MB pushes back to back
//   big x4    four clients do so in parallel
//   flood     16 clients push small ops as fast as they are answered
//   stalled   one client pushes 30 MB pushes back to back into a space where another
//             said hello and then stopped reading
//
// Prints the pair's push -> changed delay (p50, p99, max) per abuse, how many changes the
// pair passed in the window (a push waits for its answer before the next: few means slow
// answers), the pusher's push -> pushResult p99, the pushes the abusers got accepted, and
// the process's resident memory at the end of each abuse.
//
//   relay_fair_bench [--postgres] [--seconds S] [--only NAME]
//
// --postgres puts the relay on a private PostgreSQL cluster (initdb + pg_ctl, fsync on).

#include "Percentile.h"
#include "PostgresCluster.h"
#include "core/Auth.h"
#include "net/Server.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

constexpr auto kPairPeriod = std::chrono::milliseconds(50);
constexpr std::size_t kBigOps = 30;
constexpr std::size_t kBigOpChars = 1'000'000;  // 30 ops of it: a 30 MB push

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Space {
    std::string token;
    std::string userId;
};

Space space(const std::string& name)
{
    Space identity;
    identity.token = "fairness-bench-token-0123456789abcdef-" + name;
    identity.userId = auth::sha256Hex(identity.token);
    return identity;
}

using Socket = websocket::stream<tcp::socket>;

std::unique_ptr<Socket> connect(asio::io_context& ioc, const tcp::endpoint& endpoint, const Space& identity,
                                const std::string& device)
{
    auto ws = std::make_unique<Socket>(ioc);
    ws->next_layer().connect(endpoint);
    ws->next_layer().set_option(tcp::no_delay(true));
    ws->set_option(websocket::stream_base::decorator([=](websocket::request_type& request) {
        request.set("Authorization", "Bearer " + identity.token);
        request.set("X-User-Id", identity.userId);
        request.set("X-Device-Id", device);
    }));
    ws->read_message_max(64u * 1024 * 1024);
    ws->handshake("127.0.0.1", "/v1/sync");
    return ws;
}

void hello(Socket& ws)
{
    ws.write(asio::buffer(std::string(R"({"v":1,"type":"hello","since":0})")));
    for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (text.find("\"type\":\"records\"") != std::string_view::npos
            && text.find("\"hasMore\":true") == std::string_view::npos)
            return;
    }
}

std::string op(const std::string& id, std::int64_t stamp, const std::string& device, const std::string& orderKey,
               std::size_t ciphertextChars)
{
    return R"({"id":")" + id + R"(","updatedAt":)" + std::to_string(stamp) + R"(,"orderKey":")" + orderKey
        + R"(","deleted":0,"deviceId":")" + device + R"(","nonce":"AAECAwQFBgcICQoL","ciphertext":")"
        + std::string(ciphertextChars, 'A') + "\"}";
}

// Stamps of a fixed width, so that the next push is the last one with its stamps written over.
constexpr std::string_view kStampMark = "1000000000";

void restamp(std::string& frame, std::int64_t stamp)
{
    const std::string digits = std::to_string(1'000'000'000 + stamp);
    for (std::size_t at = frame.find(R"("updatedAt":)"); at != std::string::npos; at = frame.find(R"("updatedAt":)", at + 1))
        frame.replace(at + 12, digits.size(), digits);
    const std::size_t id = frame.find("\"pushId\":\"");
    frame.replace(id + 10, digits.size(), digits);
}

std::string bigPush(const std::string& device)
{
    const std::int64_t stamp = 1'000'000'000;
    // Built by appending: operator+ on a literal gives GCC 12 a false -Wrestrict alarm at -O3.
    std::string frame = R"({"v":1,"type":"push","pushId":")";
    frame.append(kStampMark).append("-").append(device).append(R"(","ops":[)");
    for (std::size_t i = 0; i < kBigOps; ++i) {
        if (i > 0)
            frame += ',';
        const std::string number = std::to_string(i);
        frame += op(std::string("big-").append(number), stamp, device, std::string("k").append(number), kBigOpChars);
    }
    frame += "]}";
    return frame;
}

// Reads until the push's answer; `changed` of the space's other devices are skipped.
bool pushAnswered(Socket& ws)
{
    for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (text.find("\"type\":\"pushResult\"") != std::string_view::npos)
            return text.find("\"accepted\":[{") != std::string_view::npos;
        if (text.find("\"type\":\"error\"") != std::string_view::npos)
            return false;
    }
}

std::size_t residentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return static_cast<std::size_t>(std::atoll(line.c_str() + 6)) / 1024;
    }
    return 0;
}

// The well-behaved pair: the pusher's send time travels in the order key.
class Pair {
public:
    Pair(const tcp::endpoint& endpoint, const std::string& name)
    {
        const Space identity = space(name);
        m_listener = connect(m_listenerIo, endpoint, identity, "pair-listener");
        hello(*m_listener);
        m_pusher = connect(m_pusherIo, endpoint, identity, "pair-pusher");
        m_listen = std::thread([this] { listen(); });
        m_push = std::thread([this] { push(); });
    }

    ~Pair()
    {
        m_running = false;
        m_push.join();
        beast::error_code ignored;
        m_listener->next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        m_listen.join();
    }

    void measure(bool on)
    {
        std::lock_guard lock(m_mutex);
        m_measuring = on;
        if (on) {
            m_delaysMs.clear();
            m_acksMs.clear();
        }
    }

    std::vector<double> acks()
    {
        std::lock_guard lock(m_mutex);
        return m_acksMs;
    }

    std::vector<double> delays()
    {
        std::lock_guard lock(m_mutex);
        return m_delaysMs;
    }

    std::uint64_t failures() const { return m_failures; }

private:
    void push()
    {
        for (std::int64_t i = 1; m_running; ++i) {
            const auto next = Clock::now() + kPairPeriod;
            const std::string frame = R"({"v":1,"type":"push","pushId":"pair-)" + std::to_string(i) + R"(","ops":[)"
                + op("pair-" + std::to_string(i % 50), i, "pair-pusher", "t" + std::to_string(nowNs()), 64) + "]}";
            try {
                const std::int64_t sent = nowNs();
                m_pusher->write(asio::buffer(frame));
                if (!pushAnswered(*m_pusher))
                    ++m_failures;
                std::lock_guard lock(m_mutex);
                if (m_measuring)
                    m_acksMs.push_back(static_cast<double>(nowNs() - sent) / 1e6);
            } catch (const std::exception&) {
                ++m_failures;
                return;
            }
            std::this_thread::sleep_until(next);
        }
    }

    void listen()
    {
        static constexpr std::string_view key = "\"orderKey\":\"t";
        for (;;) {
            beast::flat_buffer buffer;
            beast::error_code ec;
            m_listener->read(buffer, ec);
            if (ec)
                return;
            const std::int64_t arrived = nowNs();
            const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
            std::lock_guard lock(m_mutex);
            for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
                std::int64_t sent = 0;
                std::from_chars(text.data() + at + key.size(), text.data() + text.size(), sent);
                if (m_measuring)
                    m_delaysMs.push_back(static_cast<double>(arrived - sent) / 1e6);
            }
        }
    }

    asio::io_context m_pusherIo;
    asio::io_context m_listenerIo;
    std::unique_ptr<Socket> m_pusher;
    std::unique_ptr<Socket> m_listener;
    std::atomic<bool> m_running{true};
    std::atomic<std::uint64_t> m_failures{0};
    std::mutex m_mutex;
    bool m_measuring = false;
    std::vector<double> m_delaysMs;
    std::vector<double> m_acksMs;  // push -> pushResult
    std::thread m_push;
    std::thread m_listen;
};

// Clients that run one abuse until stopped.
class Abuse {
public:
    Abuse(const tcp::endpoint& endpoint, std::string name)
        : m_endpoint(endpoint)
        , m_name(std::move(name))
    {
    }

    ~Abuse() { stop(); }

    // `count` clients each pushing 30 MB back to back, each in a space of its own.
    void bigPushers(int count, bool stalledListener)
    {
        for (int c = 0; c < count; ++c) {
            const Space identity = space(m_name + "-big-" + std::to_string(c));
            auto ws = connect(m_io, m_endpoint, identity, "big-" + std::to_string(c));
            if (stalledListener) {
                // Says hello, then never reads again: every change of the space queues for it.
                m_stalled.push_back(connect(m_io, m_endpoint, identity, "stalled-" + std::to_string(c)));
                hello(*m_stalled.back());
            }
            m_threads.emplace_back([this, ws = std::shared_ptr<Socket>(std::move(ws)), c] {
                std::string text = bigPush("big-" + std::to_string(c));
                for (std::int64_t stamp = 1; m_running; ++stamp) {
                    restamp(text, stamp);
                    if (!pushCounted(*ws, text))
                        return;
                }
            });
        }
    }

    // `count` clients pushing one small op as fast as they are answered.
    void flood(int count)
    {
        for (int c = 0; c < count; ++c) {
            const Space identity = space(m_name + "-flood-" + std::to_string(c));
            auto ws = connect(m_io, m_endpoint, identity, "flood-" + std::to_string(c));
            m_threads.emplace_back([this, ws = std::shared_ptr<Socket>(std::move(ws)), c] {
                const std::string device = "flood-" + std::to_string(c);
                for (std::int64_t stamp = 1; m_running; ++stamp) {
                    const std::string frame = R"({"v":1,"type":"push","pushId":"f)" + std::to_string(stamp)
                        + R"(","ops":[)" + op("f-" + std::to_string(stamp % 100), stamp, device, "k", 64) + "]}";
                    if (!pushCounted(*ws, frame))
                        return;
                }
            });
        }
    }

    // Whether the relay let the stalled listeners go: reads what they were sent until the
    // connection ends, for at most a few seconds. A relay that let go has closed the
    // socket, and only what the kernel buffers held is left to read.
    int stalledStillOpen(std::size_t& drainedBytes)
    {
        int open = 0;
        for (auto& ws : m_stalled) {
            beast::error_code ec;
            ws->next_layer().non_blocking(true, ec);
            char sink[65536];
            const auto until = Clock::now() + std::chrono::seconds(3);
            bool ended = false;
            while (Clock::now() < until) {
                const std::size_t got = ws->next_layer().read_some(asio::buffer(sink), ec);
                if (ec == asio::error::would_block) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                if (ec || got == 0) {
                    ended = true;
                    break;
                }
                drainedBytes += got;
            }
            open += ended ? 0 : 1;
        }
        return open;
    }

    void stop()
    {
        m_running = false;
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

    std::uint64_t accepted() const { return m_accepted; }
    std::uint64_t refused() const { return m_refused; }

private:
    // Sends one push and counts its answer; false once the connection is gone.
    bool pushCounted(Socket& ws, const std::string& frame)
    {
        try {
            ws.write(asio::buffer(frame));
            if (pushAnswered(ws))
                ++m_accepted;
            else
                ++m_refused;
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    tcp::endpoint m_endpoint;
    std::string m_name;
    asio::io_context m_io;
    std::atomic<bool> m_running{true};
    std::atomic<std::uint64_t> m_accepted{0};
    std::atomic<std::uint64_t> m_refused{0};
    std::vector<std::thread> m_threads;
    std::vector<std::unique_ptr<Socket>> m_stalled;
};

struct Phase {
    const char* name;
    std::function<void(Abuse&)> start;
    bool stalled = false;
};

}  // namespace

int main(int argc, char** argv)
{
    bool postgres = false;
    int seconds = 8;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--postgres")
            postgres = true;
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("relay-fair-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    ServerOptions options;
    options.listenAddress = "127.0.0.1";
    options.port = 0;
    options.databasePath = folder / "relay.sqlite";
    options.blobFolder = folder / "blobs";
    if (postgres) {
        auto* cluster = narvelo::relay::test::PostgresCluster::get(true);
        if (!cluster) {
            std::fprintf(stderr, "relay_fair_bench: %s\n", narvelo::relay::test::PostgresCluster::whyNot().c_str());
            return 1;
        }
        options.databasePath = cluster->createDatabase();
    }

    const std::vector<Phase> phases = {
        {"idle", [](Abuse&) {}},
        {"big", [](Abuse& abuse) { abuse.bigPushers(1, false); }},
        {"big x4", [](Abuse& abuse) { abuse.bigPushers(4, false); }},
        {"flood", [](Abuse& abuse) { abuse.flood(16); }},
        {"stalled", [](Abuse& abuse) { abuse.bigPushers(1, true); }, true},
    };

    int exitCode = 0;
    std::printf("relay_fair_bench: on %s, %d s per abuse; the pair pushes every %lld ms\n",
                postgres ? "PostgreSQL (fsync on)" : "SQLite WAL, synchronous=FULL", seconds,
                static_cast<long long>(kPairPeriod.count()));
    std::printf("  %-8s %9s %9s %9s %7s %12s %10s %8s\n", "abuse", "p50 ms", "p99 ms", "max ms", "pairs",
                "ack p99 ms", "abuser ok", "RSS MiB");
    {
        Server server(options);
        server.start();
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server.port());
        int round = 0;
        for (const Phase& phase : phases) {
            if (!only.empty() && only != phase.name)
                continue;
            Pair pair(endpoint, "pair-" + std::to_string(round));
            Abuse abuse(endpoint, "abuse-" + std::to_string(round));
            ++round;
            phase.start(abuse);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            pair.measure(true);
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            pair.measure(false);
            const std::size_t rss = residentMiB();
            const std::vector<double> delays = pair.delays();
            std::printf("  %-8s %9.1f %9.1f %9.1f %7zu %12.1f %10llu %8zu", phase.name, percentile(delays, 0.50),
                        percentile(delays, 0.99), delays.empty() ? 0.0 : *std::max_element(delays.begin(), delays.end()),
                        delays.size(), percentile(pair.acks(), 0.99), static_cast<unsigned long long>(abuse.accepted()),
                        rss);
            if (abuse.refused() > 0)
                std::printf("  (%llu refused)", static_cast<unsigned long long>(abuse.refused()));
            if (phase.stalled) {
                std::size_t drained = 0;
                const bool open = abuse.stalledStillOpen(drained) > 0;
                std::printf("  stalled listener %s (%.1f MB left to read)", open ? "still open" : "let go",
                            static_cast<double>(drained) / 1e6);
            }
            std::printf("\n");
            std::fflush(stdout);
            abuse.stop();
            if (pair.failures() > 0) {
                std::printf("  the pair had %llu failed push(es)\n", static_cast<unsigned long long>(pair.failures()));
                exitCode = 1;
            }
        }
        server.stop();
    }
    std::filesystem::remove_all(folder);
    return exitCode;
}
