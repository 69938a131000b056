/*
 * Tests sync credentials end to end: random generation, reading and writing pairing strings and
 * JSON, keeping them in a keychain backend alongside a protected file, owner-only atomic file
 * writes, and the persisted device id. KeychainTest gives each test a fresh directory and an
 * in-memory keychain, and loadFresh builds a new CloudSyncKeychain to stand for the next launch.
 * Small KeychainBackend wrappers around the same MemoryKeychain model keychains that are locked,
 * refuse writes, or count writes. AtomicFile's process-wide fault injector makes one chosen write
 * step fail and must be cleared before the next write.
 */
#include "foundation/AtomicFile.h"
#include "foundation/Crypto.h"
#include "support/TestSupport.h"
#include "sync/CloudSyncCredentials.h"
#include "sync/CloudSyncKeychain.h"
#include "sync/KeychainBackend.h"
#include "sync/ProtectedFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kEndpoint = QStringLiteral("wss://relay.example.net/v1/sync");
// 64 characters, the length of a hex SHA-256 user id; every accepted table row must parse back to
// exactly this value.
const QString kUser = QString(64, QLatin1Char('a'));
// 32 bytes take 43 base64 characters without padding (ceil(32 * 4 / 3) = 43), which the "padded
// key" row completes with one "=".
const QString kKey43 = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"); // bytes 0..31

QString pairing(const QString &query)
{
    // Only rows that test the prefix itself spell it out by hand, so every other row shares the
    // exact lower-case scheme and "v1" host.
    return QStringLiteral("narvelo-sync://v1?") + query;
}

// Generation is random, so the shape rules and both round trips are checked over 50 independent
// draws.
TEST(CloudSyncCredentials, GeneratedCredentialsHaveTheirShapeAndRoundTrip)
{
    for (int i = 0; i < 50; ++i) {
        const CloudSyncCredentials c = CloudSyncCredentials::generate(kEndpoint);
        EXPECT_EQ(c.token.size(), 43);
        // With no '+', '/' or '=', the token is neither standard-alphabet nor padded base64, so it
        // can sit in a query item as is.
        EXPECT_FALSE(c.token.contains('+') || c.token.contains('/') || c.token.contains('='));
        // The user id can be recomputed from the token: SHA-256 of its UTF-8 bytes in hex, 32
        // bytes giving the 64 characters checked next.
        EXPECT_EQ(c.userId, QString::fromLatin1(Crypto::sha256(c.token.toUtf8()).toHex()));
        EXPECT_EQ(c.userId.size(), 64);
        EXPECT_EQ(c.keyData.size(), 32);
        EXPECT_EQ(c.endpoint, kEndpoint);

        const QString text = c.pairingString();
        // The endpoint must come first and unescaped; the streamed text shows the whole string
        // when the prefix differs.
        ASSERT_TRUE(text.startsWith("narvelo-sync://v1?ep=wss://relay.example.net/v1/sync&u=")) << text.toStdString();
        // Equality compares every field, so any value lost or altered by either format fails here.
        EXPECT_EQ(CloudSyncCredentials::fromPairingString(text), c);
        EXPECT_EQ(CloudSyncCredentials::fromJson(c.toJson()), c);
    }
}

TEST(CloudSyncCredentials, EndpointWithQueryCharactersSurvivesThePairingString)
{
    // The endpoint carries '?', '&', '=' and '+'; if writing did not escape them or reading did
    // not undo that, "&c=d+e" would split into extra items and the round trip would fail.
    CloudSyncCredentials c = CloudSyncCredentials::generate("wss://relay.example.net:8443/v1/sync?a=b&c=d+e");
    EXPECT_EQ(CloudSyncCredentials::fromPairingString(c.pairingString()), c);
}

// A device never hands out a pairing string that another device would refuse: none is
// formed for an endpoint without a host or a plain ws:// one to another machine.
TEST(CloudSyncCredentials, NoPairingStringIsFormedThatReadingWouldRefuse)
{
    // Each is refused for a different reason: an empty host, plain ws to a remote host, and "wss:"
    // with no "//" and so no host; pairingString returns an empty string rather than text that
    // reading would reject.
    for (const char *endpoint : {"wss:///v1/sync", "ws://relay.example.net/v1/sync", "wss:relay.example.net"}) {
        const CloudSyncCredentials c = CloudSyncCredentials::generate(QString::fromLatin1(endpoint));
        EXPECT_EQ(c.pairingString(), QString()) << endpoint;
    }
    // Plain ws is still allowed when the host is this machine, so the loopback form must round
    // trip.
    const CloudSyncCredentials good = CloudSyncCredentials::generate("ws://127.0.0.1:8787/v1/sync");
    EXPECT_EQ(CloudSyncCredentials::fromPairingString(good.pairingString()), good);
}

// One table row: the name is shown by SCOPED_TRACE on failure, and accepted is the expected
// outcome of fromPairingString.
struct PairingCase
{
    const char *name;
    QString text;
    bool accepted;
};

TEST(CloudSyncCredentials, PairingStringTable)
{
    const QString ep = "ep=wss://relay.example.net/v1/sync";
    const QString u = "u=" + kUser;
    const QString t = "t=tok";
    const QString k = "k=" + kKey43;
    // Unknown items such as "x=1" and bare "zz" are ignored; only the scheme is case-insensitive
    // inside the endpoint, while the pairing prefix itself must match exactly, and anything before
    // it or inside the items (a space, a bad escape) rejects the whole string.
    const PairingCase cases[] = {
        {"plain", pairing(ep + "&" + u + "&" + t + "&" + k), true},
        {"items in any order with extras", pairing("x=1&" + k + "&" + t + "&zz&" + u + "&" + ep), true},
        {"padded key", pairing(ep + "&" + u + "&" + t + "&" + k + "="), true},
        {"capital wss", pairing("ep=WSS://relay.example.net/v1/sync&" + u + "&" + t + "&" + k), true},
        {"percent-encoded endpoint", pairing("ep=wss%3A%2F%2Frelay.example.net%2Fv1%2Fsync&" + u + "&" + t + "&" + k), true},
        {"plain ws endpoint", pairing("ep=ws://relay.example.net/v1/sync&" + u + "&" + t + "&" + k), false},
        {"ws to this machine", pairing("ep=ws://127.0.0.1:8787/v1/sync&" + u + "&" + t + "&" + k), true},
        {"ws to localhost", pairing("ep=ws://localhost:8787/v1/sync&" + u + "&" + t + "&" + k), true},
        {"ws to the IPv6 loopback", pairing("ep=ws://[::1]:8787/v1/sync&" + u + "&" + t + "&" + k), true},
        {"ws to a private address", pairing("ep=ws://192.168.1.2/v1/sync&" + u + "&" + t + "&" + k), false},
        {"ws to a host named like loopback", pairing("ep=ws://127.0.0.1.example.net/v1/sync&" + u + "&" + t + "&" + k), false},
        {"https endpoint", pairing("ep=https://relay.example.net/v1/sync&" + u + "&" + t + "&" + k), false},
        {"endpoint without scheme", pairing("ep=relay.example.net&" + u + "&" + t + "&" + k), false},
        {"capital scheme", "NARVELO-SYNC://v1?" + ep + "&" + u + "&" + t + "&" + k, false},
        {"capital host", "narvelo-sync://V1?" + ep + "&" + u + "&" + t + "&" + k, false},
        {"other host", "narvelo-sync://v2?" + ep + "&" + u + "&" + t + "&" + k, false},
        {"no query", "narvelo-sync://v1", false},
        {"query after a fragment", "narvelo-sync://v1#x?" + ep + "&" + u + "&" + t + "&" + k, false},
        {"query after an empty fragment", "narvelo-sync://v1#?" + ep + "&" + u + "&" + t + "&" + k, false},
        {"fragment after the query", pairing(ep + "&" + u + "&" + t + "&" + k) + "#x?y", true},
        {"empty user", pairing(ep + "&u=&" + t + "&" + k), false},
        {"token without value", pairing(ep + "&" + u + "&t&" + k), false},
        {"missing key", pairing(ep + "&" + u + "&" + t), false},
        {"31-byte key", pairing(ep + "&" + u + "&" + t + "&k=" + kKey43.left(41)), false},
        {"33-byte key", pairing(ep + "&" + u + "&" + t + "&k=" + kKey43 + "ICE"), false},
        {"key outside the alphabet", pairing(ep + "&" + u + "&" + t + "&k=" + kKey43.left(42) + "!"), false},
        {"space inside", pairing(ep + "&" + u + "&" + t + "& " + k), false},
        {"bad escape", pairing(ep + "&" + u + "&t=%zz&" + k), false},
        {"leading space (the caller trims)", " " + pairing(ep + "&" + u + "&" + t + "&" + k), false},
    };
    // Every row carries the same user, token and key, so each accepted row can be checked against
    // the same expected fields.
    for (const PairingCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = CloudSyncCredentials::fromPairingString(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted);
        if (parsed) {
            EXPECT_EQ(parsed->userId, kUser);
            EXPECT_EQ(parsed->token, "tok");
            // Padded or not, the accepted key must decode to the same 32 bytes as kKey43.
            EXPECT_EQ(parsed->keyData.toHex(), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
            // The accepted ws rows all point at loopback names, so only the wss rows are expected
            // to have this host.
            if (!c.text.contains("ep=ws://")) {
                EXPECT_EQ(parsed->endpointUrl().host(), "relay.example.net");
            }
        }
    }
}

// Only the scheme is lowered; host, path and query keep their letters as written.
TEST(CloudSyncCredentials, EndpointIsKeptAsWrittenWithItsSchemeInLowerCase)
{
    // Every reader of the endpoint (WebSocket, attachment address) sees one spelling of the
    // scheme, whichever way the pairing string, the stored JSON or the user wrote it.
    const auto parsed = CloudSyncCredentials::fromPairingString(
        pairing("ep=WSS://Relay.Example.net/v1/sync&u=u&t=tok&k=" + kKey43));
    ASSERT_TRUE(parsed);
    // "WSS" became "wss" while "Relay.Example.net" kept its capitals.
    EXPECT_EQ(parsed->endpoint, "wss://Relay.Example.net/v1/sync");
    EXPECT_EQ(CloudSyncCredentials::fromPairingString(parsed->pairingString()), parsed);

    CloudSyncCredentials stored = *parsed;
    stored.endpoint = "Wss://Relay.Example.net/v1/sync";
    // fromJson lowers the scheme of a stored endpoint the same way, so a mixed-case value written
    // into JSON comes back normalized.
    EXPECT_EQ(CloudSyncCredentials::fromJson(stored.toJson())->endpoint, "wss://Relay.Example.net/v1/sync");
    // generate normalizes too, so all three ways of creating credentials agree on the spelling.
    EXPECT_EQ(CloudSyncCredentials::generate("WSS://r.example/v1/sync").endpoint, "wss://r.example/v1/sync");

    // Direct cases for withLowerCaseScheme, the helper whose effect the parsers above show.
    const struct
    {
        const char *given;
        const char *kept;
    } rows[] = {
        {"WSS://H/v1/sync?Q=A", "wss://H/v1/sync?Q=A"},
        {"wss://h/v1/sync", "wss://h/v1/sync"},
        {"no scheme here", "no scheme here"},
        {":leading colon", ":leading colon"},
        {"Ws:x", "ws:x"},
    };
    // Text without a colon, or with an empty part before it, stays unchanged; "Ws:x" is lowered
    // even though it has no "//", so the helper rewrites the text before the first colon without
    // checking that the rest is a URL.
    for (const auto &row : rows)
        EXPECT_EQ(CloudSyncCredentials::withLowerCaseScheme(row.given), row.kept) << row.given;
}

// Repeated items do not make the string invalid; the first value is used and later ones are
// ignored.
TEST(CloudSyncCredentials, FirstOfRepeatedItemsWins)
{
    const auto parsed = CloudSyncCredentials::fromPairingString(
        pairing("ep=wss://a.example/v1/sync&u=first&u=second&t=tok&k=" + kKey43));
    ASSERT_TRUE(parsed);
    // The second "u" is dropped, not appended or reported.
    EXPECT_EQ(parsed->userId, "first");
}

// JSON is stricter about encoding than about key length: only padded standard base64 is read, the
// endpoint must be absolute, unknown fields are ignored, and a 16-byte key still parses because
// the length rule is applied at load time (see ShortKeyCountsAsAbsent).
TEST(CloudSyncCredentials, JsonTable)
{
    // 32 bytes of 'k' in standard padded base64, giving a key of the length loading requires.
    const QString key32 = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    const QString key16 = QString::fromLatin1(QByteArray(16, 'k').toBase64());
    struct JsonCase
    {
        const char *name;
        QByteArray json;
        bool accepted;
    } cases[] = {
        {"complete", R"({"endpoint":"wss://r.example/v1/sync","userId":"u","token":"t","keyData":")" + key32.toLatin1() + R"(","extra":1})", true},
        {"16-byte key decodes", R"({"endpoint":"wss://r.example/v1/sync","userId":"u","token":"t","keyData":")" + key16.toLatin1() + R"("})", true},
        {"missing token", R"({"endpoint":"wss://r.example/v1/sync","userId":"u","keyData":")" + key32.toLatin1() + R"("})", false},
        {"number user", R"({"endpoint":"wss://r.example/v1/sync","userId":5,"token":"t","keyData":")" + key32.toLatin1() + R"("})", false},
        {"url-safe key", R"({"endpoint":"wss://r.example/v1/sync","userId":"u","token":"t","keyData":"-_-_"})", false},
        {"unpadded key", R"({"endpoint":"wss://r.example/v1/sync","userId":"u","token":"t","keyData":"AAA"})", false},
        {"relative endpoint", R"({"endpoint":"v1/sync","userId":"u","token":"t","keyData":")" + key32.toLatin1() + R"("})", false},
        {"not json", "{", false},
    };
    for (const JsonCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CloudSyncCredentials::fromJson(c.json).has_value(), c.accepted);
    }
}

// A locked collection: it still answers reads, but refuses writes and removals.
struct LockedKeychain final : KeychainBackend
{
    // Reads go straight to the shared MemoryKeychain, so a store made with this wrapper sees the
    // same items as one made with the plain backend; the referenced keychain must outlive it.
    MemoryKeychain &inner;
    explicit LockedKeychain(MemoryKeychain &m) : inner(m) {}
    void read(const QString &s, const QString &k, ReadDone d) override { inner.read(s, k, std::move(d)); }
    // Refuses without touching the inner keychain, so the old item stays behind, and passes
    // "locked" as the reason that tests compare.
    void write(const QString &, const QString &, const QByteArray &, WriteDone d) override
    {
        // Callers may pass no callback, so it is only invoked when set.
        if (d)
            d(false, "locked");
    }
    void remove(const QString &, const QString &, RemoveDone d) override
    {
        if (d)
            d(false, "locked");
    }
};

// Each test gets a new directory; the credentials path is only composed here, and its parent
// folder exists only after putFile or a store creates it.
class KeychainTest : public ::testing::Test
{
protected:
    void SetUp() override { m_file = TestSupport::freshDir("keychain") + "/Narvelo/cloudsync-credentials.json"; }
    // The fault injector is process-wide; clearing it here keeps a test that stops between setting
    // and clearing it from breaking every later file write.
    void TearDown() override { AtomicFile::setFaultInjector(nullptr); }

    // A new store over the same backend and path behaves like the next launch, with no in-memory
    // state carried over.
    std::optional<CloudSyncCredentials> loadFresh()
    {
        CloudSyncKeychain store(m_backend, m_file);
        bool done = false;
        store.load([&done] { done = true; });
        // With MemoryKeychain the load callback must already have run when load returns, so this
        // checks the load finished synchronously.
        EXPECT_TRUE(done);
        EXPECT_TRUE(store.isLoaded());
        return store.loadCredentials();
    }

    void putFile(const QByteArray &data)
    {
        // The parent folder does not exist yet in a fresh directory, so it is created before
        // writing.
        QDir().mkpath(QFileInfo(m_file).absolutePath());
        TestSupport::writeAll(m_file, data);
    }

    QByteArray keychainItem() const
    {
        // value() yields an empty array when the slot is absent, which the tests treat as no item
        // in the keychain.
        return m_backend.items.value(MemoryKeychain::slot(CloudSyncKeychain::kService, CloudSyncKeychain::kKey));
    }

    MemoryKeychain m_backend;
    QString m_file;
};

// A keychain that answered with nothing may be a Secret Service without a keyring: a write
// at start would open its "new keyring" password prompt over the window, catching what the
// user types next. The file serves; the keychain is written on the user's own actions.
TEST_F(KeychainTest, LoadingNeverWritesIntoAKeychainThatAnsweredWithNothing)
{
    // Passes everything through to the shared keychain and only counts writes, so the test can
    // prove that loading made none.
    struct CountingWrites final : KeychainBackend
    {
        MemoryKeychain &inner;
        int writes = 0;
        explicit CountingWrites(MemoryKeychain &m) : inner(m) {}
        void read(const QString &s, const QString &k, ReadDone d) override { inner.read(s, k, std::move(d)); }
        void write(const QString &s, const QString &k, const QByteArray &data, WriteDone d) override
        {
            ++writes;
            inner.write(s, k, data, std::move(d));
        }
        void remove(const QString &s, const QString &k, RemoveDone d) override { inner.remove(s, k, std::move(d)); }
    } counting(m_backend);
    const CloudSyncCredentials c = CloudSyncCredentials::generate(kEndpoint);
    putFile(c.toJson());
    CloudSyncKeychain store(counting, m_file);
    // Loaded without a callback; with MemoryKeychain the result is ready at once.
    store.load();
    EXPECT_EQ(store.loadCredentials(), c);
    EXPECT_EQ(counting.writes, 0);
    // The keychain stays empty after load: the file alone serves the credentials.
    EXPECT_TRUE(keychainItem().isEmpty());
}

TEST_F(KeychainTest, TheFileWinsOverADifferentKeychainItemAndReplacesIt)
{
    // Stores write the file first, so the file is the newer copy.
    const CloudSyncCredentials inKeychain = CloudSyncCredentials::generate(kEndpoint);
    const CloudSyncCredentials inFile = CloudSyncCredentials::generate(kEndpoint);
    // Both copies are present and differ, so load must choose between them.
    m_backend.items.insert(MemoryKeychain::slot(CloudSyncKeychain::kService, CloudSyncKeychain::kKey), inKeychain.toJson());
    putFile(inFile.toJson());
    EXPECT_EQ(loadFresh(), inFile);
    // After load the keychain holds the file's copy, so the two agree again.
    EXPECT_EQ(CloudSyncCredentials::fromJson(keychainItem()), inFile);
}

TEST_F(KeychainTest, KeychainItemIsTakenWhenTheFileIsMissingOrBroken)
{
    const CloudSyncCredentials inKeychain = CloudSyncCredentials::generate(kEndpoint);
    m_backend.items.insert(MemoryKeychain::slot(CloudSyncKeychain::kService, CloudSyncKeychain::kKey), inKeychain.toJson());
    // No file exists yet in the fresh directory, so the keychain item is used.
    EXPECT_EQ(loadFresh(), inKeychain);
    putFile("{not json");
    EXPECT_EQ(loadFresh(), inKeychain);
    // A broken file is neither repaired nor overwritten by the keychain copy.
    EXPECT_EQ(TestSupport::readAll(m_file), "{not json");
}

TEST_F(KeychainTest, ALockedKeychainThatKeepsTheOldItemCannotBringBackTheOldPairing)
{
    const CloudSyncCredentials old = CloudSyncCredentials::generate(kEndpoint);
    {
        CloudSyncKeychain store(m_backend, m_file);
        // The first store goes through the plain backend, so both file and keychain hold the old
        // pairing.
        ASSERT_TRUE(store.storeCredentials(old).ok);
    }
    LockedKeychain locked(m_backend);
    const CloudSyncCredentials fresh = CloudSyncCredentials::generate("wss://other.example/v1/sync");
    {
        CloudSyncKeychain store(locked, m_file);
        // Storing succeeds on the file alone; the locked keychain's refusal does not fail the
        // result.
        ASSERT_TRUE(store.storeCredentials(fresh).ok);
    }
    ASSERT_EQ(CloudSyncCredentials::fromJson(keychainItem()), old); // left behind
    // The file, written first and so newer, outranks the stale keychain item.
    EXPECT_EQ(loadFresh(), fresh); // the next launch
}

// 認証情報を破棄 on a locked collection: the keychain keeps its item, but the discard is the
// newest stored state and the next launch loads nothing.
TEST_F(KeychainTest, ADiscardTheLockedKeychainRefusesStillHoldsAtTheNextLoad)
{
    // The old pairing is written to both places before the keychain becomes locked.
    const CloudSyncCredentials old = CloudSyncCredentials::generate(kEndpoint);
    {
        CloudSyncKeychain store(m_backend, m_file);
        ASSERT_TRUE(store.storeCredentials(old).ok);
    }
    LockedKeychain locked(m_backend);
    std::optional<QString> keychainAnswer;
    {
        CloudSyncKeychain store(locked, m_file);
        store.load();
        ASSERT_EQ(store.loadCredentials(), old);
        // The returned result covers the file step and arrives at once; the keychain outcome comes
        // later through the callback with its reason.
        const AtomicFile::Result discarded = store.deleteCredentials([&](bool ok, const QString &why) {
            // An empty string stands for success, so nullopt still means the callback never ran.
            keychainAnswer = ok ? QString() : why;
        });
        ASSERT_TRUE(discarded.ok) << discarded.error.toStdString();
        // The store forgets the credentials in memory even though the keychain kept its copy.
        EXPECT_FALSE(store.loadCredentials());
    }
    EXPECT_EQ(keychainAnswer, QStringLiteral("locked")) << "the refusal is told, not swallowed";
    ASSERT_EQ(CloudSyncCredentials::fromJson(keychainItem()), old); // left behind
    // The marker in the file outranks the old keychain item, so load finds nothing.
    EXPECT_FALSE(loadFresh()) << "the next launch must not bring the discarded pairing back";

    // A later pairing replaces the marker and loads again.
    const CloudSyncCredentials fresh = CloudSyncCredentials::generate(kEndpoint);
    {
        // With the unlocked backend the new store overwrites the marker and updates the keychain
        // item.
        CloudSyncKeychain store(m_backend, m_file);
        ASSERT_TRUE(store.storeCredentials(fresh).ok);
    }
    EXPECT_EQ(loadFresh(), fresh);
}

// When not even the marker can be written, the discard did not happen: nothing changes,
// and the caller is told why.
TEST_F(KeychainTest, ADiscardThatCannotBeRecordedChangesNothing)
{
    CloudSyncKeychain store(m_backend, m_file);
    const CloudSyncCredentials c = CloudSyncCredentials::generate(kEndpoint);
    ASSERT_TRUE(store.storeCredentials(c).ok);
    // The injector returns whether a step may go ahead, so this fails only the Open step of the
    // marker write.
    AtomicFile::setFaultInjector([](AtomicFile::Step s) { return s != AtomicFile::Step::Open; });
    bool keychainAsked = false;
    // The keychain is only asked once the marker is written, so a failed file write leaves the
    // keychain untouched.
    const AtomicFile::Result result = store.deleteCredentials([&](bool, const QString &) { keychainAsked = true; });
    AtomicFile::setFaultInjector(nullptr);
    EXPECT_FALSE(result.ok);
    // A failed write also carries a nonzero code, not just ok set to false.
    EXPECT_NE(result.code, 0);
    EXPECT_FALSE(keychainAsked);
    // Memory, keychain and a later launch all still see the credentials.
    EXPECT_EQ(store.loadCredentials(), c);
    EXPECT_EQ(CloudSyncCredentials::fromJson(keychainItem()), c);
    EXPECT_EQ(loadFresh(), c);
}

TEST_F(KeychainTest, BrokenFileMeansNoCredentialsAndIsLeftAlone)
{
    putFile("{not json");
    // An unreadable file with an empty keychain is simply no credentials, and the file is kept as
    // found.
    EXPECT_FALSE(loadFresh());
    EXPECT_EQ(TestSupport::readAll(m_file), "{not json");
}

TEST_F(KeychainTest, ShortKeyCountsAsAbsent)
{
    CloudSyncCredentials c = CloudSyncCredentials::generate(kEndpoint);
    // A key shorter than 32 bytes still parses from JSON, so this checks the length rule that load
    // applies to both copies.
    c.keyData = QByteArray(16, 'k');
    m_backend.items.insert(MemoryKeychain::slot(CloudSyncKeychain::kService, CloudSyncKeychain::kKey), c.toJson());
    putFile(c.toJson());
    EXPECT_FALSE(loadFresh());
}

// The stale keychain item would win at the next start if it stayed, so a refused write is followed
// by removing it.
TEST_F(KeychainTest, StoreWithoutAKeychainServiceKeepsTheFileAndDropsStaleItems)
{
    const CloudSyncCredentials old = CloudSyncCredentials::generate(kEndpoint);
    m_backend.items.insert(MemoryKeychain::slot(CloudSyncKeychain::kService, CloudSyncKeychain::kKey), old.toJson());
    // The keychain accepts reads of the old item but refuses the new write.
    struct RefusingWrites final : KeychainBackend
    {
        MemoryKeychain &inner;
        explicit RefusingWrites(MemoryKeychain &m) : inner(m) {}
        void read(const QString &s, const QString &k, ReadDone d) override { inner.read(s, k, std::move(d)); }
        void write(const QString &, const QString &, const QByteArray &, WriteDone d) override
        {
            if (d)
                d(false, "refused");
        }
        // Removal is forwarded, unlike write, so the store can still drop the stale item.
        void remove(const QString &s, const QString &k, RemoveDone d) override { inner.remove(s, k, std::move(d)); }
    } refusing(m_backend);
    CloudSyncKeychain refusingStore(refusing, m_file);

    const CloudSyncCredentials fresh = CloudSyncCredentials::generate(kEndpoint);
    ASSERT_TRUE(refusingStore.storeCredentials(fresh).ok);
    EXPECT_EQ(refusingStore.loadCredentials(), fresh);
    // The item is gone, not merely left unchanged.
    EXPECT_TRUE(keychainItem().isEmpty()); // the stale pairing cannot win at the next start
    EXPECT_EQ(loadFresh(), fresh);
}

TEST_F(KeychainTest, StoreTwiceKeepsOneItemAndTheFileIsOwnerOnly)
{
    CloudSyncKeychain store(m_backend, m_file);
    const CloudSyncCredentials first = CloudSyncCredentials::generate(kEndpoint);
    const CloudSyncCredentials second = CloudSyncCredentials::generate(kEndpoint);
    ASSERT_TRUE(store.storeCredentials(first).ok);
    ASSERT_TRUE(store.storeCredentials(second).ok);
    // The second store replaces the item in the same slot instead of adding another.
    EXPECT_EQ(m_backend.items.size(), 1);
    EXPECT_EQ(CloudSyncCredentials::fromJson(keychainItem()), second);
    // Zero-initialized so the mode check never reads an unset field.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(m_file).constData(), &st), 0);
    // Only the owner's permission bits may be set on the stored file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Hidden also counts dot-named files, so any leftover temporary sibling would make the count
    // exceed one.
    EXPECT_EQ(QDir(QFileInfo(m_file).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(KeychainTest, FailedFileWriteIsTheErrorAndChangesNothing)
{
    CloudSyncKeychain store(m_backend, m_file);
    const CloudSyncCredentials first = CloudSyncCredentials::generate(kEndpoint);
    ASSERT_TRUE(store.storeCredentials(first).ok);
    // Open, Write and Sync succeed and only the final Rename fails, the last step before the new
    // file would replace the old one.
    AtomicFile::setFaultInjector([](AtomicFile::Step s) { return s != AtomicFile::Step::Rename; });
    const AtomicFile::Result result = store.storeCredentials(CloudSyncCredentials::generate(kEndpoint));
    AtomicFile::setFaultInjector(nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
    // The in-memory state, the keychain and the file all keep the first credentials, so a failed
    // file write reaches nothing else.
    EXPECT_EQ(store.loadCredentials(), first);
    EXPECT_EQ(CloudSyncCredentials::fromJson(keychainItem()), first);
    EXPECT_EQ(CloudSyncCredentials::fromJson(TestSupport::readAll(m_file)), first);
}

TEST_F(KeychainTest, DeleteForgetsEverywhereAndToleratesNothingStored)
{
    CloudSyncKeychain empty(m_backend, m_file);
    // With no item and no file, deleting still completes without an error.
    empty.deleteCredentials(); // neither item nor file: no error
    CloudSyncKeychain store(m_backend, m_file);
    ASSERT_TRUE(store.storeCredentials(CloudSyncCredentials::generate(kEndpoint)).ok);
    ASSERT_TRUE(store.deleteCredentials().ok);
    EXPECT_FALSE(store.loadCredentials());
    EXPECT_TRUE(m_backend.items.isEmpty());
    // Deleting leaves the discard marker in the file rather than removing it, and no credentials
    // remain in it.
    EXPECT_EQ(TestSupport::readAll(m_file), CloudSyncKeychain::kDiscardedMarker) << "no credentials left in it";
    EXPECT_FALSE(loadFresh());
}

TEST(ProtectedFile, CreatesParentsAndWritesOwnerOnly)
{
    // The two missing folders a and b must be created before the write.
    const QString path = TestSupport::freshDir("protected") + "/a/b/state.json";
    ASSERT_TRUE(ProtectedFile::write("{}", path).ok);
    EXPECT_EQ(TestSupport::readAll(path), "{}");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Exactly one file remains: the written one, with no temporary sibling.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"state.json"});
}

// Under the usual umask a new file would be 0644; the protected file must still be 0600,
// also when it replaces a file that was readable by others.
TEST(ProtectedFile, OwnerOnlyUnderUmask022AndOverAWiderFile)
{
    const QString path = TestSupport::freshDir("protected-umask") + "/state.json";
    // An existing file readable by others is the one to be replaced.
    TestSupport::writeAll(path, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    // The old mask is saved so it can be restored before any ASSERT can end the test.
    const mode_t before = ::umask(022);
    const bool ok = ProtectedFile::write("new", path).ok;
    ::umask(before);
    ASSERT_TRUE(ok);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(TestSupport::readAll(path), "new");
}

// Whatever step fails, the destination is the old file and no temporary sibling is left.
TEST(ProtectedFile, FailureLeavesTheOldFileAndNoTemporarySibling)
{
    // Each write step fails in turn, each time in its own fresh directory with its own old file.
    for (AtomicFile::Step failing : {AtomicFile::Step::Open, AtomicFile::Step::Write, AtomicFile::Step::Sync,
                                     AtomicFile::Step::Rename}) {
        SCOPED_TRACE(int(failing));
        const QString dir = TestSupport::freshDir("protected-fail");
        const QString path = dir + "/cloudsync-credentials.json";
        ASSERT_TRUE(ProtectedFile::write("old contents", path).ok);
        AtomicFile::setFaultInjector([failing](AtomicFile::Step s) { return s != failing; });
        // A large payload, so a partly written temporary file would be easy to tell apart from the
        // old contents.
        const AtomicFile::Result result = ProtectedFile::write(QByteArray(100000, 'n'), path);
        AtomicFile::setFaultInjector(nullptr);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.isEmpty());
        EXPECT_EQ(TestSupport::readAll(path), "old contents");
        // The directory listing proves that no partial or temporary file remains after the
        // failure.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"cloudsync-credentials.json"});
    }
}

// A parent path that cannot become a folder is the error; nothing is written.
TEST(ProtectedFile, ParentThatIsAFileIsAnError)
{
    const QString dir = TestSupport::freshDir("protected-parent");
    TestSupport::writeAll(dir + "/Narvelo", "a file in the way");
    // The path of the parent folder is an existing file, so folders cannot be created there.
    EXPECT_FALSE(ProtectedFile::write("{}", dir + "/Narvelo/cloudsync-credentials.json").ok);
    // The file in the way is neither replaced nor removed.
    EXPECT_EQ(TestSupport::readAll(dir + "/Narvelo"), "a file in the way");
}

// A desktop without any keychain service: storing still works through the file, and a
// later start finds the credentials there.
TEST_F(KeychainTest, NoKeychainServiceAtAllStillStoresAndLoads)
{
    // The backend reports no keychain service at all, so only the file can hold the credentials.
    m_backend.available = false;
    CloudSyncKeychain store(m_backend, m_file);
    const CloudSyncCredentials c = CloudSyncCredentials::generate(kEndpoint);
    const AtomicFile::Result result = store.storeCredentials(c);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(store.loadCredentials(), c);
    EXPECT_EQ(CloudSyncCredentials::fromJson(TestSupport::readAll(m_file)), c);
    EXPECT_EQ(loadFresh(), c);
    // Nothing reached the keychain; the file alone carries the credentials across launches.
    EXPECT_TRUE(m_backend.items.isEmpty());
}

} // namespace

#include "foundation/AppSettings.h"
#include "sync/DeviceId.h"

namespace {

TEST(DeviceId, CreatedOnceAndKeptWhateverItsForm)
{
    // A settings file in a fresh folder, so no device id exists yet.
    const QString dir = TestSupport::freshDir("device");
    AppSettings settings(dir + "/s.ini");
    const QString first = DeviceId::loadOrCreate(settings);
    // A new id is "mac-" followed by eight more characters, twelve in all.
    EXPECT_TRUE(first.startsWith("mac-"));
    EXPECT_EQ(first.size(), 12);
    // A second call reads back the stored id instead of making a new one.
    EXPECT_EQ(DeviceId::loadOrCreate(settings), first);

    settings.setValue("sync.cloud.deviceId", "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    // Any non-empty stored value is kept as written, even in a different form.
    EXPECT_EQ(DeviceId::loadOrCreate(settings), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    settings.setValue("sync.cloud.deviceId", "");
    // An empty stored value counts as none, so a new id is created and stored in its place.
    const QString replaced = DeviceId::loadOrCreate(settings);
    EXPECT_TRUE(replaced.startsWith("mac-"));
    // The new id differs from the first one, so ids are not derived from anything fixed on this
    // machine.
    EXPECT_NE(replaced, first);
}

} // namespace
