/*
 * Exercises the relay's attachment HTTP endpoint end to end against a LocalRelay started for each
 * test on a temporary folder. Most requests go through httpRequest, which opens a new connection
 * for each one. RawConnection is used when a test must write a header without its body,
 * conflicting framing fields, a body cut short, or requests sent back to back. The fixture is
 * built in declaration order: the folder, then the relay on it, then alice's credentials and
 * headers, then a fixed 32-digit id. Several tests end by checking that no ".tmp-" file is left
 * under the blobs folder, so refused or broken uploads leave nothing behind.
 */
#include "NetClient.h"

#include "core/Limits.h"

#include <gtest/gtest.h>

#include <thread>

namespace narvelo::relay::test {
namespace {

class HttpTest : public ::testing::Test {
protected:
    // Every attachment lives under /v1/att/ followed by its id; passing a malformed id here is how
    // the refusal cases reach the relay's id check.
    static std::string target(const std::string& id) { return "/v1/att/" + id; }

    // The sealed form of an attachment: 12-byte nonce, ciphertext, 16-byte tag.
    static std::string sealedBlob(std::size_t plaintextBytes, char fill)
    {
        // The overhead is 12 + 16 = 28 bytes, so sealedBlob(1000, 'a') is 1028 bytes long; tests
        // rely on this to hit exact size limits.
        return std::string(12, 'n') + std::string(plaintextBytes, fill) + std::string(16, 't');
    }

    // Walks the whole blobs tree, so a leftover temporary file in any subfolder is found; only
    // names starting with ".tmp-" count.
    std::vector<std::filesystem::path> temporaryFiles() const
    {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "blobs"))
            if (entry.path().filename().string().starts_with(".tmp-"))
                found.push_back(entry.path());
        return found;
    }

    TempDir dir;
    // Declared after dir, so the folder exists before the relay puts its database and blob folder
    // there, and the relay is destroyed before the folder.
    LocalRelay relay{dir};
    Credentials alice = makeCredentials("alice");
    Headers headers = attachmentHeaders(alice);
    // Thirty-two lower-case hex digits; the refusal cases build their bad ids from it by changing
    // case, changing length or appending a path.
    const std::string id = "0123456789abcdef0123456789abcdef";
};

TEST_F(HttpTest, UploadedBlobIsFoundReadAndKept)
{
    // Before any upload, both HEAD and GET report 404, so the later 200s come from this test's
    // PUT.
    EXPECT_EQ(httpRequest(relay.port(), http::verb::head, target(id), headers).status, 404u);
    EXPECT_EQ(httpRequest(relay.port(), http::verb::get, target(id), headers).status, 404u);

    const std::string blob = sealedBlob(1000, 'a');
    // 201 marks a newly stored blob; compare the 200 for the repeated upload below.
    EXPECT_EQ(httpRequest(relay.port(), http::verb::put, target(id), headers, blob).status, 201u);

    const HttpAnswer head = httpRequest(relay.port(), http::verb::head, target(id), headers);
    EXPECT_EQ(head.status, 200u);
    // HEAD reports the stored length without a body: 1028 bytes here.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(blob.size()));
    const HttpAnswer get = httpRequest(relay.port(), http::verb::get, target(id), headers);
    EXPECT_EQ(get.status, 200u);
    EXPECT_EQ(get.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(get.body, blob);

    // Content-addressed: a second upload under the id succeeds and changes nothing.
    EXPECT_EQ(httpRequest(relay.port(), http::verb::put, target(id), headers, sealedBlob(10, 'b')).status, 200u);
    EXPECT_EQ(httpRequest(relay.port(), http::verb::get, target(id), headers).body, blob);

    // Another space does not see it.
    const Headers bob = attachmentHeaders(makeCredentials("bob"));
    EXPECT_EQ(httpRequest(relay.port(), http::verb::head, target(id), bob).status, 404u);
    // The finished uploads left no temporary file behind.
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(HttpTest, RefusedRequests)
{
    // eve's token is paired with alice's user id, so the token does not belong to the claimed
    // user.
    const Headers wrongToken = {{"Authorization", "Bearer " + makeCredentials("eve").token}, {"X-User-Id", alice.userId}};
    // Valid credentials without X-Device-Id; the case using them expects 404 rather than 400 or
    // 401, so the request passed every check.
    const Headers noDevice = {{"Authorization", "Bearer " + alice.token}, {"X-User-Id", alice.userId}};
    const std::string blob = sealedBlob(10, 'x');
    struct Case {
        const char* name;
        http::verb method;
        std::string target;
        Headers headers;
        std::optional<std::string> body;
        unsigned status;
    };
    // The table shows the order of the checks: a wrong token with a bad id still gets 401, so
    // credentials are judged before the id. The 27-byte body is one byte short of 28, the size of
    // a sealed empty plaintext.
    const Case cases[] = {
        {"HEAD without credentials", http::verb::head, target(id), {}, {}, 401},
        {"GET with a wrong token", http::verb::get, target(id), wrongToken, {}, 401},
        {"PUT with a wrong token", http::verb::put, target(id), wrongToken, blob, 401},
        {"wrong token and a bad id", http::verb::get, target("nope"), wrongToken, {}, 401},
        {"upper-case id", http::verb::head, target("0123456789ABCDEF0123456789abcdef"), headers, {}, 400},
        {"id of 31 digits", http::verb::head, target(id.substr(1)), headers, {}, 400},
        {"id of 33 digits", http::verb::put, target(id + "0"), headers, blob, 400},
        {"id climbing out", http::verb::get, target("../../relay.sqlite"), headers, {}, 400},
        {"id with a suffix", http::verb::get, target(id + "/x"), headers, {}, 400},
        {"no id", http::verb::get, "/v1/att/", headers, {}, 400},
        {"POST", http::verb::post, target(id), headers, blob, 405},
        {"DELETE", http::verb::delete_, target(id), headers, {}, 405},
        {"body under the sealing overhead", http::verb::put, target(id), headers, std::string(27, 'x'), 400},
        {"empty body", http::verb::put, target(id), headers, std::string(), 400},
        {"GET with a body", http::verb::get, target(id), headers, blob, 400},
        {"device id is optional", http::verb::head, target(id), noDevice, {}, 404},
        {"unknown path", http::verb::get, "/v1/other", headers, {}, 404},
        {"root", http::verb::get, "/", headers, {}, 404},
        {"sync path without an upgrade", http::verb::get, "/v1/sync", headers, {}, 426},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(httpRequest(relay.port(), c.method, c.target, c.headers, c.body).status, c.status);
    }
    // Several cases were PUTs with a body; this confirms that none of them stored anything under
    // the id.
    EXPECT_EQ(httpRequest(relay.port(), http::verb::head, target(id), headers).status, 404u) << "nothing was stored";
}

TEST_F(HttpTest, UploadsAreRefusedBeforeTheirBody)
{
    struct Case {
        const char* name;
        Headers headers;
        unsigned status;
        bool closes;  // a body may follow that was not read
    };
    // A Content-Length one past limits::maxBlobBytes, sent without the body, must be refused from
    // the header alone.
    Headers tooLarge = headers;
    tooLarge["Content-Length"] = std::to_string(limits::maxBlobBytes + 1);
    // mallory's token with alice's user id and a declared 5,000,000 bytes; the 401 must come
    // before any body is read.
    Headers unauthorized = attachmentHeaders(makeCredentials("mallory"));
    unauthorized["X-User-Id"] = alice.userId;
    unauthorized["Content-Length"] = "5000000";
    // requestHead adds no Content-Length, so this PUT carries neither a length nor chunked
    // encoding.
    Headers noLength = headers;
    Headers chunked = headers;
    chunked["Transfer-Encoding"] = "chunked";
    const Case cases[] = {
        {"over the size limit", tooLarge, 413, true},
        {"wrong token", unauthorized, 401, true},
        {"no length", noLength, 411, false},
        {"chunked", chunked, 411, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(relay.port());
        connection.write(requestHead("PUT", target(id), c.headers));  // and not one byte of body
        const HttpAnswer answer = connection.readAnswer();
        EXPECT_EQ(answer.status, c.status);
        // Where unread body bytes could still arrive, the relay must close instead of reading them
        // as the next request. With no length and no chunking nothing follows, so the connection
        // may stay open.
        EXPECT_EQ(answer.header("Connection") == "close", c.closes);
    }
    // None of the refused uploads started a temporary file.
    EXPECT_TRUE(temporaryFiles().empty());
}

// A request whose body framing cannot be read one way only gets a 400 and the connection
// ends: guessing a length could make the next request out of the body's bytes.
TEST_F(HttpTest, AmbiguousBodyFramingIsAnsweredAndClosed)
{
    struct Case {
        const char* name;
        std::string fields;
    };
    const Case cases[] = {
        {"chunked and a length", "Transfer-Encoding: chunked\r\nContent-Length: 40\r\n"},
        {"a length and chunked", "Content-Length: 40\r\nTransfer-Encoding: chunked\r\n"},
        {"two lengths", "Content-Length: 40\r\nContent-Length: 41\r\n"},
        {"two equal lengths", "Content-Length: 40\r\nContent-Length: 40\r\n"},
        {"negative length", "Content-Length: -40\r\n"},
        {"length beyond 64 bits", "Content-Length: 99999999999999999999999\r\n"},
        {"length with a sign", "Content-Length: +40\r\n"},
        {"length that is not a number", "Content-Length: forty\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string head = requestHead("PUT", target(id), headers);
        // requestHead ends with the blank "\r\n" line, so inserting two bytes before the end puts
        // the extra fields inside the header block.
        head.insert(head.size() - 2, c.fields);
        RawConnection connection(relay.port());
        // Forty body bytes follow, enough for any length a case claims, so only the framing
        // decides the answer.
        connection.write(head + std::string(40, 'b'));
        const HttpAnswer answer = connection.readAnswer();
        EXPECT_EQ(answer.status, 400u);
        EXPECT_EQ(answer.header("Connection"), "close");
        // A status of 0 means readAnswer got no further answer, as when the relay has closed the
        // connection.
        EXPECT_EQ(connection.readAnswer().status, 0u) << "nothing more on this connection";
    }
    EXPECT_EQ(httpRequest(relay.port(), http::verb::head, target(id), headers).status, 404u);
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(HttpTest, LargestBlobIsStoredAndOneByteMoreIsNot)
{
    const std::string largest = sealedBlob(limits::maxBlobPlaintext, 'L');
    // 26,214,428 is the plaintext limit plus the 28 bytes of nonce and tag, so this holds only if
    // limits::maxBlobPlaintext is 26,214,400.
    ASSERT_EQ(largest.size(), 26'214'428u);
    // One byte past the largest sealed size is refused with 413, and the next line shows nothing
    // was kept.
    EXPECT_EQ(httpRequest(relay.port(), http::verb::put, target(id), headers, largest + "!").status, 413u);
    EXPECT_EQ(httpRequest(relay.port(), http::verb::head, target(id), headers).status, 404u);
    EXPECT_EQ(httpRequest(relay.port(), http::verb::put, target(id), headers, largest).status, 201u);
    EXPECT_EQ(httpRequest(relay.port(), http::verb::head, target(id), headers).header("Content-Length"), "26214428");
    EXPECT_EQ(httpRequest(relay.port(), http::verb::get, target(id), headers).body, largest);
}

TEST_F(HttpTest, InterruptedUploadIsNeverStored)
{
    Headers withLength = headers;
    // Declares 200,000 bytes while only 100,000 are sent before the connection is cut.
    withLength["Content-Length"] = "200000";
    {
        RawConnection connection(relay.port());
        connection.write(requestHead("PUT", target(id), withLength) + std::string(100'000, 'h'));
        // Wait until the relay has begun the temporary file, so the cut falls mid-body.
        for (int i = 0; i < 500 && temporaryFiles().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The relay must have started a temporary file within the wait of up to 500 × 10 ms;
        // otherwise the cut would not fall mid-body.
        ASSERT_FALSE(temporaryFiles().empty());
        // Closing with half the declared body sent leaves the relay with an incomplete upload.
        connection.close();
    }
    // Even before cleanup finishes, the partial upload is not visible under the id.
    EXPECT_EQ(httpRequest(relay.port(), http::verb::head, target(id), headers).status, 404u);
    // Cleanup may lag behind the close, so this polls for up to 500 × 10 ms until no temporary
    // file remains.
    for (int i = 0; i < 500 && !temporaryFiles().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(temporaryFiles().empty()) << "the partial upload was cleaned up";
    EXPECT_EQ(httpRequest(relay.port(), http::verb::head, target(id), headers).status, 404u);

    // 200,000 − 28 plaintext bytes give a sealed blob of exactly 200,000 bytes, the length the cut
    // upload declared.
    const std::string blob = sealedBlob(200'000 - 28, 'h');
    EXPECT_EQ(httpRequest(relay.port(), http::verb::put, target(id), headers, blob).status, 201u) << "a retry succeeds";
}

TEST_F(HttpTest, ExpectContinueAndRequestsOnOneConnection)
{
    const std::string blob = sealedBlob(500, 'c');
    Headers put = headers;
    put["Content-Length"] = std::to_string(blob.size());
    put["Expect"] = "100-continue";
    RawConnection connection(relay.port());
    // Only the header goes out; the body is held back until the relay answers 100.
    connection.write(requestHead("PUT", target(id), put));
    EXPECT_EQ(connection.readAnswer().status, 100u);
    // The body follows on the same connection only after the interim 100, and the final 201 comes
    // after it.
    connection.write(blob);
    EXPECT_EQ(connection.readAnswer().status, 201u);

    // Two requests sent back to back are answered in order on the same connection.
    connection.write(requestHead("HEAD", target(id), headers) + requestHead("GET", target(id), headers));
    // The HEAD answer carries a Content-Length but no body, so readAnswer(true) must skip the
    // body; otherwise the parser would take the GET answer's bytes as that body. Bytes of the GET
    // answer already read stay in the connection's buffer for the next call.
    const HttpAnswer head = connection.readAnswer(true);
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(blob.size()));
    const HttpAnswer get = connection.readAnswer();
    EXPECT_EQ(get.status, 200u);
    EXPECT_EQ(get.body, blob);
}

}  // namespace
}  // namespace narvelo::relay::test
