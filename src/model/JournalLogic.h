#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <functional>
#include <optional>

// Stateless functions over the whole note text: how it falls into lines and identified
// sections, the tag filter and the open-task filter with the merges of an edited filtered
// view, the sidebar markers and tags, and the repairs the timeline and the sync engine make
// to it. Every function is pure; new ids come only from the generator passed in.
//
// Lines end at "\n" or at a "\r\n" pair; a lone "\r" is ordinary text. Every rebuilt text
// keeps each untouched line's bytes and terminator as they were.
namespace JournalLogic {

// One line of the note: its text without the terminator, and the terminator itself
// ("\n", "\r\n", or empty for the note's last line). Concatenating text + terminator over
// all lines gives the note back unchanged.
struct SectionLine
{
    QString text;
    QString terminator;

    bool operator==(const SectionLine &) const = default;
};

// One note: the tear-line that carries `id`, the note-break lines directly above it, and
// every line below it up to the next such tear-line. `header` is the tear-line's index in
// `lines`.
struct IdentifiedSection
{
    QString id;
    QList<SectionLine> lines;
    qsizetype header = 0;

    bool operator==(const IdentifiedSection &) const = default;
};

// The note cut at its id-bearing tear-lines: the preamble (the unfiled "now" area above the
// first of them) and the sections in note order. Ids may repeat.
struct IdentifiedDocument
{
    QList<SectionLine> preamble;
    QList<IdentifiedSection> sections;

    bool operator==(const IdentifiedDocument &) const = default;
};

QList<SectionLine> sectionLines(const QString &content);

// Note-break lines (bare or dated) travel with the line below them, so a note-break
// directly above a tear-line belongs to that tear-line's section.
IdentifiedDocument splitIdentifiedSections(const QString &content);

// ---- tag filter -------------------------------------------------------------------------

// The id of every section in note order, repeats kept.
QStringList allSectionIds(const QString &content);

// The ids of the id-bearing tear-lines whose tags hold `tag` (exact, case-sensitive).
QStringList sectionIds(const QString &content, const QString &tag);

// The text of the filtered view: every section whose id is in `ids`, in note order, the
// preamble left out. A piece whose last line has no terminator is joined with "\n"; the
// result never ends in a terminator.
QString extractSections(const QString &content, const QStringList &ids);

struct FilteredMerge
{
    // The new whole note.
    QString content;
    // The ids the filtered view now shows, in view order, after any re-id below.
    QStringList filteredIds;
    // Some edited section was placed under a fresh id: the view no longer matches the note
    // and has to be built again from `content` and `filteredIds`.
    bool reidentified = false;

    bool operator==(const FilteredMerge &) const = default;
};

// Writes an edited filtered view back into the whole note. Sections outside the filter are
// never touched; the k-th edited section with a filtered id X takes the place of the k-th
// note section with id X; note sections with a filtered id missing from the edit are
// deleted. Edited sections with an id the note does not hold are new sections, placed
// after the section of the previous edited section that has a place (before the first
// filtered section when there is none). An edited section whose id belongs to a section
// outside the filter, or that repeats an id more often than the note holds it, is kept as
// a new section under a fresh id from `generator` rather than dropped. The edited preamble
// goes before the section that heads the view.
//
// A replaced section whose last line lost its terminator in the view gets back the
// terminator that section's last line had, so an unedited view merges back byte for byte.
FilteredMerge mergeFilteredEdit(const QString &full, const QString &edited, const QStringList &filteredIds,
                                const std::function<QString()> &generator);

// The same merge, given the view the edit started from, which must be
// `extractSections(full, filteredIds)`. An edit inside one note of the view (the usual
// pause in typing) replaces that note's run and copies the rest of the note around it; any
// other edit is merged as above. The result is the same.
FilteredMerge mergeFilteredEdit(const QString &full, const QString &edited, const QStringList &filteredIds,
                                const std::function<QString()> &generator, const QString &view);

// ---- repairs ----------------------------------------------------------------------------

struct BackfillResult
{
    QString content;
    bool changed = false;

    bool operator==(const BackfillResult &) const = default;
};

// Gives every tear-line that carries no id " id:" plus one new generator value right after
// its date (before any tags). Line terminators ("\n", "\r\n", none) are kept byte for
// byte. When no tear-line lacked an id the text comes back unchanged, changed is false and
// the generator is never called.
BackfillResult backfillSectionIds(const QString &content, const std::function<QString()> &generator);

// Gives every section that repeats an earlier section's id a fresh id from `generator`,
// written into its tear-line in place of the old one; the first section with an id keeps
// it. (The rule the sync core applies when it finds no stored copy to prefer.) Without
// repeats the text comes back unchanged and the generator is never called.
BackfillResult repairDuplicateSectionIds(const QString &content, const std::function<QString()> &generator);

// What the timeline runs before it shows a filter: the id back-fill, then the duplicate
// repair, so that every section has an id of its own and an edit of one copy of a note can
// never be written over another.
BackfillResult prepareForFilter(const QString &content, const std::function<QString()> &generator);

// ---- sidebar ----------------------------------------------------------------------------

// A jump marker of the sidebar's rail.
struct JournalNoteMarker
{
    // "n-<index>" for a day of the current month, "m-<year>-<month>" for a month of the
    // current year, "y-<year>" for an earlier or later year; numbers unpadded.
    QString id;
    // "2025/03/01", "2025年03月" or "2024".
    QString label;
    // The 1-based index of the tear-line (note) to scroll to, counting every tear-line
    // with or without an id.
    int noteIndex = 0;

    bool operator==(const JournalNoteMarker &) const = default;
};

// One marker per day of the current month, per month of the rest of the current year and
// per other year, each pointing to the uppermost (newest) note of its period, newest first.
// Days, months and years are taken in `zone`; "now" decides the current year and month.
// Unless `includeAllNotes` is set or text stands above the first note, the first note gets
// no marker (it is the top of the timeline already). With `filterTag` only notes carrying
// that exact tag count.
QList<JournalNoteMarker> noteMarkers(const QString &content, const std::optional<QString> &filterTag,
                                     const QDateTime &now, bool includeAllNotes, const QTimeZone &zone);

// What the sidebar shows of the whole note: noteMarkers(content, std::nullopt, now, false,
// zone), allTags(content) and incompleteTaskCount(content), read in one pass over its lines
// with each tear-line parsed once (the three read apart parse every tear-line twice).
struct NoteOverview
{
    QList<JournalNoteMarker> markers;
    QStringList tags;
    int openTasks = 0;

    bool operator==(const NoteOverview &) const = default;
};
NoteOverview overview(const QString &content, const QDateTime &now, const QTimeZone &zone);

// Every tag of every tear-line, first occurrence kept, in note order (no sorting).
QStringList allTags(const QString &content);
// Whether some tear-line carries `tag`: the same answer as allTags(content).contains(tag),
// found by jumping from tear-line to tear-line and stopping at the first that carries it,
// so a tag of a recent note is found without reading the rest of a long note.
bool hasTag(const QString &content, const QString &tag);

// ---- open-task filter -------------------------------------------------------------------

// "- [ ] " at the start and no "<!-- wish -->" at the end (exact, no trimming).
bool isOpenTaskLine(const QString &text);
// The same with "- [x] " allowed as well.
bool isTaskLine(const QString &text);

// Which regions the task view shows, taken when the filter is switched on and kept while
// it stays on.
struct TaskFilterSnapshot
{
    // The preamble holds an open task.
    bool includeNow = false;
    // The ids of the sections holding an open task, in note order (repeats repeat).
    QStringList ids;

    bool operator==(const TaskFilterSnapshot &) const = default;
};

int incompleteTaskCount(const QString &content);

TaskFilterSnapshot taskFilterSnapshot(const QString &content);

// The task view: the preamble's task lines (with `includeNow`), then for every snapshot
// section its tear-line and its task lines. Pieces are joined with the note's own line
// terminator; the result never ends in one.
QString extractTaskLines(const QString &content, const TaskFilterSnapshot &snapshot);

struct TaskMerge
{
    QString content;
    // Lines typed outside the snapshot's regions were moved to the top of the preamble:
    // the view no longer matches the note and has to be built again.
    bool movedToPreamble = false;

    bool operator==(const TaskMerge &) const = default;
};

// Writes an edited task view back. In each snapshot region the edited lines fill the
// region's task-line slots in order (surplus slots are removed, extra lines go after the
// last task, or after the tear-line when none is left); every other line stays where it
// was. The k-th edited section with id X is the k-th note section with id X. A changed
// tear-line (same id) is written over the section's tear-line. Lines typed outside the
// snapshot's regions (a preamble the snapshot does not include, a new note, a repeated
// copy of a note) are inserted at the top of the preamble instead of being dropped; a
// snapshot region whose section is gone from the note contributes nothing.
TaskMerge mergeTaskFilteredEdit(const QString &full, const QString &edited, const TaskFilterSnapshot &snapshot);

// The same merge, given the view the edit started from, which must be
// `extractTaskLines(full, snapshot)`. An edit of one region only (the usual pause in typing)
// merges that region and copies the rest of the note around it, without reading the other
// regions; any other edit is merged as above. The result is the same.
TaskMerge mergeTaskFilteredEdit(const QString &full, const QString &edited, const TaskFilterSnapshot &snapshot,
                                const QString &view);

} // namespace JournalLogic
