#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Exact readers for the JSON the sync client exchanges and stores. A value of the wrong
// JSON type never reads as a default: 1.5 or true where an integer belongs, 1 where a
// boolean belongs, a number where a string belongs all fail.
namespace StrictJson {

// A JSON number that is a whole number within the signed 64-bit range, read exactly
// (9007199254740993 stays itself). 1e3 and 1.0 are the whole numbers 1000 and 1.
std::optional<qint64> int64(const QJsonValue &value);

std::optional<bool> boolean(const QJsonValue &value);
std::optional<QString> string(const QJsonValue &value);

// True when the key is absent or holds null: optional fields read such a key as absent.
bool isAbsent(const QJsonObject &object, const QString &key);

// Standard Base64 with padding: the alphabet A-Z a-z 0-9 + /, a length that is a multiple
// of 4 and "=" only at the end. Anything else (base64url, blanks, missing padding) fails.
std::optional<QByteArray> base64(const QString &text);

} // namespace StrictJson
