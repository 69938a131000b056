#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// The secret set that binds a device to its sync space: where the relay is, who the user
// is, the bearer token that proves it, and the 32-byte key that seals records end to end.
// The first device generates it; the others receive it as a pairing string.
struct CloudSyncCredentials
{
    // The relay's WebSocket endpoint ("wss://…/v1/sync"), kept as text as it was written or
    // received, except for its scheme, which is always lower case: every reader (the
    // WebSocket, the attachment endpoint) then sees one spelling of it.
    QString endpoint;
    QString userId;    // 64 lowercase hex digits for generated credentials: SHA-256 of the token
    QString token;     // 43 characters of URL-safe Base64 for generated credentials
    QByteArray keyData; // the end-to-end key

    bool operator==(const CloudSyncCredentials &) const = default;

    static constexpr int kKeySize = 32;

    // `endpoint` with the scheme before its first ":" in lower case; the rest as written.
    static QString withLowerCaseScheme(const QString &endpoint);

    // Fresh credentials for `endpoint` from the secure random source (throws
    // Crypto::CryptoError if the source fails).
    static CloudSyncCredentials generate(const QString &endpoint);

    // Whether a token may travel to `url`: "wss", or "ws" only to a loopback host (a relay
    // on this machine or behind a local tunnel), so a token never crosses a network in
    // clear text. The scheme is compared as QUrl gives it (lower case).
    static bool isSecureEndpoint(const QUrl &url);

    QUrl endpointUrl() const { return QUrl(endpoint, QUrl::StrictMode); }

    // "narvelo-sync://v1?ep=…&u=…&t=…&k=…"; empty when it cannot be formed or would not
    // be read back as these credentials by fromPairingString().
    QString pairingString() const;

    // Reads a pairing string strictly (the caller trims white space first). Nothing is
    // returned for any deviation: another scheme or host (compared exactly as written), a
    // query that follows the fragment, an endpoint that is not "wss" (in any case; it is
    // kept in lower case) or "ws" to a loopback host, an empty user or token, a key that is not 32 bytes.
    static std::optional<CloudSyncCredentials> fromPairingString(const QString &text);

    // The JSON form kept in the keychain and the fallback file.
    QByteArray toJson() const;
    // Fails on a missing member, a wrong JSON type, an endpoint that is not a URL or a key
    // that is not strict Base64. The key length is checked by the credential store.
    static std::optional<CloudSyncCredentials> fromJson(const QByteArray &json);

    // True when the key can seal records (exactly 32 bytes).
    bool hasUsableKey() const { return keyData.size() == kKeySize; }
};
