#pragma once

#include <QString>

#include <optional>

// Where a blob lives on the relay: the pairing's WebSocket endpoint with "wss://" mapped
// to "https://" (or "ws://" to "http://") and its final "/v1/sync" replaced by
// "/v1/att/" + id. Query strings and path prefixes before "/v1/sync" are kept as written.
namespace AttachmentEndpoint {

// Absent when the id is not valid, the scheme is not ws/wss (in any case), the endpoint does not end
// with "/v1/sync" or has nothing before it. The endpoint is trimmed of white space and
// line breaks first (any Unicode space).
std::optional<QString> url(const QString &syncEndpoint, const QString &id);

} // namespace AttachmentEndpoint
