// Peak memory of narvelo-relay under hostile clients on loopback. Each case starts the
// real relay binary afresh in an empty folder, runs one attack and prints the relay's
// peak resident memory (VmHWM) and what the attacking and a bystanding client saw.
//
//   relay_hostile_bench [--case NAME]
//
// Cases: idle, losing-ops, empty-arrays, wide-tree, largest-push, many-large.

#include "core/Auth.h"
#include "core/Limits.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so that the relay inherits this process's environment.
extern char** environ;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace narvelo::relay;

namespace {

// Each Client sends this token and its SHA-256 hex as the user id, so the attackers and the
// bystander all share one space and differ only by device id.
const std::string kToken = "hostile-bench-token-0123456789abcdefghijk";

// The relay binary in its own empty folder.
class Relay {
public:
    // Makes a fresh folder, starts the relay with its stdout on a pipe, and blocks until the
    // relay's first line arrives. The port is taken from the text after that line's last colon.
    // Port 0 lets the system pick the port. If the pipe, the spawn or the first read fails, the
    // constructor aborts.
    Relay()
    {
        char pattern[] = "/tmp/relay-hostile-XXXXXX";
        m_dir = ::mkdtemp(pattern);
        int out[2];
        if (::pipe(out) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout becomes the pipe's write end, and the child drops its copy of the
        // read end.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> arguments = {NARVELO_RELAY_BINARY, "--port", "0", "--db",
                                              (m_dir / "relay.sqlite").string(), "--blob-dir",
                                              (m_dir / "blobs").string()};
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        FILE* in = ::fdopen(out[0], "r");
        char line[128] = {};
        if (!std::fgets(line, sizeof line, in))
            std::abort();
        const std::string text = line;
        // For a line ending in ":40123\n", the substring is "40123\n", and stoi stops at the
        // newline, giving 40123.
        m_port = static_cast<std::uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
        // The read end stays open until destruction: without a reader, the relay's later writes to
        // its stdout would fail with a broken pipe.
        m_stdout = in;
    }

    // Kills the relay, then reaps it so that no zombie is left, and only afterwards closes the
    // pipe and removes the folder.
    ~Relay()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        std::fclose(m_stdout);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::uint16_t port() const { return m_port; }

    // A field of /proc/<pid>/status in MiB ("VmHWM", "VmRSS").
    double statusMiB(const std::string& field) const
    {
        // Values in this file are in kB, so "VmHWM:  204800 kB" gives 204800 / 1024 = 200.0 MiB;
        // stod skips the blanks and stops at " kB". The method returns -1 when the field is not
        // found, for instance once the process is gone.
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with(field + ":"))
                return std::stod(line.substr(field.size() + 1)) / 1024.0;
        }
        return -1;
    }

    // waitpid with WNOHANG returns 0 only while the child still runs. Once the child has exited,
    // the call returns its pid, reaps it, and this reports false.
    bool alive() const { return ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    std::filesystem::path m_dir;
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
    FILE* m_stdout = nullptr;
};

// A blocking WebSocket client with its own io_context, used from a single thread; it is connected
// and past the handshake once constructed.
class Client {
public:
    Client(std::uint16_t port, const std::string& device)
        : m_ws(m_ioc)
    {
        m_ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        m_ws.set_option(websocket::stream_base::decorator([device](websocket::request_type& request) {
            request.set("Authorization", "Bearer " + kToken);
            request.set("X-User-Id", auth::sha256Hex(kToken));
            request.set("X-Device-Id", device);
        }));
        // Zero means no size limit in Beast, so answers of any size can be read.
        m_ws.read_message_max(0);
        m_ws.handshake("127.0.0.1", "/v1/sync");
    }

    // Sends one message and returns the answer's size, or nothing with the close code.
    std::optional<std::size_t> roundTrip(const std::string& text, int* closeCode = nullptr)
    {
        // Writes one text frame and reads exactly one message back. If the write fails, the read
        // is skipped. On any error, the close code comes from the close frame the peer sent, if
        // one arrived.
        beast::error_code ec;
        m_ws.text(true);
        m_ws.write(asio::buffer(text), ec);
        beast::flat_buffer buffer;
        if (!ec)
            m_ws.read(buffer, ec);
        if (ec) {
            if (closeCode)
                *closeCode = m_ws.reason().code;
            return std::nullopt;
        }
        return buffer.size();
    }

private:
    asio::io_context m_ioc;
    websocket::stream<tcp::socket> m_ws;
};

std::string op(const std::string& id, std::int64_t stamp, const std::string& device, std::size_t ciphertextChars = 28)
{
    return R"({"id":")" + id + R"(","updatedAt":)" + std::to_string(stamp) + R"(,"orderKey":"a0","deleted":0,"deviceId":")"
        + device + R"(","nonce":"AAECAwQFBgcICQoL","ciphertext":")" + std::string(ciphertextChars, 'A') + "\"}";
}

std::string push(const std::string& pushId, const std::vector<std::string>& ops)
{
    std::string text = R"({"v":1,"type":"push","pushId":")" + pushId + R"(","ops":[)";
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (i)
            text += ',';
        text += ops[i];
    }
    return text + "]}";
}

// While the attack runs, a bystander of another device says hello over and over; the
// slowest answer is how long the attack held everyone else up.
class Bystander {
public:
    // The thread starts inside the initializer list. m_stop and m_slowestMs are declared before
    // m_thread, so both exist before the thread touches them.
    explicit Bystander(std::uint16_t port)
        : m_thread([this, port] {
            Client client(port, "bystander");
            while (!m_stop) {
                const auto start = Clock::now();
                // The loop ends at the first failed round trip, for example when the relay closed
                // the connection or died.
                if (!client.roundTrip(R"({"v":1,"type":"hello","since":0})"))
                    break;
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                // Load then store is enough here because only this thread writes m_slowestMs. If
                // no hello is ever answered, the value stays 0.
                m_slowestMs = std::max(m_slowestMs.load(), ms);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    {
    }
    ~Bystander()
    {
        m_stop = true;
        m_thread.join();
    }
    double slowestMs() const { return m_slowestMs; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_slowestMs{0};
    std::thread m_thread;
};

void report(const char* name, const Relay& relay, const std::string& outcome, double seconds, double slowestMs)
{
    std::printf("%-13s peak %7.1f MiB  now %7.1f MiB  %5.2f s  bystander's slowest hello %7.1f ms  relay %s  %s\n", name,
                relay.statusMiB("VmHWM"), relay.statusMiB("VmRSS"), seconds, slowestMs,
                relay.alive() ? "up" : "DEAD", outcome.c_str());
    std::fflush(stdout);
}

std::string describe(const std::optional<std::size_t>& answer, int closeCode)
{
    return answer ? "answered with " + std::to_string(*answer) + " bytes"
                  : "closed with " + std::to_string(closeCode);
}

using Attack = std::function<std::string(std::uint16_t port)>;

// Each case gets its own relay. The bystander is given 50 ms to connect before the attack and
// keeps running 50 ms after it. The inner block joins the bystander's thread before the report,
// and the reported time runs from just after relay startup to that join.
void run(const char* name, const Attack& attack)
{
    Relay relay;
    std::string outcome;
    double slowest = 0;
    const auto start = Clock::now();
    {
        Bystander bystander(relay.port());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        outcome = attack(relay.port());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        slowest = bystander.slowestMs();
    }
    report(name, relay, outcome, std::chrono::duration<double>(Clock::now() - start).count(), slowest);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string only;
    // Only the exact form "--case NAME" selects one case; any other arguments run every case, and
    // an unknown name runs none.
    if (argc == 3 && std::string(argv[1]) == "--case")
        only = argv[2];
    std::printf("message limit %zu bytes\n", limits::maxMessageBytes);

    struct Case {
        const char* name;
        Attack attack;
    };
    const std::vector<Case> cases = {
        {"idle", [](std::uint16_t) { return std::string("nothing sent"); }},
        // A 1 MiB record, then 10,000 stale ops naming it.
        {"losing-ops",
         [](std::uint16_t port) {
             Client writer(port, "writer");
             // The seed op carries stamp 100, and every stale op for the same id carries stamp 1
             // from another device, so each of them is older than the stored record.
             writer.roundTrip(push("seed", {op("x", 100, "writer", limits::maxCiphertextChars)}));
             std::vector<std::string> ops(limits::maxOpsPerPush, op("x", 1, "stale"));
             const std::string text = push("stale", ops);
             Client stale(port, "stale");
             int code = 0;
             const auto answer = stale.roundTrip(text, &code);
             return std::to_string(text.size()) + "-byte push " + describe(answer, code);
         }},
        // A message of the size limit made of empty arrays.
        {"empty-arrays",
         [](std::uint16_t port) {
             std::string text = R"({"v":1,"type":"push","pushId":"p","ops":[[])";
             // Each step adds 3 bytes and stops once the text is within 5 bytes of the limit, so
             // the closing "]}" still keeps it below the limit. With a 1000-byte limit, the loop
             // ends at 995 to 997 bytes and the final message is 997 to 999 bytes.
             while (text.size() + 5 < limits::maxMessageBytes)
                 text += ",[]";
             text += "]}";
             Client client(port, "arrays");
             int code = 0;
             const auto answer = client.roundTrip(text, &code);
             return std::to_string(text.size()) + "-byte message " + describe(answer, code);
         }},
        // Just within the element bound: objects with long keys, a costly tree.
        {"wide-tree",
         [](std::uint16_t port) {
             std::string text = R"({"v":1,"type":"attachRefs","refs":[)";
             const std::string element = "{\"" + std::string(100, 'k') + "\":\"" + std::string(40, 'v') + "\"}";
             // Each element is 147 bytes: a 100-character key and a 40-character value. Elements
             // are added until one short of half the element bound, or until the text comes within
             // 200 bytes of the byte limit, whichever comes first.
             for (std::size_t i = 0; i + 1 < limits::maxMessageElements / 2 && text.size() + 200 < limits::maxMessageBytes; ++i)
                 text += (i ? "," : "") + element;
             text += "]}";
             Client client(port, "tree");
             int code = 0;
             const auto answer = client.roundTrip(text, &code);
             return std::to_string(text.size()) + "-byte message " + describe(answer, code);
         }},
        // The largest legal push: as many 1 MiB ops as the limit holds.
        {"largest-push",
         [](std::uint16_t port) {
             std::vector<std::string> ops;
             // 64 bytes is set aside for the push's envelope, and each op adds its own size plus a
             // comma. The loop stops before the next maximum-size op could bring the text within
             // 200 bytes of the limit.
             std::size_t bytes = 64;
             for (int i = 0; bytes + limits::maxCiphertextChars + 200 < limits::maxMessageBytes; ++i) {
                 ops.push_back(op("s" + std::to_string(i), 1, "pusher", limits::maxCiphertextChars));
                 bytes += ops.back().size() + 1;
             }
             const std::string text = push("largest", ops);
             Client client(port, "pusher");
             int code = 0;
             const auto answer = client.roundTrip(text, &code);
             return std::to_string(ops.size()) + " ops, " + std::to_string(text.size()) + " bytes, "
                 + describe(answer, code);
         }},
        // 24 devices at once, each with a push just under the limit.
        {"many-large",
         [](std::uint16_t port) {
             std::vector<std::string> ops;
             std::size_t bytes = 64;
             for (int i = 0; bytes + limits::maxCiphertextChars + 200 < limits::maxMessageBytes; ++i) {
                 ops.push_back(op("m" + std::to_string(i), 1, "many", limits::maxCiphertextChars));
                 bytes += ops.back().size() + 1;
             }
             const std::string text = push("many", ops);
             // turnedAway counts every round trip that returned nothing, whatever the close code
             // was.
             std::atomic<int> answered{0}, turnedAway{0};
             std::vector<std::thread> threads;
             for (int i = 0; i < 24; ++i) {
                 // The threads capture text and the counters by reference; all threads are joined
                 // before the lambda returns, so those references stay valid.
                 threads.emplace_back([&, i] {
                     Client client(port, "many-" + std::to_string(i));
                     if (client.roundTrip(text))
                         ++answered;
                     else
                         ++turnedAway;
                 });
             }
             for (std::thread& thread : threads)
                 thread.join();
             return "24 x " + std::to_string(text.size()) + " bytes: " + std::to_string(answered) + " answered, "
                 + std::to_string(turnedAway) + " asked to come back later";
         }},
    };
    for (const Case& c : cases) {
        if (only.empty() || only == c.name)
            run(c.name, c.attack);
    }
    return 0;
}
