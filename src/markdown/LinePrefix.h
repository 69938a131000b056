#pragma once

#include <QLatin1String>
#include <QStringView>

// Prefix tests of the Markdown line grammar. A marker such as "- " or "```" counts only
// when it ends on a character boundary: "- " followed by a combining accent is no bullet,
// because the space and the accent form one character. Cutting there would separate the
// accent from its base and the writer would not give the line back.
namespace LinePrefix {

// True when `text` starts with `prefix` (ASCII) and a character boundary follows it.
bool startsWith(QStringView text, QLatin1String prefix);

// True when a character (grapheme cluster) boundary lies at UTF-16 offset `at`; the
// code point before `at` must not be a regional indicator or part of an emoji sequence
// (it is a digit or an ASCII mark wherever this is used).
bool isBoundary(QStringView text, qsizetype at);

// True for a code unit that is a character of its own wherever it stands: below U+0300
// (no extending, spacing or prepended mark there; a CR joins only a line feed), or one
// of the common CJK letters and signs that never join the character before them.
bool standsAloneAnywhere(char16_t c);

} // namespace LinePrefix
