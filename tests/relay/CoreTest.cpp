/*
 * Drives RelayCore through test doubles. RecordingOutlet captures every frame the core sends,
 * FailingStorage wraps a real storage to throw on chosen ops and count calls, and HeldWork queues
 * storage jobs until a test runs them by index. The CoreTest fixture builds a core over a SQLite
 * file in a temporary folder with a fixed clock; send() hands a frame to receive() and then
 * commit(), and received() does what the network front would by reporting written() for flagged
 * frames, which lets paged answers continue. Tests cover commit scheduling over writers and a
 * memory budget, hello paging, push outcomes, fan-out, catch-up between instances on one database,
 * validation, and attachment references.
 */
#include "TestSupport.h"

#include "core/RelayCore.h"
#include "core/SqliteStorage.h"
#include "core/WireJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <set>

namespace narvelo::relay::test {
namespace {

// Keeps each frame's text and notifyWritten flag in order, counts readNext calls (each one is the
// core asking for the next client message), and records a drop.
class RecordingOutlet final : public Outlet {
public:
    struct Sent {
        std::string text;
        bool notifyWritten = false;
    };
    void send(Frame frame) override { sent.push_back({*frame.text, frame.notifyWritten}); }
    void readNext() override { ++readRequests; }
    void drop() override { dropped = true; }

    std::vector<Sent> sent;
    int readRequests = 0;
    bool dropped = false;
};

// Refuses every push that carries an op with the id "unwritable", like a storage whose
// disk fails for that one write; everything else reaches the real database.
class FailingStorage final : public Storage {
public:
    // Holds a reference to the wrapped storage, which must outlive this object; every call other
    // than the two counted ones is passed straight through.
    explicit FailingStorage(Storage& inner)
        : m_inner(inner)
    {
    }
    void touchDevice(const std::string& u, const std::string& d, std::int64_t now) override
    {
        m_inner.touchDevice(u, d, now);
    }
    std::int64_t latestRev(const std::string& u) override { return m_inner.latestRev(u); }
    RecordPage readRecords(const std::string& u, std::int64_t a, std::int64_t b, std::size_t n, std::size_t bytes) override
    {
        return m_inner.readRecords(u, a, b, n, bytes);
    }
    std::vector<PushOutcome> applyPushes(std::span<const PushRequest> pushes, std::int64_t now) override
    {
        // Counted before the check, so calls that throw are counted too.
        ++calls;
        // The check covers the whole batch before anything is forwarded, so a throwing batch
        // writes nothing to the wrapped storage.
        for (const PushRequest& push : pushes)
            for (const RecordOp& op : push.ops)
                if (op.id == "unwritable")
                    throw StorageError("disk I/O error");
        return m_inner.applyPushes(pushes, now);
    }
    void replaceAttachRefs(const std::string& u, const std::string& d, const std::vector<std::string>& r,
                           std::int64_t now) override
    {
        m_inner.replaceAttachRefs(u, d, r, now);
    }
    std::vector<std::string> attachRefs(const std::string& u, const std::string& d) override
    {
        return m_inner.attachRefs(u, d);
    }

    std::vector<RecordPage> readChanges(std::span<const ChangeRange> ranges, std::size_t n, std::size_t bytes) override
    {
        // CatchUpReadsTheNewsOfManySpacesTogether asserts on this count.
        ++changeReads;
        return m_inner.readChanges(ranges, n, bytes);
    }

    int calls = 0;
    int changeReads = 0;

private:
    Storage& m_inner;
};

// Writes that wait until the test lets them run, as they wait on storage threads.
class HeldWork final : public StorageWork {
public:
    // run only queues the job with its completion callback; nothing touches storage until finish
    // is called. commitSlots tells the core how many writers it may keep busy at once.
    HeldWork(Storage& storage, std::size_t slots)
        : m_storage(storage)
        , m_slots(slots)
    {
    }
    void run(std::function<void(Storage&)> job, std::function<void()> done) override
    {
        jobs.push_back({std::move(job), std::move(done)});
    }
    std::size_t commitSlots() const override { return m_slots; }

    // Takes the job out and erases it before running it, because the completion callback can make
    // the core queue new jobs, and that push_back must not land inside a vector the test is still
    // indexing.
    void finish(std::size_t index)
    {
        auto job = std::move(jobs.at(index));
        jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(index));
        job.first(m_storage);
        job.second();
    }
    // Always finishes the front job, so jobs queued by earlier completions are run too, in order.
    void finishAll()
    {
        while (!jobs.empty())
            finish(0);
    }

    // Pairs of storage job and completion callback, in the order the core queued them; tests pick
    // jobs by index.
    std::vector<std::pair<std::function<void(Storage&)>, std::function<void()>>> jobs;

private:
    Storage& m_storage;
    std::size_t m_slots;
};

class CoreTest : public ::testing::Test {
protected:
    // taken counts the outlet's frames already handed out by received(), so each call returns only
    // newer ones.
    struct Client {
        RecordingOutlet outlet;
        RelayCore::ConnectionId id = 0;
        std::size_t taken = 0;
    };

    CoreTest() { makeCore(); }

    // When no clock is given, the core reads m_clockMs through this, at the time of each call.
    // Clients are cleared because their connection ids belong to the core being replaced. A
    // storage passed as use must outlive the core.
    void makeCore(CoreOptions options = pageOptions(3), Storage* use = nullptr)
    {
        if (!options.clock)
            options.clock = [this] { return m_clockMs; };
        clients.clear();
        core = std::make_unique<RelayCore>(use ? *use : *storage, std::move(options));
    }

    static CoreOptions pageOptions(std::size_t records)
    {
        CoreOptions options;
        options.pageRecords = records;
        return options;
    }

    Client& connect(const Credentials& credentials, const std::string& device)
    {
        // A deque, so the references returned for earlier clients stay valid as more are added.
        Client& client = clients.emplace_back();
        client.id = core->open({credentials.userId, device}, client.outlet);
        return client;
    }

    void send(Client& client, const std::string& text)
    {
        // commit right after receive, so a push is written and answered before send returns.
        core->receive(client.id, text);
        core->commit();
    }

    // The messages sent to the client since the last call, written at once as the network
    // front would (which lets a paged answer continue).
    std::vector<json::object> received(Client& client)
    {
        std::vector<json::object> messages;
        while (client.taken < client.outlet.sent.size()) {
            const RecordingOutlet::Sent sent = client.outlet.sent[client.taken++];
            messages.push_back(parseObject(sent.text));
            // Reporting written can make the core send the next page into outlet.sent at once; the
            // loop re-reads the size each turn, so those pages are collected in the same call.
            if (sent.notifyWritten)
                core->written(client.id);
        }
        return messages;
    }

    json::object receivedOne(Client& client)
    {
        std::vector<json::object> messages = received(client);
        EXPECT_EQ(messages.size(), 1u);
        // An empty object after the count mismatch has already been reported, so a following .at()
        // fails the test instead of reading a missing element.
        return messages.empty() ? json::object{} : messages.front();
    }

    // Pushes `count` new sections in one push: revisions 1..count on an empty space.
    void seed(Client& writer, int count, std::int64_t stamp = 1000)
    {
        json::array ops;
        for (int i = 0; i < count; ++i)
            ops.push_back(makeOp("s" + std::to_string(i), stamp + i, "writer"));
        send(writer, pushText("seed", ops));
        const json::object result = receivedOne(writer);
        // ASSERT in a helper returns only from the helper; the calling test goes on after a failed
        // seed.
        ASSERT_EQ(result.at("type"), "pushResult");
        ASSERT_EQ(result.at("accepted").as_array().size(), static_cast<std::size_t>(count));
    }

    // Every page of one hello answer.
    std::vector<json::object> hello(Client& client, std::int64_t since)
    {
        send(client, helloText(since));
        return received(client);
    }

    // A full hello from 0 that returns the last page's latestRev, or -1 if no page came. Saying
    // hello also subscribes the client to changes.
    std::int64_t latestRev(Client& client)
    {
        const std::vector<json::object> pages = hello(client, 0);
        return pages.empty() ? -1 : pages.back().at("latestRev").as_int64();
    }

    TempDir dir;
    // Declared after dir, so the database file is closed before the folder is removed.
    std::unique_ptr<SqliteStorage> storage = std::make_unique<SqliteStorage>(dir / "relay.sqlite");
    std::unique_ptr<RelayCore> core;
    std::deque<Client> clients;
    // Milliseconds the injected clock returns; no test here advances it.
    std::int64_t m_clockMs = 1'700'000'000'000;
    Credentials alice = makeCredentials("alice");
    Credentials bob = makeCredentials("bob");
};

// ---- writes away from the core ------------------------------------------------------

// Large pushes in four spaces while four writers are free: one writer stays for the small
// push of a fifth space, which is answered while they are still being written. In one
// space a push waits for the one before it even with a writer free, and a hello waits for
// the running commit, so every device hears each revision once and in order.
TEST_F(CoreTest, LargePushesLeaveAWriterFreeAndOneSpaceCommitsInOrder)
{
    // Four writers, each job held until the test finishes it.
    HeldWork work(*storage, 4);
    clients.clear();
    // Built by hand because makeCore takes no StorageWork.
    core = std::make_unique<RelayCore>(*storage, pageOptions(3), &work);
    std::vector<Client*> large;
    for (int i = 0; i < 4; ++i)
        large.push_back(&connect(makeCredentials("large-" + std::to_string(i)), "mac"));
    Client& first = connect(alice, "first");
    Client& second = connect(alice, "second");
    Client& listener = connect(alice, "listener");
    // Each open queued one storage job for the device's sign-in.
    work.finishAll();  // the devices' sign-ins
    hello(listener, 0);

    json::object part1 = makeOp("big-1", 1, "mac");
    json::object part2 = makeOp("big-2", 1, "mac");
    // Each push carries two 1,000,000-character ciphertexts.
    part1["ciphertext"] = part2["ciphertext"] = std::string(1'000'000, 'A');
    for (Client* client : large)
        send(*client, pushText("big", json::array{part1, part2}));
    // Four large pushes with four writers: three run, and the fourth waits so that one writer
    // stays free.
    EXPECT_EQ(core->commitsRunning(), 3u) << "a writer stays free for small pushes";
    EXPECT_EQ(core->pendingPushes(), 1u);

    send(first, pushText("one", json::array{makeOp("a", 1, "first")}));
    // The small push takes the writer that was kept free.
    EXPECT_EQ(core->commitsRunning(), 4u);
    // Two large pushes written: the waiting one takes one writer, and one is left free.
    for (int i = 0; i < 2; ++i) {
        // After the first large push is answered, the waiting one starts; after the second, three
        // commits run and one writer is free again.
        work.finish(0);
        EXPECT_EQ(receivedOne(*large[static_cast<std::size_t>(i)]).at("accepted").as_array().size(), 2u);
    }
    EXPECT_EQ(core->commitsRunning(), 3u);
    EXPECT_EQ(core->pendingPushes(), 0u);
    send(second, pushText("two", json::array{makeOp("b", 1, "second")}));
    // Same space as the running small push, so it waits even though a writer is free.
    EXPECT_EQ(core->pendingPushes(), 1u) << "the space's second push waits for its first, though a writer is free";
    EXPECT_EQ(core->commitsRunning(), 3u);
    Client& late = connect(alice, "late");
    // The sign-in was queued last, so it is finished on its own without running any commit.
    work.finish(work.jobs.size() - 1);  // the late device's sign-in
    send(late, helloText(0));
    EXPECT_TRUE(received(late).empty()) << "the hello waits for the space's running commit";

    // The queue now holds the third large push, the small push and the fourth large push, so index
    // 1 is the small push.
    work.finish(1);  // the small push (after the third large one, before the fourth)
    EXPECT_EQ(receivedOne(first).at("accepted").as_array().size(), 1u);
    const json::object heard = receivedOne(listener);
    EXPECT_EQ(heard.at("type"), "changed");
    EXPECT_EQ(revisionsOf(heard), std::vector<std::int64_t>{1});
    // The hello waiting on that commit is answered once it lands, already including revision 1.
    EXPECT_EQ(received(late).back().at("latestRev").as_int64(), 1);

    // Runs the remaining large pushes and then the space's second push, which was queued behind
    // the first.
    work.finishAll();
    EXPECT_EQ(receivedOne(second).at("accepted").as_array().size(), 1u);
    EXPECT_EQ(revisionsOf(receivedOne(listener)), std::vector<std::int64_t>{2});
    // The late device hears only revision 2 as a change, since its hello answer already covered
    // revision 1.
    EXPECT_EQ(revisionsOf(receivedOne(late)), std::vector<std::int64_t>{2});
    for (std::size_t i = 2; i < large.size(); ++i)
        EXPECT_EQ(receivedOne(*large[i]).at("accepted").as_array().size(), 2u);
    EXPECT_EQ(core->commitsRunning(), 0u);
}

// The storage's copies of large pushes count in the memory budget: a large push whose
// copies do not fit waits for the running one, though writers are free, and goes once it
// is answered; a large push with nothing running goes whatever the budget says.
TEST_F(CoreTest, LargePushesWhoseStoringCopiesDoNotFitTheBudgetWaitTheirTurn)
{
    HeldWork work(*storage, 4);
    // A running push holds 2,000,000 bytes here (the size of its two ciphertexts), so a second
    // push would bring the total to 4,000,000, over 3,000,000.
    MemoryBudget budget(3'000'000);
    CoreOptions options = pageOptions(3);
    options.budget = &budget;
    options.storeCopies = 1;
    clients.clear();
    core = std::make_unique<RelayCore>(*storage, options, &work);
    Client& one = connect(makeCredentials("large-1"), "mac");
    Client& two = connect(makeCredentials("large-2"), "mac");
    work.finishAll();  // the sign-ins

    json::object part1 = makeOp("big-1", 1, "mac");
    json::object part2 = makeOp("big-2", 1, "mac");
    part1["ciphertext"] = part2["ciphertext"] = std::string(1'000'000, 'A');
    send(one, pushText("big", json::array{part1, part2}));
    send(two, pushText("big", json::array{part1, part2}));
    // Two of the four writers are free, but the budget holds the second push back.
    EXPECT_EQ(core->commitsRunning(), 1u) << "the second push's copies do not fit beside the first's";
    EXPECT_EQ(core->pendingPushes(), 1u);
    EXPECT_EQ(budget.used(), 2'000'000u);

    // Answering the first push gives its bytes back, and the waiting push then starts.
    work.finish(0);
    EXPECT_EQ(receivedOne(one).at("accepted").as_array().size(), 2u);
    EXPECT_EQ(core->commitsRunning(), 1u);
    EXPECT_EQ(core->pendingPushes(), 0u);
    work.finish(0);
    EXPECT_EQ(receivedOne(two).at("accepted").as_array().size(), 2u);
    EXPECT_EQ(budget.used(), 0u) << "given back once answered";

    // A budget smaller than one push's 2,000,000-byte charge.
    MemoryBudget spent(1'000'000);
    options.budget = &spent;
    core = std::make_unique<RelayCore>(*storage, options, &work);
    clients.clear();
    Client& alone = connect(makeCredentials("large-3"), "mac");
    work.finishAll();
    send(alone, pushText("big", json::array{part1, part2}));
    // Nothing else is running, so the push starts although it does not fit.
    EXPECT_EQ(core->commitsRunning(), 1u) << "with nothing running, a push never waits for the budget";
    work.finishAll();
    EXPECT_EQ(receivedOne(alone).at("accepted").as_array().size(), 2u);
    // The whole charge is returned once the push is answered.
    EXPECT_EQ(spent.used(), 0u);
}

// ---- hello and paging -------------------------------------------------------------

TEST_F(CoreTest, HelloOnAnEmptySpaceAnswersOneEmptyLastPage)
{
    Client& client = connect(alice, "mac-1");
    const std::vector<json::object> pages = hello(client, 0);
    ASSERT_EQ(pages.size(), 1u);
    // Even an empty space answers with one records page carrying latestRev 0 and hasMore false.
    EXPECT_EQ(pages[0], parseObject(R"({"v":1,"type":"records","records":[],"latestRev":0,"hasMore":false})"));
    EXPECT_EQ(client.outlet.readRequests, 2);  // after open, after the answer
}

TEST_F(CoreTest, HelloPagesEveryRecordAfterSince)
{
    Client& writer = connect(alice, "writer");
    // Revisions 1 to 8, paged three at a time by the fixture's default options.
    seed(writer, 8);

    struct Case {
        std::int64_t since;
        std::vector<std::int64_t> revisions;
        std::size_t pages;
    };
    // With 8 revisions and pages of 3, reading from 0 takes pages of 3, 3 and 2; reading from 5 or
    // more fits in one page, and reading from 8 or beyond yields one empty page.
    const Case cases[] = {
        {0, {1, 2, 3, 4, 5, 6, 7, 8}, 3},
        {-5, {1, 2, 3, 4, 5, 6, 7, 8}, 3},  // below zero reads as zero
        {5, {6, 7, 8}, 1},
        {6, {7, 8}, 1},
        {8, {}, 1},
        {20, {}, 1},  // ahead of the relay: the answer says where the relay stands
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("since " + std::to_string(c.since));
        // A fresh connection for each case, so one case's hello does not affect the next.
        Client& reader = connect(alice, "reader");
        const std::vector<json::object> pages = hello(reader, c.since);
        ASSERT_EQ(pages.size(), c.pages);
        std::vector<std::int64_t> revisions;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(pages[i].at("type"), "records");
            // Every page reports where the relay stands, even when since lies ahead of it.
            EXPECT_EQ(pages[i].at("latestRev").as_int64(), 8);
            // hasMore is true on every page but the last.
            EXPECT_EQ(pages[i].at("hasMore").as_bool(), i + 1 < pages.size());
            EXPECT_LE(pages[i].at("records").as_array().size(), 3u);
            for (std::int64_t rev : revisionsOf(pages[i]))
                revisions.push_back(rev);
        }
        EXPECT_EQ(revisions, c.revisions);
    }
}

TEST_F(CoreTest, NextPageWaitsUntilThePreviousOneWasWritten)
{
    Client& writer = connect(alice, "writer");
    // Seven records at three per page take pages of 3, 3 and 1.
    seed(writer, 7);
    Client& reader = connect(alice, "reader");
    send(reader, helloText(0));

    ASSERT_EQ(reader.outlet.sent.size(), 1u);
    // Only a frame that ends a page which is not the last asks to be told when it is written.
    EXPECT_TRUE(reader.outlet.sent[0].notifyWritten);
    EXPECT_EQ(reader.outlet.readRequests, 1) << "no next message before the answer is complete";

    // Each written() releases exactly one further page.
    core->written(reader.id);
    ASSERT_EQ(reader.outlet.sent.size(), 2u);
    core->written(reader.id);
    ASSERT_EQ(reader.outlet.sent.size(), 3u);
    // The last page is not flagged, and only after it does the core ask for the next message.
    EXPECT_FALSE(reader.outlet.sent[2].notifyWritten);
    EXPECT_EQ(reader.outlet.readRequests, 2);

    core->written(reader.id);  // a stray notification after the answer changes nothing
    EXPECT_EQ(reader.outlet.sent.size(), 3u);
}

TEST_F(CoreTest, PagesAlsoCloseAtTheirByteLimit)
{
    // With 200 records per page, only the 1000-byte limit can close a page.
    CoreOptions options = pageOptions(200);
    options.pageBytes = 1000;
    makeCore(options);
    Client& writer = connect(alice, "writer");
    json::array ops;
    const std::string bigCiphertext(400, 'A');  // 300 bytes of Base64
    for (int i = 0; i < 5; ++i) {
        json::object op = makeOp("s" + std::to_string(i), 10 + i, "writer");
        op["ciphertext"] = bigCiphertext;
        ops.push_back(op);
    }
    send(writer, pushText("p", ops));
    received(writer);

    Client& reader = connect(alice, "reader");
    const std::vector<json::object> pages = hello(reader, 0);
    std::vector<std::int64_t> revisions;
    for (const json::object& page : pages) {
        // A page always holds at least one record, and no more than two of these records fit in
        // 1000 bytes, so five records take at least three pages.
        EXPECT_GE(page.at("records").as_array().size(), 1u);
        EXPECT_LE(page.at("records").as_array().size(), 2u);
        for (std::int64_t rev : revisionsOf(page))
            revisions.push_back(rev);
    }
    EXPECT_GE(pages.size(), 3u);
    EXPECT_EQ(revisions, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

TEST_F(CoreTest, ChangesDuringAPagedAnswerFollowItsLastPage)
{
    Client& writer = connect(alice, "writer");
    // s0 to s6 get revisions 1 to 7, so s4 sits at revision 5.
    seed(writer, 7);
    Client& reader = connect(alice, "reader");
    send(reader, helloText(0));
    ASSERT_EQ(reader.outlet.sent.size(), 1u);  // page 1 (revs 1-3) is on its way

    // s4 (rev 5, not yet sent) is superseded while the answer is paged.
    send(writer, pushText("p2", json::array{makeOp("s4", 5000, "writer")}));
    // The newer stamp moves s4 to revision 8.
    EXPECT_EQ(receivedOne(writer).at("accepted").as_array()[0].at("rev").as_int64(), 8);
    EXPECT_EQ(reader.outlet.sent.size(), 1u) << "the change waits for the end of the answer";

    const std::vector<json::object> messages = received(reader);
    ASSERT_GE(messages.size(), 2u);
    const json::object& changed = messages.back();
    std::set<std::string> ids;
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        EXPECT_EQ(messages[i].at("type"), "records");
        // All pages report the snapshot taken at the hello, revision 7, not the 8 reached
        // meanwhile.
        EXPECT_EQ(messages[i].at("latestRev").as_int64(), 7);
        for (const json::value& record : messages[i].at("records").as_array())
            ids.insert(std::string(record.at("id").as_string()));
    }
    // s4 no longer sits at revision 5, so no page sent after the push includes it.
    EXPECT_EQ(ids.count("s4"), 0u) << "s4 moved past the answer's snapshot";
    EXPECT_EQ(changed.at("type"), "changed");
    EXPECT_EQ(changed.at("prevRev").as_int64(), 7) << "continues exactly where the answer ends";
    EXPECT_EQ(revisionsOf(changed), (std::vector<std::int64_t>{8}));
    EXPECT_EQ(changed.at("records").as_array()[0].at("id"), "s4");
}

TEST_F(CoreTest, HeldChangesBeyondTheLimitDropTheConnection)
{
    // One record per page, and at most 100 bytes may be held for a connection whose answer is
    // still being paged.
    CoreOptions options = pageOptions(1);
    options.heldBytes = 100;
    makeCore(options);
    Client& writer = connect(alice, "writer");
    seed(writer, 3);
    Client& reader = connect(alice, "reader");
    // The first page is never reported as written, so the answer stalls and changes pile up behind
    // it.
    send(reader, helloText(0));  // the reader never writes its first page out

    send(writer, pushText("p", json::array{makeOp("s9", 9000, "writer")}));
    // The held change is over 100 bytes, so the connection is dropped.
    EXPECT_TRUE(reader.outlet.dropped);
    send(writer, pushText("p", json::array{makeOp("s9", 9001, "writer")}));
    EXPECT_EQ(reader.outlet.sent.size(), 1u) << "nothing more goes to a dropped connection";
}

// ---- push -------------------------------------------------------------------------

TEST_F(CoreTest, PushAcceptsNewerStampsRepeatsTheSameVersionAndRejectsTheRest)
{
    // A newer stamp wins for any device. The same stamp from the same device is a repeat, answered
    // with the stored revision and creating no change. The same stamp from another device, or an
    // older stamp, is rejected with the stored record.
    enum class Expect { Accepted, Repeated, Rejected };
    struct Case {
        const char* name;
        std::int64_t stamp;
        const char* device;
        Expect expect;
    };
    // The relay holds "x" stamped 100 by device "mac-a" at revision 1.
    const Case cases[] = {
        {"newer, same device", 101, "mac-a", Expect::Accepted},
        {"newer, other device", 101, "mac-b", Expect::Accepted},
        {"same stamp, same device", 100, "mac-a", Expect::Repeated},
        {"same stamp, other device", 100, "mac-b", Expect::Rejected},
        {"older, same device", 99, "mac-a", Expect::Rejected},
        {"older, other device", 99, "mac-b", Expect::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses its own space, named after the case, so the stored record always starts
        // at revision 1.
        const Credentials space = makeCredentials(c.name);
        Client& pusher = connect(space, c.device);
        Client& listener = connect(space, "listener");
        hello(listener, 0);
        send(pusher, pushText("first", json::array{makeOp("x", 100, "mac-a", "a0")}));
        // Clears the first push's answer and the listener's change, so only the second push's
        // effects are checked.
        received(pusher);
        received(listener);

        json::object op = makeOp("x", c.stamp, c.device, "b0");
        op["nonce"] = "CwoJCAcGBQQDAgEA";  // a re-sealed version carries a new nonce
        send(pusher, pushText("second", json::array{op}));
        const json::object result = receivedOne(pusher);
        EXPECT_EQ(result.at("pushId"), "second");
        const json::array& accepted = result.at("accepted").as_array();
        const json::array& rejected = result.at("rejected").as_array();
        const std::vector<json::object> changes = received(listener);

        switch (c.expect) {
        case Expect::Accepted:
            ASSERT_EQ(accepted.size(), 1u);
            // An accepted op gets the next revision, 2, and carries its own stamp.
            EXPECT_EQ(accepted[0], (json::object{{"id", "x"}, {"rev", 2}, {"updatedAt", c.stamp}}));
            EXPECT_TRUE(rejected.empty());
            ASSERT_EQ(changes.size(), 1u);
            EXPECT_EQ(changes[0].at("prevRev").as_int64(), 1);
            EXPECT_EQ(changes[0].at("records").as_array()[0].at("orderKey"), "b0");
            EXPECT_EQ(latestRev(listener), 2);
            break;
        case Expect::Repeated:
            ASSERT_EQ(accepted.size(), 1u);
            // The repeat is answered with the stored revision 1 and stamp 100, not with the new
            // op's details.
            EXPECT_EQ(accepted[0], (json::object{{"id", "x"}, {"rev", 1}, {"updatedAt", 100}}));
            EXPECT_TRUE(rejected.empty());
            EXPECT_TRUE(changes.empty()) << "a repeat is not news";
            EXPECT_EQ(latestRev(listener), 1);
            break;
        case Expect::Rejected:
            EXPECT_TRUE(accepted.empty());
            ASSERT_EQ(rejected.size(), 1u);
            // A rejection returns the whole stored record as it was first pushed.
            EXPECT_EQ(rejected[0], parseObject(R"({"id":"x","rev":1,"updatedAt":100,"orderKey":"a0","deleted":0,
                "deviceId":"mac-a","nonce":"AAECAwQFBgcICQoL","ciphertext":"c2VjdGlvbiBib2R5IGFuZCB0YWc="})"));
            EXPECT_TRUE(changes.empty());
            EXPECT_EQ(latestRev(listener), 1);
            break;
        }
        // The stored version is still the one the outcome implies.
        const json::object stored = hello(listener, 0).back().at("records").as_array()[0].as_object();
        EXPECT_EQ(stored.at("orderKey"), c.expect == Expect::Accepted ? "b0" : "a0");
    }
}

TEST_F(CoreTest, RecordsComeBackByteForByte)
{
    Client& writer = connect(alice, "writer");
    Client& listener = connect(alice, "listener");
    hello(listener, 0);

    // Text fields that a careless encoder would rewrite: quotes, backslashes, "/",
    // characters outside ASCII and outside the basic plane, and a JSON-escaped form.
    const std::string id = "sec-\"é\\/日本";
    const std::string orderKey = "Zz\"\\?🙂" + std::string(3, 'q');
    // Text fields that include quotes, backslashes, slashes, non-ASCII characters and a character
    // beyond the basic plane, to catch any re-encoding on the way through.
    json::object op = makeOp(id, 42, "mac-\\\"x", orderKey, 1);
    send(writer, pushText("p", json::array{op}));
    EXPECT_EQ(textOf(receivedOne(writer).at("accepted").as_array()[0].at("id")), id);

    json::object expected = op;
    // What comes back is the op exactly as pushed, plus the revision the relay assigned.
    expected["rev"] = 1;
    const json::object changed = receivedOne(listener);
    EXPECT_EQ(changed.at("records").as_array()[0], expected);
    Client& reader = connect(alice, "reader");
    // The same bytes come back through a hello answer as through the change message.
    EXPECT_EQ(hello(reader, 0).at(0).at("records").as_array()[0], expected);
}

TEST_F(CoreTest, SameIdTwiceInOnePushKeepsTheLaterVersion)
{
    Client& writer = connect(alice, "writer");
    // Stamps 10, 20 and 15 on one id: 10 is stored as revision 1, 20 supersedes it as revision 2,
    // and 15 then loses to 20.
    send(writer, pushText("p", json::array{makeOp("x", 10, "writer", "a"), makeOp("x", 20, "writer", "b"),
                                           makeOp("x", 15, "writer", "c")}));
    const json::object result = receivedOne(writer);
    EXPECT_EQ(result.at("accepted").as_array().size(), 2u);
    ASSERT_EQ(result.at("rejected").as_array().size(), 1u);
    // The rejection carries the version that beat it, "b".
    EXPECT_EQ(result.at("rejected").as_array()[0].at("orderKey"), "b");
    const std::vector<json::object> pages = hello(writer, 0);
    ASSERT_EQ(pages.at(0).at("records").as_array().size(), 1u);
    EXPECT_EQ(pages[0].at("records").as_array()[0].at("rev").as_int64(), 2);
    // Only one record remains, at revision 2, which is also the latest.
    EXPECT_EQ(pages[0].at("latestRev").as_int64(), 2);
}

TEST_F(CoreTest, PushIdIsEchoedExactly)
{
    // Holds a control byte, a line break, a quote, a backslash and a non-ASCII character.
    const std::string pushId = "p\x01\n\"\\\u00e9";
    Client& writer = connect(alice, "writer");
    send(writer, pushText(pushId, json::array{makeOp("x", 1, "writer")}));
    EXPECT_EQ(textOf(receivedOne(writer).at("pushId")), pushId);
    // An empty object is an invalid op, and the error still echoes the pushId.
    send(writer, pushText(pushId, json::array{json::object{}}));
    EXPECT_EQ(textOf(receivedOne(writer).at("pushId")), pushId);
}

TEST_F(CoreTest, EmptyPushIsAnsweredAtOnce)
{
    Client& writer = connect(alice, "writer");
    // Only receive, without commit: a push with no ops is answered without waiting for any write.
    core->receive(writer.id, pushText("nothing", {}));
    EXPECT_EQ(core->pendingPushes(), 0u);
    EXPECT_EQ(receivedOne(writer), parseObject(R"({"v":1,"type":"pushResult","pushId":"nothing","accepted":[],"rejected":[]})"));
    // One read request after open, one after the answer.
    EXPECT_EQ(writer.outlet.readRequests, 2);
}

// ---- fan-out ----------------------------------------------------------------------

TEST_F(CoreTest, ChangedGoesOnlyToTheSpacesOtherSubscribedConnections)
{
    Client& a = connect(alice, "mac-a");
    Client& b = connect(alice, "mac-b");
    Client& c = connect(alice, "mac-c");
    // Never says hello, so it is never subscribed.
    Client& silent = connect(alice, "mac-silent");  // never says hello
    Client& stranger = connect(bob, "mac-bob");
    for (Client* client : {&b, &c, &stranger})
        hello(*client, 0);

    // a has not said hello either, so only b and c hear the change.
    send(a, pushText("p1", json::array{makeOp("s1", 10, "mac-a"), makeOp("s2", 11, "mac-a")}));
    EXPECT_EQ(receivedOne(a).at("type"), "pushResult");
    for (Client* client : {&b, &c}) {
        const json::object changed = receivedOne(*client);
        EXPECT_EQ(changed.at("type"), "changed");
        // prevRev is the revision the change continues from: 0 on an empty space.
        EXPECT_EQ(changed.at("prevRev").as_int64(), 0);
        EXPECT_EQ(revisionsOf(changed), (std::vector<std::int64_t>{1, 2}));
    }
    EXPECT_TRUE(received(silent).empty());
    EXPECT_TRUE(received(stranger).empty());

    send(b, pushText("p2", json::array{makeOp("s3", 12, "mac-b")}));
    received(b);
    EXPECT_TRUE(received(a).empty()) << "a has not said hello";
    const json::object changed = receivedOne(c);
    // This continues c's stream from revision 2.
    EXPECT_EQ(changed.at("prevRev").as_int64(), 2);
    EXPECT_EQ(revisionsOf(changed), (std::vector<std::int64_t>{3}));

    // Nothing new, nothing sent: a repeat and a refused op.
    send(b, pushText("p3", json::array{makeOp("s3", 12, "mac-b"), makeOp("s1", 5, "mac-b")}));
    received(b);
    EXPECT_TRUE(received(c).empty());
}

TEST_F(CoreTest, ChangesOfAnotherInstanceReachEverySubscribedConnection)
{
    // Another relay instance on a shared storage stored revisions 1 and 2; the storage
    // hands them over here. Nobody here pushed them, so every subscribed device gets them.
    Client& a = connect(alice, "mac-a");
    Client& b = connect(alice, "mac-b");
    Client& silent = connect(alice, "mac-silent");
    Client& stranger = connect(bob, "mac-bob");
    for (Client* client : {&a, &b, &stranger})
        hello(*client, 0);

    const StoredRecord first{"s1", 1, 10, "a0", 0, "elsewhere", "AAECAwQFBgcICQoL", "AAECAwQFBgcICQoLDA0ODw=="};
    StoredRecord second = first;
    second.id = "s2";
    second.rev = 2;
    // publish takes the space, the revision the records continue from, and the records themselves.
    core->publish(alice.userId, 0, {first, second});
    for (Client* client : {&a, &b}) {
        const json::object changed = receivedOne(*client);
        EXPECT_EQ(changed.at("type"), "changed");
        EXPECT_EQ(changed.at("prevRev").as_int64(), 0);
        EXPECT_EQ(revisionsOf(changed), (std::vector<std::int64_t>{1, 2}));
        // The record keeps the device of the instance that wrote it.
        EXPECT_EQ(changed.at("records").as_array()[0].at("deviceId"), "elsewhere");
    }
    EXPECT_TRUE(received(silent).empty()) << "has not said hello";
    EXPECT_TRUE(received(stranger).empty()) << "another space";

    // An empty list sends nothing, even to subscribed connections.
    core->publish(alice.userId, 2, {});
    EXPECT_TRUE(received(a).empty()) << "no records, no message";
}

TEST_F(CoreTest, TwoInstancesOnOneStoragePassEachRevisionOnOnceAndInOrder)
{
    // A second instance: its own core and its own connection to the same database.
    SqliteStorage otherStorage(dir / "relay.sqlite");
    // Built without StorageWork, so its receive and commit run at once.
    RelayCore other(otherStorage, pageOptions(3));
    RecordingOutlet b1, b2;
    const RelayCore::ConnectionId b1Id = other.open({alice.userId, "mac-b1"}, b1);
    const RelayCore::ConnectionId b2Id = other.open({alice.userId, "mac-b2"}, b2);
    for (RelayCore::ConnectionId id : {b1Id, b2Id})
        other.receive(id, helloText(0));
    // Drops the hello answers so only later messages are examined.
    b1.sent.clear();
    b2.sent.clear();
    // Takes and clears everything sent to the outlet, keeping only change messages as pairs of
    // prevRev and revisions.
    auto changes = [](RecordingOutlet& outlet) {
        std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> seen;
        for (const auto& sent : std::exchange(outlet.sent, {})) {
            const json::object message = parseObject(sent.text);
            if (message.at("type") == "changed")
                seen.emplace_back(message.at("prevRev").as_int64(), revisionsOf(message));
        }
        return seen;
    };
    using Changes = std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>>;

    Client& a = connect(alice, "mac-a");
    hello(a, 0);
    Client& writer = connect(alice, "writer");
    seed(writer, 2);  // revisions 1 and 2, on this instance; the other has not heard yet
    // The seed reaches a as a change, since a is subscribed on this instance.
    EXPECT_EQ(receivedOne(a).at("type"), "changed");

    // A push on the other instance lands after them: its devices get the two missed
    // revisions first, then the push, each once.
    other.receive(b1Id, pushText("p", json::array{makeOp("s9", 5000, "mac-b1")}));
    other.commit();
    // The other instance passes on what it missed before its own commit, continuing from 0, then
    // its push as revision 3.
    EXPECT_EQ(changes(b2), (Changes{{0, {1, 2}}, {2, {3}}}));
    EXPECT_EQ(changes(b1), (Changes{{0, {1, 2}}})) << "its own push comes back as the push result only";
    other.catchUp(alice.userId, 3);  // the news of its own commit, late
    // Both revisions are already passed on, so neither call sends anything.
    other.catchUp(alice.userId, 2);  // and of the first two
    EXPECT_TRUE(b2.sent.empty()) << "nothing twice";

    // This instance hears of revision 3: read from its last revision passed on.
    core->catchUp(alice.userId, 3);
    // The repeated notification and catchUpAll add nothing, so a gets revision 3 once, continuing
    // from 2.
    core->catchUp(alice.userId, 3);
    core->catchUpAll();
    const json::object changed = receivedOne(a);
    EXPECT_EQ(changed.at("prevRev").as_int64(), 2);
    EXPECT_EQ(revisionsOf(changed), (std::vector<std::int64_t>{3}));

    // A notification that never came is made up for by the next one for the space.
    send(writer, pushText("q", json::array{makeOp("s0", 6000, "writer")}));  // revision 4
    send(writer, pushText("r", json::array{makeOp("s1", 6001, "writer")}));  // revision 5
    // The other instance was never told of revision 4; hearing of 5, it reads everything after the
    // 3 it last passed on.
    other.catchUp(alice.userId, 5);
    EXPECT_EQ(changes(b2), (Changes{{3, {4, 5}}}));
    // Nothing is newer than 5, so nothing is sent.
    other.catchUpAll();
    EXPECT_TRUE(b2.sent.empty());
}

// The news of many spaces at once (one wake-up of the change feed, under load hundreds of
// spaces) costs one read of the storage per page of the longest backlog, not one per
// space: one read per space kept a second instance seconds behind.
TEST_F(CoreTest, CatchUpReadsTheNewsOfManySpacesTogether)
{
    SqliteStorage otherStorage(dir / "relay.sqlite");
    // Used here only to count readChanges calls; no op is named "unwritable".
    FailingStorage counting(otherStorage);
    RelayCore other(counting, pageOptions(3));
    const Credentials bob = makeCredentials("bob");
    const Credentials carol = makeCredentials("carol");
    RecordingOutlet forAlice, forBob, forCarol;
    const std::pair<const Credentials*, RecordingOutlet*> listeners[] = {
        {&alice, &forAlice}, {&bob, &forBob}, {&carol, &forCarol}};
    for (auto [who, outlet] : listeners) {
        // Each listener says hello on the other instance so it is subscribed there.
        other.receive(other.open({who->userId, "listener"}, *outlet), helloText(0));
        outlet->sent.clear();
    }
    using Changes = std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>>;
    auto changes = [](RecordingOutlet& outlet) {
        Changes seen;
        for (const auto& sent : std::exchange(outlet.sent, {})) {
            const json::object message = parseObject(sent.text);
            if (message.at("type") == "changed")
                seen.emplace_back(message.at("prevRev").as_int64(), revisionsOf(message));
        }
        return seen;
    };

    seed(connect(alice, "writer"), 7);
    seed(connect(bob, "writer"), 1);
    seed(connect(carol, "writer"), 2);
    // Alice is named twice, at 5 and at 7; she gets everything up to 7.
    const std::vector<SpaceRevision> news{{alice.userId, 5}, {bob.userId, 1}, {carol.userId, 2}, {alice.userId, 7}};
    other.catchUp(news);
    // Seven revisions at three per page take three pages: 1-3, 4-6 and 7.
    EXPECT_EQ(changes(forAlice), (Changes{{0, {1, 2, 3}}, {3, {4, 5, 6}}, {6, {7}}})) << "pages of three";
    EXPECT_EQ(changes(forBob), (Changes{{0, {1}}}));
    EXPECT_EQ(changes(forCarol), (Changes{{0, {1, 2}}}));
    // Three reads, one per page of the longest backlog: bob's and carol's revisions come with the
    // first read.
    EXPECT_EQ(counting.changeReads, 3);
    other.catchUp(news);
    EXPECT_TRUE(forAlice.sent.empty() && forBob.sent.empty() && forCarol.sent.empty()) << "nothing twice";
    EXPECT_EQ(counting.changeReads, 3) << "news already passed on reads nothing";
}

TEST_F(CoreTest, PushesCommittedTogetherAreAnsweredInOrderWithContiguousRevisions)
{
    Client& a = connect(alice, "mac-a");
    Client& b = connect(alice, "mac-b");
    Client& listener = connect(alice, "listener");
    hello(listener, 0);

    // Two pushes received before one commit.
    core->receive(a.id, pushText("pa", json::array{makeOp("a1", 10, "mac-a")}));
    core->receive(b.id, pushText("pb", json::array{makeOp("b1", 10, "mac-b"), makeOp("b2", 11, "mac-b")}));
    EXPECT_EQ(core->pendingPushes(), 2u);
    EXPECT_TRUE(a.outlet.sent.empty()) << "nothing is acknowledged before it is on disk";
    // No further read is asked for until the push is answered.
    EXPECT_EQ(a.outlet.readRequests, 1);
    core->commit();

    EXPECT_EQ(receivedOne(a).at("accepted").as_array()[0].at("rev").as_int64(), 1);
    EXPECT_EQ(a.outlet.readRequests, 2);
    const json::object resultB = receivedOne(b);
    const json::array& acceptedB = resultB.at("accepted").as_array();
    // The second push's revisions follow straight on from the first's: a gets 1, and b gets 2 and
    // 3.
    EXPECT_EQ(acceptedB[0].at("rev").as_int64(), 2);
    EXPECT_EQ(acceptedB[1].at("rev").as_int64(), 3);
    const std::vector<json::object> changes = received(listener);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].at("prevRev").as_int64(), 0);
    EXPECT_EQ(revisionsOf(changes[0]), (std::vector<std::int64_t>{1}));
    // Two change messages in commit order, the second continuing from the first's last revision.
    EXPECT_EQ(changes[1].at("prevRev").as_int64(), 1);
    EXPECT_EQ(revisionsOf(changes[1]), (std::vector<std::int64_t>{2, 3}));
}

TEST_F(CoreTest, PushOfAConnectionThatClosedIsStillWritten)
{
    Client& a = connect(alice, "mac-a");
    core->receive(a.id, pushText("p", json::array{makeOp("s1", 10, "mac-a")}));
    // The connection closes before the commit that writes its push.
    core->close(a.id);
    core->commit();
    // Nothing is sent to the closed connection.
    EXPECT_TRUE(a.outlet.sent.empty());
    Client& b = connect(alice, "mac-b");
    EXPECT_EQ(latestRev(b), 1);
}

TEST_F(CoreTest, AStorageFailureFailsOnlyThePushItHits)
{
    FailingStorage failing(*storage);
    makeCore(pageOptions(3), &failing);
    Client& a = connect(alice, "mac-a");
    Client& b = connect(alice, "mac-b");
    Client& listener = connect(alice, "listener");
    hello(listener, 0);

    core->receive(a.id, pushText("good", json::array{makeOp("s1", 10, "mac-a")}));
    // The "unwritable" op makes FailingStorage throw.
    core->receive(b.id, pushText("bad", json::array{makeOp("unwritable", 10, "mac-b")}));
    core->commit();

    EXPECT_EQ(receivedOne(a).at("accepted").as_array()[0].at("rev").as_int64(), 1);
    // The error names the failed push by its pushId and carries a storage_error code.
    EXPECT_EQ(receivedOne(b), parseObject(R"({"v":1,"type":"error","code":"storage_error","pushId":"bad",
        "message":"サーバーで保存できませんでした"})"));
    EXPECT_EQ(b.outlet.readRequests, 2) << "the connection goes on after the failure";
    const json::object changed = receivedOne(listener);
    // The listener hears only the good push.
    EXPECT_EQ(revisionsOf(changed), (std::vector<std::int64_t>{1}));

    send(b, pushText("later", json::array{makeOp("s2", 11, "mac-b")}));
    EXPECT_EQ(receivedOne(b).at("accepted").as_array()[0].at("rev").as_int64(), 2)
        << "the failed push used up no revision";
}

// ---- versions and malformed input ---------------------------------------------------

TEST_F(CoreTest, OtherProtocolVersionsAreTold)
{
    // Versions 2, 0, -1, 1.5 and a value beyond int64 are all treated as another version. A
    // version that is not a number at all is bad_request in the next test.
    const char* frames[] = {
        R"({"v":2,"type":"hello","since":0})",
        R"({"v":0,"type":"hello","since":0})",
        R"({"v":-1,"type":"push"})",
        R"({"v":1.5,"type":"hello","since":0})",
        R"({"v":18446744073709551615,"type":"hello"})",
        R"({"v":2,"type":"Records"})",  // the version is looked at before the type
    };
    Client& client = connect(alice, "mac");
    for (const char* frame : frames) {
        SCOPED_TRACE(frame);
        send(client, frame);
        EXPECT_EQ(receivedOne(client),
                  parseObject(R"({"v":1,"type":"error","code":"unsupported_version","message":"アプリの更新が必要です"})"));
    }
}

TEST_F(CoreTest, MalformedFramesGetAnErrorAndTheConnectionGoesOn)
{
    struct Case {
        std::string frame;
        const char* code;
    };
    // Arrays nested 100 deep inside an otherwise valid hello, which is refused as bad_request.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // unknown_type is only for a well-formed message whose type string is not one the relay takes,
    // including a different letter case and "records", a type the relay itself sends. Everything
    // else, such as a push with a missing or 257-character pushId, is bad_request.
    const Case cases[] = {
        {"", "bad_request"},
        {"not json", "bad_request"},
        {"{", "bad_request"},
        {"[]", "bad_request"},
        {"\"hello\"", "bad_request"},
        {R"({"v":1,"type":"hello","since":0} trailing)", "bad_request"},
        {R"({"type":"hello","since":0})", "bad_request"},
        {R"({"v":"1","type":"hello","since":0})", "bad_request"},
        {R"({"v":null,"type":"hello","since":0})", "bad_request"},
        {R"({"v":1})", "bad_request"},
        {R"({"v":1,"type":5})", "bad_request"},
        {R"({"v":1,"type":"Hello","since":0})", "unknown_type"},
        {R"({"v":1,"type":"records"})", "unknown_type"},
        {R"({"v":1,"type":"hello"})", "bad_request"},
        {R"({"v":1,"type":"hello","since":"5"})", "bad_request"},
        {R"({"v":1,"type":"hello","since":1.5})", "bad_request"},
        {R"({"v":1,"type":"hello","since":18446744073709551615})", "bad_request"},
        {R"({"v":1,"type":"push","ops":[]})", "bad_request"},
        {R"({"v":1,"type":"push","pushId":7,"ops":[]})", "bad_request"},
        {R"({"v":1,"type":"push","pushId":"p"})", "bad_request"},
        {R"({"v":1,"type":"push","pushId":"p","ops":{}})", "bad_request"},
        {R"({"v":1,"type":"push","pushId":")" + std::string(257, 'p') + R"(","ops":[]})", "bad_request"},
        {R"({"v":1,"type":"attachRefs"})", "bad_request"},
        {R"({"v":1,"type":"attachRefs","refs":"0123"})", "bad_request"},
        {R"({"v":1,"type":"hello","since":0,"x":)" + deep + "}", "bad_request"},
    };
    Client& client = connect(alice, "mac");
    // Each error must be followed by exactly one new read request.
    int reads = client.outlet.readRequests;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame.substr(0, 80));
        send(client, c.frame);
        const json::object error = receivedOne(client);
        EXPECT_EQ(error.at("type"), "error");
        EXPECT_EQ(error.at("code"), c.code);
        EXPECT_FALSE(error.at("message").as_string().empty());
        // No error here echoes a pushId, even for a push, since none of these messages is accepted
        // as a push.
        EXPECT_FALSE(error.contains("pushId"));
        EXPECT_EQ(client.outlet.readRequests, ++reads);
    }
    EXPECT_EQ(hello(client, 0).at(0).at("type"), "records") << "the connection still works";
}

// A message within the size limit made of millions of tiny elements would cost the relay
// many times its size as a document tree: it is refused before it is parsed.
TEST_F(CoreTest, MessagesOfTooManyElementsAreRefusedUnparsed)
{
    // Some 300,000 empty arrays as ops.
    std::string emptyArrays = R"({"v":1,"type":"push","pushId":"p","ops":[)";
    for (int i = 0; i < 300'000; ++i)
        emptyArrays += i ? ",[]" : "[]";
    emptyArrays += "]}";
    // Some 300,000 zeros as refs.
    std::string numbers = R"({"v":1,"type":"attachRefs","refs":[)";
    for (int i = 0; i < 300'000; ++i)
        numbers += i ? ",0" : "0";
    numbers += "]}";
    Client& client = connect(alice, "mac");
    for (const std::string& frame : {emptyArrays, numbers}) {
        send(client, frame);
        const json::object error = receivedOne(client);
        EXPECT_EQ(error.at("code"), "bad_request");
        EXPECT_FALSE(error.contains("pushId")) << "nothing of the message was read";
    }
}

// The network front decodes with the connection's share of the relay's memory: a tree
// that does not fit is refused, and whatever it took is given back either way.
TEST(WireDecodeTest, TheDocumentTreeIsChargedToTheConnection)
{
    json::array ops;
    for (int i = 0; i < 2000; ++i)
        ops.push_back(makeOp("s" + std::to_string(i), i, "mac"));
    const std::string text = pushText("p", ops);

    MemoryBudget budget(1u << 30);
    // A generous relay budget but a connection cap of 64 KiB, which the tree of 2000 ops does not
    // fit.
    MemoryAccount small(budget, 64 * 1024);
    const wire::ClientMessage refused = wire::decodeClientMessage(text, small);
    ASSERT_TRUE(std::holds_alternative<wire::Refusal>(refused));
    EXPECT_EQ(std::get<wire::Refusal>(refused).code, wire::badRequest);
    EXPECT_EQ(small.lastRefusal(), MemoryAccount::Refusal::Connection);
    // Whatever the failed decode took is given back.
    EXPECT_EQ(small.held(), 0u);

    MemoryBudget tight(64 * 1024);
    // The reverse: a generous connection cap with a relay budget of 64 KiB, so the refusal is
    // charged to the relay.
    MemoryAccount ample(tight, 1u << 30);
    EXPECT_TRUE(std::holds_alternative<wire::Refusal>(wire::decodeClientMessage(text, ample)));
    EXPECT_EQ(ample.lastRefusal(), MemoryAccount::Refusal::Relay);

    MemoryAccount enough(budget, 16u * 1024 * 1024);
    const wire::ClientMessage decoded = wire::decodeClientMessage(text, enough);
    ASSERT_TRUE(std::holds_alternative<wire::Push>(decoded));
    EXPECT_EQ(std::get<wire::Push>(decoded).ops.size(), 2000u);
    // Nothing stays held once decoding returns, though the decoded push is still alive.
    EXPECT_EQ(enough.held(), 0u);
    EXPECT_EQ(budget.used(), 0u);
}

TEST_F(CoreTest, AnInvalidOpRefusesTheWholePush)
{
    struct Case {
        const char* name;
        const char* field;
        json::value value;
    };
    // Builds the string from an explicit length, so an embedded NUL is kept.
    const auto text = [](const std::string& s) { return json::value(json::string(s.data(), s.size())); };
    // Each case puts one bad value into the second op of a push whose first op is valid. The
    // bounds shown are 64 bytes for an id, 16,384 bytes for an order key and 128 characters for a
    // device; a nonce is 16 characters of standard Base64, and a ciphertext is standard Base64
    // whose length is a multiple of four.
    const Case cases[] = {
        {"empty id", "id", ""},
        {"id of 65 bytes", "id", text(std::string(65, 'i'))},
        {"id with a bar", "id", "a|b"},
        {"id with a line break", "id", "a\nb"},
        {"id with a C1 control", "id", "a\xC2\x85" "b"},
        {"id as a number", "id", 5},
        {"empty order key", "orderKey", ""},
        {"order key of 16385 bytes", "orderKey", text(std::string(16385, 'k'))},
        // 5,462 characters: within a bound counted in characters, over the app's in bytes.
        {"order key of 16386 bytes", "orderKey", text([] {
             std::string key;
             for (int i = 0; i < 5462; ++i)
                 key += "あ";
             return key;
         }())},
        {"order key with a bar", "orderKey", "a|"},
        {"order key with a NUL", "orderKey", text(std::string("a\0b", 3))},
        {"deleted 2", "deleted", 2},
        {"deleted true", "deleted", true},
        {"deleted as text", "deleted", "1"},
        {"stamp with a fraction", "updatedAt", 1.5},
        {"stamp as text", "updatedAt", "10"},
        {"stamp beyond int64", "updatedAt", std::uint64_t{9'223'372'036'854'775'808ull}},
        {"stamp null", "updatedAt", nullptr},
        // The app stamps with its clock: a stamp before 1970 or after year 9999 is no stamp
        // of its, and one at the far end would win over every later change.
        {"stamp -1", "updatedAt", -1},
        {"stamp -2^63", "updatedAt", std::numeric_limits<std::int64_t>::min()},
        {"stamp 2^63-1", "updatedAt", std::numeric_limits<std::int64_t>::max()},
        {"stamp in year 10000", "updatedAt", std::int64_t{253'402'300'800'000}},
        {"empty device", "deviceId", ""},
        {"device of 129 characters", "deviceId", text(std::string(129, 'd'))},
        {"device with a control", "deviceId", "mac\x01"},
        {"device outside ASCII", "deviceId", "macé"},
        {"nonce of 15 characters", "nonce", "AAECAwQFBgcICQo"},
        {"nonce outside the alphabet", "nonce", "AAECAwQFBgcICQo*"},
        {"nonce of 10 bytes", "nonce", "AAECAwQFBgcICQ=="},
        {"nonce in base64url", "nonce", "AAECAwQFBgcICQo-"},
        {"empty ciphertext", "ciphertext", ""},
        {"ciphertext not a multiple of four", "ciphertext", "c2VjdGlvbiBib2R5IGFuZCB0YWc"},
        {"ciphertext shorter than a tag", "ciphertext", "AAECAwQFBgcICQoLDA0O"},
        {"ciphertext in base64url", "ciphertext", "c2VjdGlvbi-ib2R5IGFuZCB0YWc="},
        {"ciphertext with a line break", "ciphertext", "c2VjdGlvbiBib2R5\nIGFuZCB0YWc="},
        {"ciphertext over 1 MiB", "ciphertext", text(std::string(1'048'580, 'A'))},
    };
    Client& client = connect(alice, "mac");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json::object bad = makeOp("second", 20, "mac");
        bad[c.field] = c.value;
        // A valid first op and a bad second op: the error refuses the whole push and echoes its
        // pushId.
        send(client, pushText("p-" + std::string(c.name), json::array{makeOp("first", 10, "mac"), bad}));
        const json::object error = receivedOne(client);
        EXPECT_EQ(error.at("code"), "invalid_op");
        EXPECT_EQ(textOf(error.at("pushId")), "p-" + std::string(c.name));
    }
    // Every field named here is required; leaving any one out is invalid_op.
    for (const char* missing : {"id", "updatedAt", "orderKey", "deleted", "deviceId", "nonce", "ciphertext"}) {
        SCOPED_TRACE(std::string("without ") + missing);
        json::object bad = makeOp("second", 20, "mac");
        bad.erase(missing);
        send(client, pushText("p", json::array{bad}));
        EXPECT_EQ(receivedOne(client).at("code"), "invalid_op");
    }
    // An op that is not an object.
    send(client, pushText("p", json::array{"not an op"}));
    EXPECT_EQ(receivedOne(client).at("code"), "invalid_op");

    // Nothing of any refused push was stored, including the valid first ops.
    EXPECT_EQ(latestRev(client), 0) << "no op of a refused push was stored";
}

// The base revision on the wire: an integer is kept to the storage's rule (a stale one
// from another device is answered with the current record), anything else is a malformed
// push of which nothing is stored.
TEST_F(CoreTest, BaseRevisionIsAnIntegerOrTheMessageIsBad)
{
    Client& mac = connect(alice, "mac");
    Client& phone = connect(alice, "phone");
    send(mac, pushText("first", json::array{makeOp("x", 100, "mac")}));
    received(mac);

    const auto text = [](const std::string& s) { return json::value(json::string(s.data(), s.size())); };
    // A baseRev that is not an int64 is bad_request with the pushId, not invalid_op.
    const std::pair<const char*, json::value> bad[] = {
        {"fraction", 1.5},
        {"text", text("1")},
        {"null", nullptr},
        {"boolean", true},
        {"beyond int64", std::uint64_t{9'223'372'036'854'775'808ull}},
    };
    for (const auto& [name, value] : bad) {
        SCOPED_TRACE(name);
        json::object op = makeOp("x", 200, "phone");
        op["baseRev"] = value;
        send(phone, pushText("bad", json::array{op}));
        const json::object error = receivedOne(phone);
        EXPECT_EQ(error.at("type"), "error");
        EXPECT_EQ(error.at("code"), "bad_request");
        EXPECT_EQ(error.at("pushId"), "bad");
    }
    EXPECT_EQ(latestRev(phone), 1) << "nothing of a malformed push was stored";

    json::object stale = makeOp("x", 200, "phone");
    // The stored record is at revision 1, pushed by mac; a base of 0 is stale, so the op is
    // rejected even though its stamp of 200 is newer than 100.
    stale["baseRev"] = 0;
    send(phone, pushText("stale", json::array{stale}));
    json::object result = receivedOne(phone);
    EXPECT_TRUE(result.at("accepted").as_array().empty());
    ASSERT_EQ(result.at("rejected").as_array().size(), 1u);
    // The rejection returns the current record, written by mac.
    EXPECT_EQ(result.at("rejected").as_array()[0].at("deviceId"), "mac");

    json::object current = makeOp("x", 200, "phone");
    // A base that matches the stored revision lets the op through, as revision 2.
    current["baseRev"] = 1;
    send(phone, pushText("current", json::array{current}));
    result = receivedOne(phone);
    ASSERT_EQ(result.at("accepted").as_array().size(), 1u);
    EXPECT_EQ(result.at("accepted").as_array()[0].at("rev"), 2);
}

TEST_F(CoreTest, FieldLimitsAreInclusive)
{
    // The order key is bounded in UTF-8 bytes, as the app bounds it.
    std::string japaneseKey = "a";
    for (int i = 0; i < 5461; ++i)
        japaneseKey += "あ";  // 16,384 bytes in 5,462 characters
    ASSERT_EQ(japaneseKey.size(), 16384u);
    // Each field at its upper bound: a 64-character id, a 128-character device, a 16,384-byte
    // order key, and (below) a 1,048,576-character ciphertext.
    json::object op = makeOp(std::string(64, 'i'), 1, std::string(128, 'd'), japaneseKey);
    op["ciphertext"] = std::string(1'048'576, 'A');
    // Stamps from 1970 to the last millisecond of year 9999.
    json::object first = makeOp("at-1970", 0, "mac");
    json::object last = makeOp("at-9999", 253'402'300'799'999, "mac");
    Client& client = connect(alice, "mac");
    send(client, pushText("edge", json::array{op, first, last}));
    EXPECT_EQ(receivedOne(client).at("accepted").as_array().size(), 3u);
}

TEST_F(CoreTest, AtMostTenThousandOpsPerPush)
{
    Client& client = connect(alice, "mac");
    json::array ops;
    for (int i = 0; i < 10'000; ++i)
        ops.push_back(makeOp("s" + std::to_string(i), 1, "mac"));
    send(client, pushText("full", ops));
    // Exactly 10,000 ops are accepted.
    EXPECT_EQ(receivedOne(client).at("accepted").as_array().size(), 10'000u);

    ops.push_back(makeOp("one-more", 1, "mac"));
    // 10,001 ops: the whole push is refused.
    send(client, pushText("over", ops));
    const json::object error = receivedOne(client);
    EXPECT_EQ(error.at("code"), "invalid_op");
    EXPECT_EQ(error.at("pushId"), "over");
    // Still 10,000, so nothing of the oversized push was stored.
    EXPECT_EQ(latestRev(client), 10'000);
}

// Ops that all lose against large stored records: the answer names each current record
// once, however often the push names its id, and stays within one page's bytes.
TEST_F(CoreTest, LosingOpsAnswerEachCurrentRecordOnce)
{
    Client& writer = connect(alice, "writer");
    json::object large = makeOp("x", 100, "writer");
    large["ciphertext"] = std::string(1'048'576, 'A');
    // x carries a 1,048,576-character ciphertext; both records are stamped 100.
    send(writer, pushText("seed", json::array{large, makeOp("y", 100, "writer")}));
    ASSERT_EQ(receivedOne(writer).at("accepted").as_array().size(), 2u);

    Client& stale = connect(alice, "stale");
    json::array ops;
    for (int i = 0; i < 40; ++i)
        ops.push_back(makeOp(i % 2 ? "x" : "y", 50 + i, "stale"));
    send(stale, pushText("stale", ops));
    ASSERT_EQ(stale.outlet.sent.size(), 1u);
    // Under 1,100,000 bytes, so the large record x appears once, not once per op naming it.
    EXPECT_LT(stale.outlet.sent[0].text.size(), 1'100'000u);
    const json::object result = receivedOne(stale);
    EXPECT_TRUE(result.at("accepted").as_array().empty());
    const json::array& rejected = result.at("rejected").as_array();
    ASSERT_EQ(rejected.size(), 2u);
    // op 0 names y, so y comes first.
    EXPECT_EQ(rejected[0].at("id"), "y") << "in the order the push first names them";
    EXPECT_EQ(rejected[1].at("id"), "x");
    EXPECT_EQ(rejected[1].at("ciphertext").as_string().size(), 1'048'576u);
}

TEST_F(CoreTest, RejectedRecordsBeyondOnePageAreLeftForTheNextPush)
{
    Client& writer = connect(alice, "writer");
    json::array seedOps;
    for (int i = 0; i < 7; ++i) {
        json::object op = makeOp("s" + std::to_string(i), 100, "writer");
        // Seven records of 1,000,000 characters each.
        op["ciphertext"] = std::string(1'000'000, 'A');
        seedOps.push_back(op);
    }
    send(writer, pushText("seed", seedOps));
    ASSERT_EQ(receivedOne(writer).at("accepted").as_array().size(), 7u);

    // The losing device pushes stale versions of all seven; the answer stops at the page
    // size, and the device (whose unanswered ops stay queued) learns the rest next time.
    Client& stale = connect(alice, "stale");
    std::vector<std::string> learned;
    // Each round pushes only the ids not yet learned; at most seven rounds are allowed, so every
    // answer must reject at least one record.
    for (int round = 0; round < 7 && learned.size() < 7; ++round) {
        json::array ops;
        for (int i = 0; i < 7; ++i) {
            const std::string id = "s" + std::to_string(i);
            if (std::find(learned.begin(), learned.end(), id) == learned.end())
                ops.push_back(makeOp(id, 1, "stale"));
        }
        send(stale, pushText("p" + std::to_string(round), ops));
        // Exactly one new frame per push.
        ASSERT_EQ(stale.outlet.sent.size(), stale.taken + 1);
        // A page may exceed its byte limit by about one large record.
        EXPECT_LE(stale.outlet.sent.back().text.size(), limits::maxPageBytes + 1'100'000);
        const json::object result = receivedOne(stale);
        ASSERT_FALSE(result.at("rejected").as_array().empty()) << "every answer makes progress";
        for (const json::value& record : result.at("rejected").as_array())
            learned.push_back(textOf(record.at("id")));
    }
    EXPECT_EQ(learned.size(), 7u);
    EXPECT_GT(stale.outlet.sent.size(), 1u) << "seven 1 MB records do not fit one answer";
}

// ---- attachment references -------------------------------------------------------------

TEST_F(CoreTest, AttachRefsAreKeptPerDeviceAndReplacedAsAWhole)
{
    // Three refs of 32 lowercase hex characters.
    const std::string x(32, 'a'), y(32, 'b'), z(32, 'c');
    Client& a = connect(alice, "mac-a");
    Client& b = connect(alice, "mac-b");

    send(a, attachRefsText({y, x, y}));
    send(b, attachRefsText({z}));
    EXPECT_TRUE(received(a).empty()) << "nothing is answered";
    // {y, x, y} is stored as {x, y}: duplicates dropped and the result sorted.
    EXPECT_EQ(storage->attachRefs(alice.userId, "mac-a"), (std::vector<std::string>{x, y}));
    EXPECT_EQ(storage->attachRefs(alice.userId, "mac-b"), (std::vector<std::string>{z}));

    send(a, attachRefsText({z}));
    // A new list replaces the old one whole.
    EXPECT_EQ(storage->attachRefs(alice.userId, "mac-a"), (std::vector<std::string>{z}));

    // Upper-case hex, 31 characters, and a number are each refused, and the stored list is left
    // unchanged.
    const json::array refusals[] = {
        {x, "ABCDEF0123456789ABCDEF0123456789"},
        {std::string(31, 'a')},
        {json::value(7)},
    };
    for (const json::array& refs : refusals) {
        send(a, attachRefsText(refs));
        EXPECT_EQ(receivedOne(a).at("code"), "bad_request");
        EXPECT_EQ(storage->attachRefs(alice.userId, "mac-a"), (std::vector<std::string>{z})) << "kept as it was";
    }

    send(a, attachRefsText({}));
    EXPECT_TRUE(storage->attachRefs(alice.userId, "mac-a").empty());
    // An empty list clears only this device's refs.
    EXPECT_EQ(storage->attachRefs(alice.userId, "mac-b"), (std::vector<std::string>{z}));
    // One read after open, one after each of the two accepted lists, one after each of the three
    // refusals, and one after the empty list.
    EXPECT_EQ(a.outlet.readRequests, 1 + 2 + 3 + 1);
}

TEST_F(CoreTest, AtMostOneHundredThousandAttachRefs)
{
    Client& client = connect(alice, "mac");
    json::array refs;
    char buffer[33];
    // i runs from 0 to 100,000 inclusive, making 100,001 refs of 32 lowercase hex digits.
    for (int i = 0; i <= 100'000; ++i) {
        std::snprintf(buffer, sizeof buffer, "%032x", i);
        refs.push_back(json::string(buffer));
    }
    send(client, attachRefsText(refs));
    // 100,001 refs are refused.
    EXPECT_EQ(receivedOne(client).at("code"), "bad_request");
    refs.pop_back();
    send(client, attachRefsText(refs));
    // 100,000 are stored without any answer.
    EXPECT_TRUE(received(client).empty());
    EXPECT_EQ(storage->attachRefs(alice.userId, "mac").size(), 100'000u);
}

// ---- durability ------------------------------------------------------------------------

TEST_F(CoreTest, RevisionsGoOnAfterTheDatabaseIsReopened)
{
    Client& writer = connect(alice, "writer");
    seed(writer, 3);
    // The core holds a reference to the storage, so it is destroyed before the storage is
    // replaced.
    core.reset();
    clients.clear();
    storage = std::make_unique<SqliteStorage>(dir / "relay.sqlite");
    makeCore();

    Client& again = connect(alice, "writer");
    EXPECT_EQ(latestRev(again), 3);
    send(again, pushText("p", json::array{makeOp("new", 1, "writer")}));
    // Revisions continue from the stored 3, so the next one is 4.
    EXPECT_EQ(receivedOne(again).at("accepted").as_array()[0].at("rev").as_int64(), 4);
}

}  // namespace
}  // namespace narvelo::relay::test
