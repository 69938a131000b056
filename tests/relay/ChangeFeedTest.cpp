// The change feed of several relay instances on one PostgreSQL database, on a private
// cluster.
#include "PostgresCluster.h"

#include "net/ChangeFeed.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <set>
#include <thread>

namespace narvelo::relay::test {
namespace {

// A burst far larger than what libpq reads at once (the commit of a big batch of pushes
// over many spaces): every notification reaches the core, without waiting for a later one
// to wake the feed again.
TEST(ChangeFeedTest, ABurstOfNotificationsArrivesWholeWithoutALaterOne)
{
    PostgresCluster* cluster = PostgresCluster::get();
    if (!cluster)
        GTEST_SKIP() << "no PostgreSQL here: " << PostgresCluster::whyNot();
    const std::string url = cluster->createDatabase();

    boost::asio::io_context io;
    std::set<std::int64_t> heard;
    std::size_t calls = 0;
    ChangeFeed feed(
        boost::asio::make_strand(io), url,
        [&](std::span<const SpaceRevision> news) {
            ++calls;
            for (const SpaceRevision& item : news) {
                EXPECT_EQ(item.userId, std::string(64, 'a'));
                heard.insert(item.rev);
            }
        },
        [] {});
    feed.start();

    constexpr int kBurst = 3000;  // some 250 KB of notifications, in one commit
    cluster->queryText(url, "SELECT count(pg_notify('narvelo_changed', repeat('a', 64) || ' ' || g))"
                            " FROM generate_series(1, " + std::to_string(kBurst) + ") AS g");
    // The listening backend sends the burst after the commit, on its own time; under a
    // loaded machine a feed that reads at once sees it trickle in. Give it a moment to be
    // waiting on the socket, so the count below measures the feed's reads, not the sender.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (heard.size() < kBurst && std::chrono::steady_clock::now() < deadline)
        io.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(heard.size(), static_cast<std::size_t>(kBurst));
    // libpq takes some 16 KB per read: one turn per read would be some 16 turns, each
    // waiting behind the core's other work (under load, behind a whole commit).
    EXPECT_LE(calls, 10u) << "heard in a few turns, not one per read";
    feed.stop();
    io.run_for(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace narvelo::relay::test
