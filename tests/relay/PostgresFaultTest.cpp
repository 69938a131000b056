#include "NetClient.h"
#include "PostgresCluster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace narvelo::relay::test {
namespace {

using namespace std::chrono_literals;

// The relay over a PostgreSQL database that goes away or stops answering.
class PostgresFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cluster = PostgresCluster::get();
        if (!cluster)
            GTEST_SKIP() << "no PostgreSQL here: " << PostgresCluster::whyNot();
        url = cluster->createDatabase();
    }

    std::unique_ptr<Server> instance(std::chrono::milliseconds databaseTimeout = 15s)
    {
        ServerOptions options;
        options.listenAddress = "127.0.0.1";
        options.port = 0;
        options.databasePath = url;
        options.blobFolder = dir / "blobs";
        options.databaseTimeout = databaseTimeout;
        auto server = std::make_unique<Server>(std::move(options));
        server->start();
        return server;
    }

    // As the app does: an `error` answer is followed by the same push a little later.
    static json::object pushUntilStored(WsClient& client, const std::string& pushId, const json::array& ops)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            json::object answer = client.push(pushId, ops);
            if (answer.contains("type") && answer.at("type") == "pushResult")
                return answer;
            std::this_thread::sleep_for(250ms);
        }
        return {};
    }

    // The database stops answering for as long as it lives; thawed again on the way out of
    // a failed test too, so that the relay's stop does not wait on it.
    struct Frozen {
        explicit Frozen(PostgresCluster& target)
            : cluster(target)
        {
            cluster.freeze(true);
        }
        ~Frozen() { cluster.freeze(false); }
        Frozen(const Frozen&) = delete;
        Frozen& operator=(const Frozen&) = delete;
        PostgresCluster& cluster;
    };

    PostgresCluster* cluster = nullptr;
    std::string url;
    TempDir dir;
    Credentials alice = makeCredentials("alice");
};

// Every connection of both instances is cut off (a restart, a failover, an idle timeout
// all look alike), and a device on one instance pushes before the other instance has
// noticed: the device on the other instance still gets the change, without waiting for
// the space's next one.
TEST_F(PostgresFaultTest, AChangeReachesTheOtherInstanceAfterItsDatabaseConnectionsWereLost)
{
    auto first = instance();
    auto second = instance();
    WsClient listener(first->port(), syncHeaders(alice, "mac-a"));
    ASSERT_EQ(listener.hello(0).at("latestRev").as_int64(), 0);
    WsClient writer(second->port(), syncHeaders(alice, "mac-b"));
    ASSERT_EQ(writer.hello(0).at("type"), "records");

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        cluster->queryText(url, "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity"
                                " WHERE datname = current_database() AND pid <> pg_backend_pid()");
        const json::object answer =
            pushUntilStored(writer, "p" + std::to_string(round), json::array{makeOp("s" + std::to_string(round), round, "mac-b")});
        ASSERT_FALSE(answer.empty()) << "the push was never stored";
        const std::int64_t rev = answer.at("accepted").as_array().at(0).as_object().at("rev").as_int64();

        const std::optional<json::object> changed = listener.read(10s);
        ASSERT_TRUE(changed) << "the other instance's device never heard of the change";
        EXPECT_EQ(changed->at("type"), "changed");
        EXPECT_EQ(revisionsOf(*changed).back(), rev);
    }
}

// A database that stops answering (its processes stopped, its connections still open):
// the push is answered with an error within the timeout instead of never, the device
// pushes again once the database is back, and everything acknowledged is there.
TEST_F(PostgresFaultTest, AFrozenDatabaseGivesAnErrorAndThePushIsStoredWhenItIsBack)
{
    auto relay = instance(2s);
    WsClient device(relay->port(), syncHeaders(alice, "mac"));
    ASSERT_EQ(device.hello(0).at("type"), "records");
    ASSERT_EQ(device.push("before", json::array{makeOp("a", 1, "mac")}).at("accepted").as_array().size(), 1u);

    const Frozen frozen(*cluster);
    const json::array during{makeOp("b", 2, "mac")};
    device.sendText(pushText("during", during));
    const std::optional<json::object> answer = device.read(10s);
    cluster->freeze(false);
    ASSERT_TRUE(answer) << "no answer while the database was frozen";
    EXPECT_EQ(answer->at("type"), "error");
    EXPECT_EQ(answer->at("pushId"), "during");

    const json::object stored = pushUntilStored(device, "during", during);
    ASSERT_FALSE(stored.empty()) << "the push was never stored after the database came back";
    EXPECT_EQ(stored.at("accepted").as_array().size(), 1u);
    WsClient other(relay->port(), syncHeaders(alice, "other"));
    EXPECT_EQ(other.hello(0).at("latestRev").as_int64(), 2);
}

// The connection that listens for other instances' changes is cut off and the database
// then stops answering: coming back must not hold up the thread all clients share, so a
// push still gets its `error` within the storage's timeout.
TEST_F(PostgresFaultTest, ListeningAgainOnAFrozenDatabaseHoldsNoClientUp)
{
    auto relay = instance(2s);
    WsClient device(relay->port(), syncHeaders(alice, "mac"));
    ASSERT_EQ(device.hello(0).at("type"), "records");

    cluster->queryText(url, "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity"
                            " WHERE datname = current_database() AND pid <> pg_backend_pid()");
    std::this_thread::sleep_for(300ms);  // the backends are gone before the rest stops
    const Frozen frozen(*cluster);
    std::this_thread::sleep_for(1500ms);  // the feed has noticed and begun to connect again

    const json::array during{makeOp("b", 2, "mac")};
    device.sendText(pushText("during", during));
    const std::optional<json::object> answer = device.read(8s);
    cluster->freeze(false);
    ASSERT_TRUE(answer) << "no answer while the change feed was connecting again";
    EXPECT_EQ(answer->at("type"), "error");

    const json::object stored = pushUntilStored(device, "during", during);
    ASSERT_FALSE(stored.empty()) << "the push was never stored after the database came back";
    EXPECT_EQ(stored.at("accepted").as_array().size(), 1u);
}

}  // namespace
}  // namespace narvelo::relay::test
