#pragma once

#include <QString>

// Joins this device's version of a section (or of the head) with the relay's, when both
// were made from one known text: the version of the revision this device's push named,
// which the relay's version descends from (it refuses a version made without seeing the
// one it replaces). Both sides' changes count:
// - a line replaced or removed on one side and unchanged on the other takes that change;
// - a line changed differently on both sides keeps both forms (nothing typed is lost);
// - lines inserted on both sides at one place are all kept, the relay's first.
// With `hasHeader` the text is a section opened by its tear-line header: the header that
// differs from the base's is kept (the relay's when both changed it), so the merge opens
// exactly one section. Pure and deterministic.
namespace SyncExactMerge {

QString merge(const QString &base, const QString &mine, const QString &theirs, bool hasHeader);

} // namespace SyncExactMerge
