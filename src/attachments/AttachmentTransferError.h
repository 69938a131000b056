#pragma once

#include <QString>

// Why an attachment request failed. The uploader and the downloader treat the kinds
// differently: some are worth a later retry, some can never succeed.
struct AttachmentTransferError
{
    enum class Kind {
        rejected,         // a 4xx other than 401, 404 and 413 (status)
        server,           // any other status outside 2xx, 1xx and 3xx included (status)
        transport,        // the request did not complete (text)
        notConfigured,    // no attachment URL can be formed from the endpoint and id
        tooLarge,         // 413, a plaintext over the limit, or an answer over the limit
        unauthorized,     // 401
        notFound,         // 404 for GET and PUT
        decryptionFailed, // a downloaded blob did not open
        local,            // this device failed before sending (sealing, reading the file) (text)
    };

    Kind kind = Kind::transport;
    int status = 0; // rejected, server
    QString text;   // transport, local

    bool operator==(const AttachmentTransferError &) const = default;

    static AttachmentTransferError rejected(int status) { return {Kind::rejected, status, {}}; }
    static AttachmentTransferError server(int status) { return {Kind::server, status, {}}; }
    static AttachmentTransferError transport(const QString &text) { return {Kind::transport, 0, text}; }
    static AttachmentTransferError local(const QString &text) { return {Kind::local, 0, text}; }
    static AttachmentTransferError of(Kind kind) { return {kind, 0, {}}; }

    // For log lines: "server(503)", "transport(Connection refused)", "notFound".
    QString describe() const;
};
