#pragma once

#include <QString>

#include <optional>

// Joins two versions of one section (or of the head) that were changed apart, by lines,
// so that no line typed on either side is lost. Pure and deterministic: the same inputs
// give the same text on every device. No conflict markers and no new marker lines.
namespace SyncLineMerge {

// `winner` is the version that won by stamp, `loser` the other one. With `base` (the last
// text both sides agreed on) the merge is three-way: a line either side removed from the
// base is left out, every line either side added is kept. Without it every line of both
// is kept: the winner's lines, and each line of the loser that the winner lacks after
// its nearest preceding line common to both. Where both sides changed the same place,
// the winner's lines come first, then the loser's. With `hasHeader` the text is a section
// opened by its tear-line header (the first line and any directly following tear-lines
// with its id): the winner's header is kept, the loser's is dropped, so the merge opens
// exactly one section.
// Line ends are "\n"; a "\r" before it belongs to the line (CR LF text merges as such).
// The result ends with "\n" when the winner does (or, with an empty winner, the loser).
//
// `removals` says whose removals of base lines count. A device's own text descends from
// the base it keeps, so its removals are the user's; the other side may hold a version
// made before a line reached it, whose "removal" is a line it never saw.
enum class Removals { BothSides, WinnerOnly, LoserOnly };

QString merge(const std::optional<QString> &base, const QString &winner, const QString &loser, bool hasHeader,
              Removals removals = Removals::BothSides);

} // namespace SyncLineMerge
