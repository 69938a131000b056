/*
 * Turns an error into a short log label: the kind's name, followed in parentheses by the HTTP
 * status for rejected and server, or by the text for transport and local.
 */
#include "attachments/AttachmentTransferError.h"

QString AttachmentTransferError::describe() const
{
    switch (kind) {
    case Kind::rejected:
        return QStringLiteral("rejected(%1)").arg(status);
    case Kind::server:
        return QStringLiteral("server(%1)").arg(status);
    case Kind::transport:
        return QStringLiteral("transport(%1)").arg(text);
    case Kind::notConfigured:
        return QStringLiteral("notConfigured");
    case Kind::tooLarge:
        return QStringLiteral("tooLarge");
    case Kind::unauthorized:
        return QStringLiteral("unauthorized");
    case Kind::notFound:
        return QStringLiteral("notFound");
    case Kind::decryptionFailed:
        return QStringLiteral("decryptionFailed");
    case Kind::local:
        return QStringLiteral("local(%1)").arg(text);
    }
    // Reached only for a kind outside the named cases; the label is then empty.
    return QString();
}
