#pragma once

#include <QString>

// What the user reads when a private file could not be written: a Japanese reason for the
// common kinds of trouble first, then the system's own technical text for whoever needs it.
namespace FileErrorText {

// The Japanese reason for a system error number (errno); a general one for the others.
QString reason(int code);

// "<reason>(詳細: <technical>)", or the reason alone without a technical text.
QString describe(int code, const QString &technical);

} // namespace FileErrorText
