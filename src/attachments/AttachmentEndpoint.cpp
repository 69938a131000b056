/*
 * Maps the pairing's WebSocket sync endpoint to the HTTP address of one blob by swapping the
 * scheme for its HTTP counterpart, cutting off the trailing sync path and appending the attachment
 * path and id. When any of these steps cannot apply, the function gives no address.
 */
#include "attachments/AttachmentEndpoint.h"

#include "attachments/AttachmentId.h"
#include "foundation/Text.h"

namespace AttachmentEndpoint {

std::optional<QString> url(const QString &syncEndpoint, const QString &id)
{
    if (!AttachmentId::isValidId(id))
        return std::nullopt;
    const QString endpoint = Text::trimWhitespaceNewlines(syncEndpoint);
    static const QString wss = QStringLiteral("wss://");
    static const QString ws = QStringLiteral("ws://");
    static const QString syncPath = QStringLiteral("/v1/sync");
    QString scheme;
    QString rest;
    // A scheme is case-insensitive: "WSS://" is the same endpoint the WebSocket opens.
    if (endpoint.startsWith(wss, Qt::CaseInsensitive)) {
        scheme = QStringLiteral("https://");
        rest = endpoint.mid(wss.size());
    } else if (endpoint.startsWith(ws, Qt::CaseInsensitive)) {
        scheme = QStringLiteral("http://");
        rest = endpoint.mid(ws.size());
    } else {
        return std::nullopt;
    }
    // The scheme match ignores case, but this path match does not, so an endpoint ending in
    // "/V1/SYNC" gives no address.
    if (!rest.endsWith(syncPath))
        return std::nullopt;
    rest.chop(syncPath.size());
    // An endpoint that held only the scheme and the sync path would leave no host in the address.
    if (rest.isEmpty())
        return std::nullopt;
    return scheme + rest + QStringLiteral("/v1/att/") + id;
}

} // namespace AttachmentEndpoint
