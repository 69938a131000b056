#pragma once

#include <QString>
#include <QStringView>

// Text that must stay on one Markdown line: a table cell, a schedule row, a title.
namespace LineText {

// `text` with every line break (LF, CR, a CR LF pair, VT, FF, U+0085, U+2028, U+2029)
// replaced by one space. A break inside such a field would split its line when the note
// is read again, tearing the block apart.
QString singleLine(QStringView text);

} // namespace LineText
