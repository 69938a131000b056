/*
 * Checks the sync wire format in both directions, together with the strict JSON readers beneath
 * it. Server frames are built as raw text from one sample record, with helpers that replace or
 * drop a single field. Each frame is passed to SyncServerMessage::decode and compared with either
 * an expected message or an expected error kind. Client messages are encoded, parsed back with
 * Qt's JSON reader and checked for their exact key sets, and ops are round-tripped through
 * SyncRecordOp::fromJson. A last test pins StrictJson's integer, boolean and base64 rules
 * directly.
 */
#include "sync/StrictJson.h"
#include "sync/SyncClientMessage.h"
#include "sync/SyncServerMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <gtest/gtest.h>

namespace {

using Kind = SyncServerMessageError::Kind;
using Decoded = std::variant<SyncServerMessage, SyncServerMessageError>;

// A complete, valid record. kRecord below holds the same values, so any frame built from this text
// must decode to it.
const char *const kRecordJson = R"({"id":"Ab3dE5gH","rev":7,"updatedAt":1740816000123,"orderKey":"V1x",)"
                                R"("deleted":0,"deviceId":"mac-1","nonce":"AAAA","ciphertext":"BBBB"})";

// Plain byte concatenation with no JSON check, so the caller must supply matching brackets on both
// sides.
QByteArray withRecord(const char *before, const QByteArray &record, const char *after)
{
    return QByteArray(before) + record + QByteArray(after);
}

// The value is wrapped in brackets so that a bare scalar such as 2, true or null parses as a
// document. The object is reserialised compactly, so key order follows QJsonObject's sorted order,
// not the source text.
QByteArray recordWith(const char *field, const char *value)
{
    QJsonObject o = QJsonDocument::fromJson(kRecordJson).object();
    QJsonDocument v = QJsonDocument::fromJson(QByteArray("[") + value + "]");
    o.insert(QLatin1String(field), v.array().at(0));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray recordWithout(const char *field)
{
    QJsonObject o = QJsonDocument::fromJson(kRecordJson).object();
    o.remove(QLatin1String(field));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Compared by equality against decoded records, so every field must match kRecordJson.
const SyncRecord kRecord{"Ab3dE5gH", 7, 1740816000123, "V1x", 0, "mac-1", "AAAA", "BBBB"};

// Exactly one of message or error is set per row. The loop below uses this to choose which
// alternative to expect.
struct DecodeCase
{
    const char *name;
    QByteArray frame;
    std::optional<SyncServerMessage> message;
    std::optional<Kind> error;
    // Compared only for UnknownType rows; other rows leave it empty and it is ignored.
    QString detail = {};
};

TEST(SyncServerMessage, DecodeTable)
{
    using M = SyncServerMessage;
    const QByteArray rec = kRecordJson;
    // The rows fix the decoder's precedence rules. A bad field type fails as Malformed even when v
    // is 2. A v of 2 fails as UnsupportedVersion even with an unknown type. Known fields are
    // type-checked even on a message type that does not use them. Null reads as an absent field,
    // and absent fields take zero, empty or false. One bad record anywhere in an array fails the
    // whole frame. deleted is an integer, so 2 passes and true fails.
    const DecodeCase cases[] = {
        {"records defaults", R"({"v":1,"type":"records"})", M{M::Records{{}, 0, false}}, {}},
        {"pushResult defaults", R"({"v":1,"type":"pushResult"})", M{M::PushResult{"", {}, {}}}, {}},
        {"changed defaults", R"({"v":1,"type":"changed"})", M{M::Changed{0, {}}}, {}},
        {"error defaults", R"({"v":1,"type":"error"})", M{M::Error{"", std::nullopt, std::nullopt}}, {}},
        {"null reads as absent", R"({"v":1,"type":"records","records":null,"latestRev":null,"hasMore":null})",
         M{M::Records{{}, 0, false}}, {}},
        {"error passes optionals on", R"({"v":1,"type":"error","code":"bad","pushId":"P","message":"m"})",
         M{M::Error{"bad", QString("P"), QString("m")}}, {}},
        {"records page", withRecord(R"({"v":1,"type":"records","latestRev":9,"hasMore":true,"records":[)", rec, "]}"),
         M{M::Records{{kRecord}, 9, true}}, {}},
        {"push result", withRecord(R"({"v":1,"type":"pushResult","pushId":"P","accepted":[{"id":"a","rev":3}],"rejected":[)", rec, "]}"),
         M{M::PushResult{"P", {{"a", 3}}, {kRecord}}}, {}},
        {"changed", withRecord(R"({"v":1,"type":"changed","prevRev":4,"records":[)", rec, "]}"),
         M{M::Changed{4, {kRecord}}}, {}},
        {"unknown keys ignored", R"({"v":1,"type":"changed","prevRev":4,"extra":{"x":[1]}})", M{M::Changed{4, {}}}, {}},
        {"exact 2^53+1 revision", R"({"v":1,"type":"records","latestRev":9007199254740993})",
         M{M::Records{{}, 9007199254740993LL, false}}, {}},
        {"deleted 2 is live, not a failure", withRecord(R"({"v":1,"type":"changed","records":[)", recordWith("deleted", "2"), "]}"),
         M{M::Changed{0, {SyncRecord{"Ab3dE5gH", 7, 1740816000123, "V1x", 2, "mac-1", "AAAA", "BBBB"}}}}, {}},
        {"version before type", R"({"v":2,"type":"Records"})", {}, Kind::UnsupportedVersion},
        {"unknown type is case-sensitive", R"({"v":1,"type":"Records"})", {}, Kind::UnknownType, "Records"},
        {"missing v", R"({"type":"records"})", {}, Kind::Malformed},
        {"missing type", R"({"v":1})", {}, Kind::Malformed},
        {"v as text", R"({"v":"1","type":"records"})", {}, Kind::Malformed},
        {"not json", "{\"v\":1,", {}, Kind::Malformed},
        {"array frame", "[1]", {}, Kind::Malformed},
        {"fraction where an integer belongs", R"({"v":1,"type":"records","latestRev":1.5})", {}, Kind::Malformed},
        {"boolean where an integer belongs", R"({"v":1,"type":"records","latestRev":true})", {}, Kind::Malformed},
        {"integer where a boolean belongs", R"({"v":1,"type":"records","hasMore":1})", {}, Kind::Malformed},
        {"deleted true", withRecord(R"({"v":1,"type":"records","records":[)", recordWith("deleted", "true"), "]}"), {}, Kind::Malformed},
        {"record without nonce", withRecord(R"({"v":1,"type":"records","records":[)", recordWithout("nonce"), "]}"), {}, Kind::Malformed},
        {"record with null id", withRecord(R"({"v":1,"type":"records","records":[)", recordWith("id", "null"), "]}"), {}, Kind::Malformed},
        {"one bad rejected record fails the frame",
         withRecord(R"({"v":1,"type":"pushResult","rejected":[)", rec + "," + recordWithout("rev"), "]}"), {}, Kind::Malformed},
        {"accepted without rev", R"({"v":1,"type":"pushResult","accepted":[{"id":"a"}]})", {}, Kind::Malformed},
        {"field of a foreign type still checked", R"({"v":1,"type":"error","records":5})", {}, Kind::Malformed},
        {"bad field beats a bad version", R"({"v":2,"type":"records","hasMore":"yes"})", {}, Kind::Malformed},
    };
    for (const DecodeCase &c : cases) {
        // Names the failing row in gtest output, since all rows share one test.
        SCOPED_TRACE(c.name);
        const Decoded decoded = SyncServerMessage::decode(c.frame);
        if (c.message) {
            // ASSERT ends the whole test, not just this row, so std::get below never runs on the
            // wrong alternative.
            ASSERT_TRUE(std::holds_alternative<SyncServerMessage>(decoded));
            EXPECT_EQ(std::get<SyncServerMessage>(decoded), *c.message);
        } else {
            ASSERT_TRUE(std::holds_alternative<SyncServerMessageError>(decoded));
            const auto &error = std::get<SyncServerMessageError>(decoded);
            EXPECT_EQ(error.kind, *c.error);
            // The detail carries the unmatched type text as sent, "Records" here, which shows the
            // lookup is case-sensitive.
            if (*c.error == Kind::UnknownType) {
                EXPECT_EQ(error.detail, c.detail);
            }
        }
    }
}

// A parse failure is recorded as a test failure, but the empty object is still returned, so the
// caller's key checks fail as well instead of crashing.
QJsonObject encoded(const SyncClientMessage &m)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(m.encode(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    return doc.object();
}

// Converting to a set makes the key comparisons ignore order and catch both extra and missing
// keys.
QSet<QString> keysOf(const QJsonObject &o)
{
    const QStringList keys = o.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

TEST(SyncClientMessage, EncodesEveryFieldOfEachCase)
{
    const QJsonObject hello = encoded(SyncClientMessage::hello(42));
    EXPECT_EQ(keysOf(hello), (QSet<QString>{"v", "type", "since"}));
    EXPECT_EQ(hello.value("v"), 1);
    EXPECT_EQ(hello.value("type"), "hello");
    EXPECT_EQ(hello.value("since").toInteger(), 42);

    // baseRev is nullopt here, so the encoded op must omit that key; the expected key set below
    // has no baseRev and no rev. The empty ciphertext is still written.
    const SyncRecordOp op{"head", 9007199254740993LL, "0", 1, "mac-1", "AAAA", "", std::nullopt};
    const QJsonObject push = encoded(SyncClientMessage::push("P-1", {op}));
    EXPECT_EQ(keysOf(push), (QSet<QString>{"v", "type", "pushId", "ops"}));
    EXPECT_EQ(push.value("type"), "push");
    ASSERT_EQ(push.value("ops").toArray().size(), 1);
    const QJsonObject opJson = push.value("ops").toArray().at(0).toObject();
    EXPECT_EQ(keysOf(opJson), (QSet<QString>{"id", "updatedAt", "orderKey", "deleted", "deviceId", "nonce", "ciphertext"}));
    // Integers are written exactly and the flag stays an integer; the op reads back equal.
    EXPECT_TRUE(opJson.value("deleted").isDouble());
    // Equality after the round trip shows that 2^53+1 survived encoding without being rounded
    // through a double.
    EXPECT_EQ(SyncRecordOp::fromJson(opJson), op);

    // The base revision is written when the op has one and read in both forms; one that is
    // not an integer fails like any other field.
    SyncRecordOp based = op;
    based.baseRev = 9007199254740993LL;
    const QJsonObject basedJson = encoded(SyncClientMessage::push("P-1", {based})).value("ops").toArray().at(0).toObject();
    EXPECT_TRUE(keysOf(basedJson).contains("baseRev"));
    EXPECT_EQ(SyncRecordOp::fromJson(basedJson), based);
    // Zero is a real base revision and must read back as 0, not as absent.
    based.baseRev = 0;
    EXPECT_EQ(SyncRecordOp::fromJson(based.toJson()), based) << "0: the device never held the record";
    // A fraction, a numeric string, a boolean and JSON null each make the whole op fail to read.
    for (const QJsonValue &bad : {QJsonValue(1.5), QJsonValue("3"), QJsonValue(true), QJsonValue()}) {
        QJsonObject broken = basedJson;
        broken.insert("baseRev", bad);
        EXPECT_EQ(SyncRecordOp::fromJson(broken), std::nullopt);
    }

    const QJsonObject refs = encoded(SyncClientMessage::attachRefs({"a1", "b2"}));
    EXPECT_EQ(keysOf(refs), (QSet<QString>{"v", "type", "refs"}));
    EXPECT_EQ(refs.value("type"), "attachRefs");
    EXPECT_EQ(refs.value("refs").toArray().toVariantList(), (QVariantList{"a1", "b2"}));

    // An empty op list is still written as an array, not left out.
    const QJsonObject empty = encoded(SyncClientMessage::push("P-2", {}));
    EXPECT_TRUE(empty.value("ops").isArray());
}

TEST(StrictJson, IntegersAndBase64)
{
    auto value = [](const char *json) { return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0); };
    // int64 accepts any JSON number that is an exact in-range integer. That covers exponent form
    // such as 1e3, but not 1e30, which is out of range, nor 0.5 or a quoted number.
    EXPECT_EQ(StrictJson::int64(value("-9223372036854775807")), -9223372036854775807LL);
    EXPECT_EQ(StrictJson::int64(value("1e3")), 1000);
    EXPECT_EQ(StrictJson::int64(value("1e30")), std::nullopt);
    EXPECT_EQ(StrictJson::int64(value("0.5")), std::nullopt);
    EXPECT_EQ(StrictJson::int64(value("\"5\"")), std::nullopt);
    // boolean does not treat 0 as false; only JSON booleans pass.
    EXPECT_EQ(StrictJson::boolean(value("0")), std::nullopt);

    // base64 takes the standard alphabet with padding required and only at the end. Whitespace,
    // url-safe characters and non-ASCII text all fail. An empty text decodes to no bytes rather
    // than failing.
    const struct
    {
        const char *text;
        std::optional<QByteArray> bytes;
    } base64[] = {
        {"", QByteArray()},
        {"AAECAw==", QByteArray("\x00\x01\x02\x03", 4)},
        {"+/8=", QByteArray("\xfb\xff", 2)},
        {"AAA", std::nullopt},      // padding left out
        {"-_8=", std::nullopt},     // base64url
        {"AA==AA==", std::nullopt}, // padding in the middle
        {"AA A", std::nullopt},
        {"AAé=", std::nullopt},
    };
    for (const auto &c : base64) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrictJson::base64(QString::fromUtf8(c.text)), c.bytes);
    }
}

} // namespace
