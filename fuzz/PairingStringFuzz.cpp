// The pairing string a user pastes: read strictly, and credentials read from one write a
// pairing string that reads back to the same credentials. The keychain's JSON form too.

#include "FuzzCheck.h"

#include "sync/CloudSyncCredentials.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > FuzzCheck::kMaxInput)
        return 0;
    const QString text = FuzzCheck::text(data, size);
    if (const std::optional<CloudSyncCredentials> read = CloudSyncCredentials::fromPairingString(text)) {
        FUZZ_CHECK(read->hasUsableKey() && !read->userId.isEmpty() && !read->token.isEmpty(),
                   QStringLiteral("accepted: ") + text);
        const QString written = read->pairingString();
        FUZZ_CHECK(CloudSyncCredentials::fromPairingString(written) == read,
                   QStringLiteral("read: ") + text + QStringLiteral("\nwritten: ") + written);
        FUZZ_CHECK(CloudSyncCredentials::fromJson(read->toJson()) == read, QStringLiteral("json of ") + text);
    }
    if (const std::optional<CloudSyncCredentials> json = CloudSyncCredentials::fromJson(FuzzCheck::bytes(data, size)))
        FUZZ_CHECK(CloudSyncCredentials::fromJson(json->toJson()) == json, QStringLiteral("json: ") + text);
    return 0;
}
