/*
 * Checks parseCommandLine, which turns a list of argument strings into a CommandLine carrying the
 * parsed options, an error text that is empty on success, and a help flag. Options are accepted
 * both as "--name value" and as "--name=value".
 */
#include "net/CommandLine.h"

#include <gtest/gtest.h>

namespace narvelo::relay::test {
namespace {

TEST(CommandLineTest, DefaultsServeLoopbackOnly)
{
    // An empty argument list yields the defaults: loopback address, port 8787, pages of 200
    // records and no TLS.
    const CommandLine line = parseCommandLine({});
    EXPECT_TRUE(line.error.empty());
    EXPECT_EQ(line.options.listenAddress, "127.0.0.1");
    EXPECT_EQ(line.options.port, 8787);
    EXPECT_EQ(line.options.pageRecords, 200u);
    EXPECT_TRUE(line.options.tlsCertificate.empty());
}

TEST(CommandLineTest, OptionsAreRead)
{
    // Mixes both spellings: "--port=0" and "--blob-dir=..." use "=", the others take their value
    // from the next argument.
    const CommandLine line = parseCommandLine({"--listen", "0.0.0.0", "--port=0", "--db", "/var/lib/relay/r.sqlite",
                                               "--blob-dir=/var/lib/relay/blobs", "--page-size", "3", "--tls-cert",
                                               "c.pem", "--tls-key", "k.pem"});
    ASSERT_TRUE(line.error.empty()) << line.error;
    EXPECT_EQ(line.options.listenAddress, "0.0.0.0");
    EXPECT_EQ(line.options.port, 0);
    EXPECT_EQ(line.options.databasePath, "/var/lib/relay/r.sqlite");
    EXPECT_EQ(line.options.blobFolder, "/var/lib/relay/blobs");
    EXPECT_EQ(line.options.pageRecords, 3u);
    EXPECT_EQ(line.options.tlsCertificate, "c.pem");
    EXPECT_EQ(line.options.tlsKey, "k.pem");
    // "--help" sets showHelp rather than an error.
    EXPECT_TRUE(parseCommandLine({"--help"}).showHelp);
    // A database URL is kept whole, its own "=" included.
    EXPECT_EQ(parseCommandLine({"--db=postgresql://relay@db/narvelo?sslmode=require"}).options.databasePath,
              "postgresql://relay@db/narvelo?sslmode=require");
}

TEST(CommandLineTest, MistakesAreReported)
{
    // The mistakes are: a missing value, ports of 65536 and -1 (while 0 was accepted above),
    // trailing junk after a number, a page size of zero or one that is not a number, an empty
    // database in either spelling, a certificate without a key or a key without a certificate, an
    // unknown option, and a bare word.
    const std::vector<std::vector<std::string>> mistakes = {
        {"--port"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port", "80x"},
        {"--page-size", "0"},
        {"--page-size", "many"},
        {"--db", ""},
        {"--db="},
        {"--tls-cert", "c.pem"},
        {"--tls-key", "k.pem"},
        {"--verbose", "yes"},
        {"stray"},
    };
    for (const auto& arguments : mistakes) {
        // Labels any failure with the first argument of the list.
        SCOPED_TRACE(arguments.front());
        EXPECT_FALSE(parseCommandLine(arguments).error.empty());
    }
}

}  // namespace
}  // namespace narvelo::relay::test
