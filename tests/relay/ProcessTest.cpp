#include "NetClient.h"
#include "PostgresCluster.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <thread>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace narvelo::relay::test {
namespace {

constexpr const char* kPrlimit = "/usr/bin/prlimit";

// The narvelo-relay executable in a child process, with its stdout on a pipe.
class RelayProcess {
public:
    // With `maxFiles`, the relay may hold at most that many descriptors (through prlimit,
    // which runs it in its own place) and its stderr joins stdout on the pipe.
    explicit RelayProcess(std::vector<std::string> arguments, int maxFiles = 0)
    {
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (maxFiles > 0)
            posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        arguments.insert(arguments.begin(), NARVELO_RELAY_BINARY);
        if (maxFiles > 0) {
            const std::string limit = "--nofile=" + std::to_string(maxFiles) + ":" + std::to_string(maxFiles);
            arguments.insert(arguments.begin(), {std::string(kPrlimit), limit, std::string("--")});
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, argv.front(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_stdout = out[0];
        if (rc != 0)
            throw std::runtime_error("cannot start " NARVELO_RELAY_BINARY);
    }

    ~RelayProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_stdout);
    }

    // The next line on stdout, or nothing at the end of output or after the timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = kNetTimeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto end = m_pending.find('\n'); end != std::string::npos) {
                std::string line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd{m_stdout, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buffer[256];
            const ssize_t n = ::read(m_stdout, buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            m_pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // The port from the "LISTENING host:port" line.
    std::uint16_t awaitListening()
    {
        const std::optional<std::string> line = readLine();
        if (!line || !line->starts_with("LISTENING 127.0.0.1:"))
            return 0;
        return static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    }

    void signal(int number) { ::kill(m_pid, number); }

    // The exit status, or -1 when the process has not ended in time.
    int awaitExit(std::chrono::milliseconds timeout = kNetTimeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_pending;
};

class ProcessTest : public ::testing::Test {
protected:
    std::vector<std::string> arguments() const
    {
        return {"--listen", "127.0.0.1", "--port", "0", "--db", (dir / "relay.sqlite").string(),
                "--blob-dir", (dir / "blobs").string(), "--page-size", "3"};
    }

    TempDir dir;
    Credentials alice = makeCredentials("alice");
};

TEST_F(ProcessTest, AcknowledgedPushesSurviveAKillAndSigtermClosesCleanly)
{
    {
        RelayProcess relay(arguments());
        const std::uint16_t port = relay.awaitListening();
        ASSERT_NE(port, 0);
        WsClient client(port, syncHeaders(alice, "mac-a"));
        for (int i = 1; i <= 30; ++i) {
            const json::object result = client.push("p" + std::to_string(i), json::array{makeOp("s" + std::to_string(i), i, "mac-a")});
            ASSERT_EQ(result.at("accepted").as_array()[0].at("rev").as_int64(), i);
        }
        relay.signal(SIGKILL);  // no chance to flush or close anything
        EXPECT_EQ(relay.awaitExit(), 128 + SIGKILL);
    }

    RelayProcess relay(arguments());
    const std::uint16_t port = relay.awaitListening();
    ASSERT_NE(port, 0);
    WsClient client(port, syncHeaders(alice, "mac-b"));
    const std::vector<json::object> pages = client.helloPages(0);
    std::vector<std::int64_t> revisions;
    for (const json::object& page : pages) {
        EXPECT_EQ(page.at("latestRev").as_int64(), 30);
        for (std::int64_t rev : revisionsOf(page))
            revisions.push_back(rev);
    }
    EXPECT_EQ(revisions.size(), 30u);
    EXPECT_EQ(revisions.back(), 30);
    EXPECT_EQ(pages.size(), 10u) << "--page-size 3";

    relay.signal(SIGTERM);
    EXPECT_EQ(client.awaitClose(), static_cast<int>(websocket::close_code::going_away));
    EXPECT_EQ(relay.awaitExit(), 0);
}

TEST_F(ProcessTest, RunningOutOfDescriptorsOnlyHoldsNewConnectionsBack)
{
    if (::access(kPrlimit, X_OK) != 0)
        GTEST_SKIP() << kPrlimit << " is not installed";
    RelayProcess relay(arguments(), 64);
    const std::uint16_t port = relay.awaitListening();
    ASSERT_NE(port, 0);

    // Connections that never send a request take every descriptor the relay has left; the
    // kernel still completes the ones the relay cannot accept.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 100; ++i)
        idle.push_back(std::make_unique<RawConnection>(port));
    bool exhausted = false;
    while (!exhausted) {
        const std::optional<std::string> line = relay.readLine();
        ASSERT_TRUE(line) << "the relay never ran out of descriptors";
        exhausted = line->find("accept failed") != std::string::npos;
    }

    // Once they go, the relay accepts again and serves a device as before.
    for (auto& connection : idle)
        connection->close();
    idle.clear();
    WsClient client(port, syncHeaders(alice, "mac-a"));
    ASSERT_TRUE(client.isOpen());
    const json::object result = client.push("p1", json::array{makeOp("s1", 1, "mac-a")});
    EXPECT_EQ(result.at("accepted").as_array()[0].at("rev").as_int64(), 1);

    relay.signal(SIGTERM);
    EXPECT_EQ(client.awaitClose(), static_cast<int>(websocket::close_code::going_away));
    EXPECT_EQ(relay.awaitExit(), 0);
}

TEST_F(ProcessTest, BadArgumentsAndUnusableFilesStopAtOnce)
{
    RelayProcess badOption({"--port", "70000"});
    EXPECT_EQ(badOption.awaitExit(), 2);

    std::filesystem::create_directories(dir / "a-folder");
    RelayProcess badDatabase({"--port", "0", "--db", (dir / "a-folder").string(), "--blob-dir", (dir / "blobs").string()});
    EXPECT_EQ(badDatabase.awaitExit(), 1);
    EXPECT_FALSE(badDatabase.readLine(std::chrono::milliseconds(100))) << "never claimed to listen";

    RelayProcess help({"--help"});
    EXPECT_EQ(help.readLine(), "usage: narvelo-relay [options]");
    EXPECT_EQ(help.awaitExit(), 0);
}

// What one device saw while pushing: the revisions its pushes were given and the
// revisions of the changes it heard of, each in the order they came.
struct DeviceLog {
    std::vector<std::int64_t> own;
    std::vector<std::int64_t> heard;
    std::vector<std::int64_t> prevRevs;

    void take(const json::object& message)
    {
        if (message.at("type") == "changed") {
            prevRevs.push_back(message.at("prevRev").as_int64());
            for (std::int64_t rev : revisionsOf(message))
                heard.push_back(rev);
        } else if (message.at("type") == "pushResult") {
            for (const auto& accepted : message.at("accepted").as_array())
                own.push_back(accepted.at("rev").as_int64());
        }
    }

    // Pushes one op and waits for its result, keeping every change that comes meanwhile.
    bool push(WsClient& client, const std::string& id, std::int64_t stamp, const std::string& device)
    {
        client.sendText(pushText("p-" + id, json::array{makeOp(id, stamp, device)}));
        while (std::optional<json::object> message = client.read()) {
            take(*message);
            if (message->at("type") == "pushResult")
                return true;
        }
        return false;
    }

    // Reads changes until `count` revisions have been heard or nothing more comes.
    void awaitHeard(WsClient& client, std::size_t count)
    {
        while (heard.size() < count) {
            const std::optional<json::object> message = client.read();
            if (!message)
                return;
            take(*message);
        }
    }
};

TEST_F(ProcessTest, TwoInstancesOnOnePostgresDatabaseLoseRepeatAndReorderNothing)
{
    PostgresCluster* cluster = PostgresCluster::get();
    if (!cluster)
        GTEST_SKIP() << "no PostgreSQL here: " << PostgresCluster::whyNot();
    const std::string url = cluster->createDatabase();
    auto instanceArguments = [&] {
        return std::vector<std::string>{"--listen", "127.0.0.1", "--port", "0", "--db", url,
                                        "--blob-dir", (dir / "shared-blobs").string()};
    };
    RelayProcess first(instanceArguments());
    auto second = std::make_unique<RelayProcess>(instanceArguments());
    const std::uint16_t firstPort = first.awaitListening();
    const std::uint16_t secondPort = second->awaitListening();
    ASSERT_NE(firstPort, 0);
    ASSERT_NE(secondPort, 0);

    WsClient a(firstPort, syncHeaders(alice, "mac-a"));
    auto b = std::make_unique<WsClient>(secondPort, syncHeaders(alice, "mac-b"));
    ASSERT_EQ(a.hello(0).at("latestRev").as_int64(), 0);
    ASSERT_EQ(b->hello(0).at("latestRev").as_int64(), 0);

    // Both devices push into the space at once, each through its own instance.
    constexpr int kPushes = 25;
    DeviceLog logA, logB;
    std::thread pushingB([&] {
        for (int i = 0; i < kPushes; ++i)
            ASSERT_TRUE(logB.push(*b, "b" + std::to_string(i), 1000 + i, "mac-b"));
    });
    for (int i = 0; i < kPushes; ++i)
        ASSERT_TRUE(logA.push(a, "a" + std::to_string(i), 1000 + i, "mac-a"));
    pushingB.join();
    logA.awaitHeard(a, kPushes);
    logB.awaitHeard(*b, kPushes);

    for (const DeviceLog* log : {&logA, &logB}) {
        EXPECT_EQ(log->own.size(), static_cast<std::size_t>(kPushes));
        EXPECT_TRUE(std::is_sorted(log->own.begin(), log->own.end()));
        EXPECT_TRUE(std::adjacent_find(log->heard.begin(), log->heard.end(), std::greater_equal<>()) == log->heard.end())
            << "changes arrive in revision order, each once";
        EXPECT_TRUE(std::is_sorted(log->prevRevs.begin(), log->prevRevs.end()));
        // What a device pushed and what it heard are every revision of the space, once.
        std::set<std::int64_t> all(log->own.begin(), log->own.end());
        all.insert(log->heard.begin(), log->heard.end());
        EXPECT_EQ(all.size(), 2u * kPushes);
        EXPECT_EQ(*all.rbegin(), 2 * kPushes);
    }
    EXPECT_EQ(logA.heard, logB.own) << "every push accepted on one instance reaches the other's device";
    EXPECT_EQ(logB.heard, logA.own);

    // Attachment blobs live in the folder every instance mounts: stored through one,
    // served by the other.
    const std::string attachment = "/v1/att/0123456789abcdef0123456789abcdef";
    const std::string sealed = std::string(12, 'n') + std::string(300, 'x') + std::string(16, 't');
    EXPECT_EQ(httpRequest(secondPort, http::verb::put, attachment, attachmentHeaders(alice), sealed).status, 201u);
    EXPECT_EQ(httpRequest(firstPort, http::verb::get, attachment, attachmentHeaders(alice)).body, sealed);

    // An instance killed outright loses nothing it acknowledged: its device comes back
    // through the other one and finds all of it.
    ASSERT_TRUE(logB.push(*b, "last", 5000, "mac-b"));
    const std::int64_t lastRev = logB.own.back();
    second->signal(SIGKILL);
    EXPECT_EQ(second->awaitExit(), 128 + SIGKILL);
    second.reset();
    b.reset();
    logA.awaitHeard(a, kPushes + 1);
    EXPECT_EQ(logA.heard.back(), lastRev);

    WsClient again(firstPort, syncHeaders(alice, "mac-b"));
    EXPECT_EQ(again.hello(lastRev).at("latestRev").as_int64(), lastRev);
    std::set<std::int64_t> stored;
    for (const json::object& page : again.helloPages(0))
        for (std::int64_t rev : revisionsOf(page))
            stored.insert(rev);
    EXPECT_EQ(stored.size(), 2u * kPushes + 1);

    first.signal(SIGTERM);
    EXPECT_EQ(first.awaitExit(), 0);
}

}  // namespace
}  // namespace narvelo::relay::test
