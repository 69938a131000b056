#pragma once

#include <QString>
#include <QByteArray>
#include <QStringView>

#include <functional>

// An 8-character token from A-Z, a-z, 0-9 that names a note (section) or a run of
// dated paragraphs.
namespace SectionId {

inline constexpr int kLength = 8;

// The 62 characters: upper-case letters, lower-case letters, then digits.
QStringView alphabet();

// 8 characters drawn uniformly from the alphabet with the secure random source.
// Throws Crypto::CryptoError when the random source fails.
QString generate();

// The same draw over a given byte source (called with the number of bytes it wants); the
// secure source is the one every caller but the tests uses.
QString generateFrom(const std::function<QByteArray(int)> &randomBytes);

// True when `text` is exactly 8 ASCII letters or digits.
bool isValid(QStringView text);

} // namespace SectionId
