#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The two readings of a marker line the sync core makes on every poll: the id of a
// tear-line (to cut the note) and the line without its id (to hash a section). Reading a
// marker means parsing and re-writing its date, and a long journal holds thousands of
// them that rarely change, so the answers are remembered per line text (per thread, up to
// a fixed number of lines; the memo starts afresh when full). Results are exactly those
// of TearLine and NoteBreak.
namespace MarkerMemo {

// TearLine::parse(line)->id; nothing for a line that is no tear-line or carries no id.
std::optional<QString> tearLineId(QStringView line);

// TearLine::strippingId(NoteBreak::strippingId(line)).
QString withoutId(QStringView line);

} // namespace MarkerMemo
