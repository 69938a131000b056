/*
 * Turns the relay's arguments into ServerOptions, going through them once from left to right and
 * returning at the first problem with a message in `error`. Each option sets one field, and a
 * later repeat of an option overwrites the earlier value. The certificate and key are only checked
 * as a pair after the loop. `main` prints `usageText` for --help and after any error.
 */
#include "CommandLine.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace narvelo::relay {

const char* const usageText =
    "usage: narvelo-relay [options]\n"
    "  --listen ADDR      address to listen on (default 127.0.0.1)\n"
    "  --port N           port (default 8787; 0 picks a free one)\n"
    "  --db PATH|URL      SQLite database file (default relay.sqlite), or the\n"
    "                     postgresql://... URL of a database shared by several instances\n"
    "  --blob-dir PATH    folder for attachment blobs (default blobs)\n"
    "  --page-size N      records per page of a hello answer (default 200)\n"
    "  --tls-cert PEM     certificate chain: serve wss:// and https://\n"
    "  --tls-key PEM      private key of the certificate\n"
    "  --help             this text\n"
    "Prints \"LISTENING host:port\" once the port is bound; SIGTERM or SIGINT stops it cleanly.\n";

namespace {

// Accepts the text only if all of it is one number within [min, max]: "80x" fails because `end`
// stops at 'x', and "70000" fails the 65535 limit.
template<typename Number>
std::optional<Number> parseNumber(std::string_view text, Number min, Number max)
{
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine result;
    // Keeps the options parsed so far; a non-empty `error` is what marks the result unusable.
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view name = arguments[i];
        std::optional<std::string> inlineValue;
        // Only "--" options split at '=': "--port=0" gives the name "--port" and the value "0",
        // while "-h=x" stays whole and is reported as an unknown option.
        if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
            inlineValue = std::string(name.substr(equals + 1));
            name = name.substr(0, equals);
        }
        // Takes no value. A later failure still returns with showHelp set, and `main` checks it
        // before the error.
        if (name == "--help" || name == "-h") {
            result.showHelp = true;
            continue;
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken even if it looks like an option: "--db --port" makes
            // "--port" the database path.
            value = arguments[++i];
        } else {
            return fail("missing value for " + std::string(name));
        }

        if (name == "--listen") {
            result.options.listenAddress = value;
        } else if (name == "--port") {
            const auto port = parseNumber<unsigned>(value, 0, 65535);
            if (!port)
                return fail("--port takes a number from 0 to 65535");
            result.options.port = static_cast<std::uint16_t>(*port);
        } else if (name == "--db") {
            result.options.databasePath = value;
        } else if (name == "--blob-dir") {
            result.options.blobFolder = value;
        } else if (name == "--page-size") {
            const auto size = parseNumber<std::size_t>(value, 1, 100'000);
            if (!size)
                return fail("--page-size takes a number from 1 to 100000");
            result.options.pageRecords = *size;
        } else if (name == "--tls-cert") {
            result.options.tlsCertificate = value;
        } else if (name == "--tls-key") {
            result.options.tlsKey = value;
        } else {
            return fail("unknown option " + std::string(name));
        }
        // Checked only after the name is known, so "--listen=" is refused here, but "--bogus=" is
        // reported as unknown.
        if (value.empty())
            return fail(std::string(name) + " needs a value");
    }
    if (result.options.tlsCertificate.empty() != result.options.tlsKey.empty())
        return fail("--tls-cert and --tls-key go together");
    return result;
}

}  // namespace narvelo::relay
