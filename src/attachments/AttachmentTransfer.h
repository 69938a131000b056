#pragma once

#include "attachments/AttachmentTransferError.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QObject;

// Sealed blobs over HTTP(S) to the relay: HEAD tests whether a blob is stored, GET fetches
// and opens one, PUT stores one (after a HEAD, and only when missing). Every request carries
// the bearer token, the user id and this device's id; redirects are never followed, so the
// token cannot travel to another host. Made fresh from the credentials for every download
// request and every upload pass.
//
// Results arrive through callbacks on the thread of `network` (the GUI thread), always on
// a later turn of the event loop, and only while `context` lives.
struct AttachmentTransfer
{
    static constexpr qint64 kMaxPlaintextBytes = 26'214'400;            // 25 MiB
    static constexpr qint64 kMaxBlobBytes = kMaxPlaintextBytes + 28;     // sealed
    static constexpr int kDefaultTimeoutMs = 60'000;

    QString syncEndpoint; // the pairing's WebSocket endpoint, as written
    QString token;
    QString userId;
    QString deviceId;
    QByteArray encKey;    // the attachment sealing key
    QPointer<QNetworkAccessManager> network;
    int timeoutMs = kDefaultTimeoutMs; // per request, without progress

    using ExistsDone = std::function<void(std::optional<AttachmentTransferError> error, bool exists)>;
    using DownloadDone = std::function<void(std::optional<AttachmentTransferError> error, QByteArray plaintext)>;
    using UploadDone = std::function<void(std::optional<AttachmentTransferError> error)>;

    // HEAD: 404 means not stored.
    void exists(const QString &id, QObject *context, ExistsDone done) const;
    // GET and open. An answer larger than a sealed 25 MiB blob is cut off as tooLarge.
    void download(const QString &id, QObject *context, DownloadDone done) const;
    // Over 25 MiB: tooLarge without any request. Otherwise HEAD; when missing, seal and PUT.
    void upload(const QByteArray &plaintext, const QString &id, QObject *context, UploadDone done) const;

    // The error of a completed HTTP answer; absent for 2xx.
    static std::optional<AttachmentTransferError> mapStatus(int status);

private:
    enum class Method { Head, Get, Put };
    using Finished = std::function<void(std::optional<AttachmentTransferError> error, int status, QByteArray body)>;
    void perform(Method method, const QString &id, const QByteArray &body, QObject *context, Finished done) const;
};
