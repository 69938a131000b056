/*
 * Talks to the relay's attachment endpoint over Qt networking. perform builds one authenticated
 * request for an id, caps how much a non-HEAD reply may deliver and hands the error, status and
 * body to its callback; mapStatus turns HTTP codes into AttachmentTransferError kinds. exists,
 * download and upload sit on perform: download opens the sealed body with the encryption key, and
 * upload first asks whether the blob is already stored, then seals and sends it only when it is
 * not. Every callback runs on a later event-loop turn and is skipped once the context object is
 * gone.
 */
#include "attachments/AttachmentTransfer.h"

#include "attachments/AttachmentCrypto.h"
#include "attachments/AttachmentEndpoint.h"
#include "foundation/Crypto.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

using Error = AttachmentTransferError;

// Runs `call` on a later turn, and only while `context` lives: callers never see their
// callback run inside the call that asked for it.
void later(QObject *context, std::function<void()> call)
{
    QTimer::singleShot(0, context, std::move(call));
}

} // namespace

std::optional<AttachmentTransferError> AttachmentTransfer::mapStatus(int status)
{
    // Any 2xx is success; 401, 404 and 413 get their own kinds, other 4xx keep their code as
    // rejected, and everything else, 3xx included, is a server error: 302 gives server(302).
    if (status >= 200 && status <= 299)
        return std::nullopt;
    switch (status) {
    case 401:
        return Error::of(Error::Kind::unauthorized);
    case 404:
        return Error::of(Error::Kind::notFound);
    case 413:
        return Error::of(Error::Kind::tooLarge);
    default:
        break;
    }
    if (status >= 400 && status <= 499)
        return Error::rejected(status);
    return Error::server(status);
}

void AttachmentTransfer::perform(Method method, const QString &id, const QByteArray &body, QObject *context,
                                 Finished done) const
{
    const std::optional<QString> address = AttachmentEndpoint::url(syncEndpoint, id);
    const QUrl url(address.value_or(QString()), QUrl::StrictMode);
    // A missing endpoint, an address that does not parse strictly or no network manager all end in
    // notConfigured with status 0 and an empty body, reported on a later turn like a real answer.
    if (!address || !url.isValid() || !network) {
        later(context, [done] { done(Error::of(Error::Kind::notConfigured), 0, {}); });
        return;
    }

    QNetworkRequest request(url);
    // The transfer timeout aborts the request when no bytes move for timeoutMs.
    request.setTransferTimeout(timeoutMs);
    // The bearer token must never follow a redirect to another host; a 3xx is an answer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("X-User-Id", userId.toUtf8());
    request.setRawHeader("X-Device-Id", deviceId.toUtf8());

    QNetworkReply *reply = nullptr;
    switch (method) {
    case Method::Head:
        reply = network->head(request);
        break;
    case Method::Get:
        reply = network->get(request);
        break;
    case Method::Put:
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        // The length is that of the sealed body, so the server knows the size before the body
        // arrives.
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        reply = network->put(request, body);
        break;
    }

    // No answer of the relay is larger than a sealed blob; a faulty or hostile server must
    // not stream without end into memory. (A HEAD answer announces the blob's size without
    // sending it.)
    auto cutOff = std::make_shared<bool>(false);
    // cutOff is shared by the size checks and the finished handler, so an abort made here is
    // reported as tooLarge rather than as the transport error the abort would otherwise give.
    if (method != Method::Head) {
        auto checkSize = [reply, cutOff](qint64 size) {
            // Checked twice, against an announced Content-Length as soon as headers arrive and
            // against the bytes received so far, so a reply without a length or with a false one
            // is stopped too; the flag makes the abort happen once.
            if (size > kMaxBlobBytes && !*cutOff) {
                *cutOff = true;
                reply->abort();
            }
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, checkSize] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid())
                checkSize(length.toLongLong());
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [checkSize](qint64 received, qint64) { checkSize(received); });
    }

    QPointer<QObject> guard(context);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, cutOff, guard, done] {
        // deleteLater comes first, so the reply is freed on every path, including when the context
        // is gone and nothing is reported.
        reply->deleteLater();
        if (!guard)
            return;
        if (*cutOff) {
            done(Error::of(Error::Kind::tooLarge), 0, {});
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No HTTP status means no answer arrived; Qt's error text, or "no response", becomes a
        // transport error with status 0.
        if (!status.isValid()) {
            const QString text = reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                          : QStringLiteral("no response");
            done(Error::transport(text), 0, {});
            return;
        }
        const int code = status.toInt();
        // A 2xx whose body broke off is not a success: the blob would not open, and the
        // downloader would give up on a transient fault.
        if (code >= 200 && code <= 299 && reply->error() != QNetworkReply::NoError) {
            done(Error::transport(reply->errorString()), code, {});
            return;
        }
        // Non-2xx codes also arrive here without an error: the status is passed on and each caller
        // maps it, so exists can treat 404 as not stored.
        done(std::nullopt, code, reply->readAll());
    });
}

void AttachmentTransfer::exists(const QString &id, QObject *context, ExistsDone done) const
{
    perform(Method::Head, id, {}, context, [done](std::optional<Error> error, int status, QByteArray) {
        if (error)
            return done(error, false);
        // 404 is handled before mapStatus, which would turn it into notFound: for HEAD it only
        // means the blob is not there yet.
        if (status == 404)
            return done(std::nullopt, false);
        if (std::optional<Error> mapped = mapStatus(status))
            return done(mapped, false);
        done(std::nullopt, true);
    });
}

void AttachmentTransfer::download(const QString &id, QObject *context, DownloadDone done) const
{
    // The key is copied into the callback, which captures no pointer to this transfer.
    const QByteArray key = encKey;
    perform(Method::Get, id, {}, context, [done, key, id](std::optional<Error> error, int status, QByteArray body) {
        if (!error)
            error = mapStatus(status);
        if (error)
            return done(error, {});
        // Any body open rejects becomes decryptionFailed, which the caller can tell apart from a
        // network or status error.
        AttachmentCrypto::Opened opened = AttachmentCrypto::open(body, key, id);
        if (!opened.ok())
            return done(Error::of(Error::Kind::decryptionFailed), {});
        done(std::nullopt, std::move(opened.plaintext));
    });
}

void AttachmentTransfer::upload(const QByteArray &plaintext, const QString &id, QObject *context,
                                UploadDone done) const
{
    // The plaintext limit is checked before any request, and its error still arrives on a later
    // turn.
    if (plaintext.size() > kMaxPlaintextBytes) {
        later(context, [done] { done(Error::of(Error::Kind::tooLarge)); });
        return;
    }
    // A copy of the whole transfer travels into the callbacks, so the upload can go on after this
    // object is gone; the context is held only through guard, which is null once it is destroyed.
    const AttachmentTransfer self = *this;
    QPointer<QObject> guard(context);
    exists(id, context, [self, plaintext, id, guard, done](std::optional<Error> error, bool stored) {
        // An error from HEAD ends the upload with that error; a blob already stored ends it with
        // none and is not sent again.
        if (error || stored)
            return done(error);
        QByteArray sealed;
        // seal reports failure by throwing Crypto::CryptoError, which is turned into a local error
        // here instead of escaping the callback.
        try {
            sealed = AttachmentCrypto::seal(plaintext, self.encKey, id);
        } catch (const Crypto::CryptoError &e) {
            return done(Error::local(QString::fromUtf8(e.what())));
        }
        self.perform(Method::Put, id, sealed, guard, [done](std::optional<Error> error, int status, QByteArray) {
            // A transport error wins; otherwise the PUT's status decides, any 2xx being success.
            done(error ? error : mapStatus(status));
        });
    });
}
