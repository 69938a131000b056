#include "model/JournalLogic.h"

#include "foundation/IsoDate.h"
#include "foundation/Text.h"
#include "model/NoteBreak.h"
#include "model/TearLine.h"
#include "model/ZoneDays.h"

#include <QHash>
#include <QSet>
#include <QStringMatcher>

#include <algorithm>

namespace JournalLogic {

namespace {

using Lines = QList<SectionLine>;

constexpr QLatin1String kOpenTask{"- [ ] "};
constexpr QLatin1String kDoneTask{"- [x] "};
constexpr QLatin1String kWishSuffix{"<!-- wish -->"};
constexpr QLatin1String kIdToken{" id:"};

std::optional<TearLine::Parsed> tearLine(const QString &text)
{
    if (!text.startsWith(TearLine::kOpening))
        return std::nullopt;
    return TearLine::parse(text);
}

// The id of an id-bearing tear-line.
std::optional<QString> tearLineId(const QString &text)
{
    const auto parsed = tearLine(text);
    return parsed ? parsed->id : std::nullopt;
}

// Every piece of `content` between line feeds, as content.split('\n') gives them (a CR
// before the LF stays with the piece), without copying any.
template<typename Visit>
void forEachLine(const QString &content, Visit &&visit)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = content.indexOf(u'\n', start);
        if (end < 0) {
            visit(QStringView(content).sliced(start));
            return;
        }
        visit(QStringView(content).sliced(start, end - start));
        start = end + 1;
    }
}

bool isNoteBreakLine(const QString &text)
{
    return text.startsWith(u'<') && NoteBreak::isMarker(text);
}

QString joined(const Lines &lines)
{
    qsizetype size = 0;
    for (const SectionLine &line : lines)
        size += line.text.size() + line.terminator.size();
    QString out;
    out.reserve(size);
    for (const SectionLine &line : lines) {
        out += line.text;
        out += line.terminator;
    }
    return out;
}

// The tear-line `text` (an id-bearing tear-line) with its id replaced. A parsed tear-line
// is the opening, the date in its canonical form and " id:" right before the id, all
// ASCII, so the id's offset follows from the date alone.
QString renamedTearLine(const QString &text, const QString &newId)
{
    const auto parsed = tearLine(text);
    if (!parsed || !parsed->id)
        return text;
    const qsizetype at = TearLine::kOpening.size() + IsoDate::format(parsed->date).size() + kIdToken.size();
    QString out = text;
    out.replace(at, parsed->id->size(), newId);
    return out;
}

void rename(IdentifiedSection &section, const QString &newId)
{
    SectionLine &header = section.lines[section.header];
    header.text = renamedTearLine(header.text, newId);
    section.id = newId;
}

QString documentText(const IdentifiedDocument &doc)
{
    Lines all = doc.preamble;
    for (const IdentifiedSection &section : doc.sections)
        all += section.lines;
    return joined(all);
}

// Where an id-bearing tear-line's section begins in the note, and the id it carries.
struct SectionStart
{
    qsizetype at = 0;
    // Where its tear-line starts.
    qsizetype header = 0;
    // The id, in the text's own characters.
    QStringView id;
};

// The text of the line that runs from `start` to the line feed at `end` (or to the note's
// end), as sectionLines gives it: a CR right before the line feed is the terminator's.
QStringView lineTextAt(const QString &content, qsizetype start, qsizetype end)
{
    const bool feed = end < content.size();
    if (feed && end > start && content.at(end - 1) == u'\r')
        --end;
    return QStringView(content).sliced(start, end - start);
}

// A QString over the note's own characters, not a copy, for the readers that take one;
// valid while the note is.
QString rawText(QStringView text)
{
    return QString::fromRawData(text.data(), text.size());
}

bool isNoteBreakText(QStringView text)
{
    return text.startsWith(u'<') && isNoteBreakLine(rawText(text));
}

// The sections splitIdentifiedSections finds, as starts in the text: each begins at the
// note-break lines directly above its tear-line (or the tear-line itself) and ends where
// the next begins, the last at the note's end; the preamble is what lies before the first.
// Found by jumping from tear-line opening to tear-line opening, without splitting the note
// into lines.
QList<SectionStart> identifiedSectionStarts(const QString &content)
{
    // One matcher for the whole walk: QString::indexOf would prepare the search again at
    // every tear-line.
    const QStringMatcher opening{QString(TearLine::kOpening)};
    QList<SectionStart> starts;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = opening.indexIn(content, from);
        if (at < 0)
            return starts;
        qsizetype end = content.indexOf(u'\n', at);
        if (end < 0)
            end = content.size();
        // Only a line that starts with the opening is a tear-line.
        if (at == 0 || content.at(at - 1) == u'\n') {
            if (const auto id = TearLine::idOf(lineTextAt(content, at, end))) {
                qsizetype start = at;
                while (start > 0) {
                    const qsizetype feed = start - 1;
                    const qsizetype above = feed == 0 ? 0 : content.lastIndexOf(u'\n', feed - 1) + 1;
                    if (!isNoteBreakText(lineTextAt(content, above, feed)))
                        break;
                    start = above;
                }
                starts.append({start, at, *id});
            }
        }
        if (end >= content.size())
            return starts;
        from = end + 1;
    }
}

// A run of whole lines taken from a text: a slice of it, or a text of its own (a section
// whose tear-line was renamed). `open` when its last line has no terminator, which only
// the text's own last line lacks.
struct TextRun
{
    QStringView slice;
    QString owned;
    bool open = false;

    static TextRun of(const QString &text, qsizetype from, qsizetype to)
    {
        return TextRun{QStringView(text).sliced(from, to - from), QString(), to == text.size()};
    }

    bool isEmpty() const { return owned.isNull() ? slice.isEmpty() : owned.isEmpty(); }
    QStringView view() const { return owned.isNull() ? slice : QStringView(owned); }

    // Ends the run's open last line with the terminator that the run [.., end) of `text`
    // has on its last line (none when that run reaches the text's end).
    void giveTerminator(const QString &text, qsizetype end)
    {
        if (end == text.size())
            return;
        owned = view().toString();
        owned += end >= 2 && text.at(end - 2) == u'\r' ? QStringLiteral("\r\n") : QStringLiteral("\n");
        open = false;
    }
};

// The section [section.at, end) of `text` with its tear-line carrying `newId`.
TextRun renamedRun(const QString &text, const SectionStart &section, qsizetype end, const QString &newId)
{
    qsizetype lineEnd = text.indexOf(u'\n', section.header);
    if (lineEnd < 0 || lineEnd > end)
        lineEnd = end;
    const QStringView header = lineTextAt(text, section.header, lineEnd);
    QString owned = QStringView(text).sliced(section.at, section.header - section.at).toString();
    owned += renamedTearLine(header.toString(), newId);
    owned += QStringView(text).sliced(section.header + header.size(), end - section.header - header.size());
    return TextRun{QStringView(), owned, end == text.size()};
}

// Joins runs into one text: a run whose last line has no terminator is ended with "\n"
// when another run follows it.
class RunWriter
{
public:
    explicit RunWriter(qsizetype capacity) { m_text.reserve(capacity); }

    void append(const TextRun &run)
    {
        if (run.isEmpty())
            return;
        if (m_open)
            m_text += u'\n';
        m_text += run.view();
        m_open = run.open;
    }

    QString text() const { return m_text; }

private:
    QString m_text;
    bool m_open = false;
};

// ---- task filter helpers ----

bool isTaskText(QStringView text)
{
    return (text.startsWith(kOpenTask) || text.startsWith(kDoneTask)) && !text.endsWith(kWishSuffix);
}

// A line read in place: its text is [start, textEnd), its terminator [textEnd, end).
struct LineAt
{
    qsizetype start = 0;
    qsizetype textEnd = 0;
    qsizetype end = 0;
};

// The task lines of the run [from, to) of `content`, found by jumping from "[" to "[" (a
// search for one character runs fastest) and reading only lines that start with "- [".
QList<LineAt> taskLinesIn(const QString &content, qsizetype from, qsizetype to)
{
    QList<LineAt> lines;
    const QStringView run = QStringView(content).first(to);
    qsizetype search = from + 2;
    while (search < to) {
        const qsizetype bracket = run.indexOf(u'[', search);
        if (bracket < 0)
            break;
        const qsizetype at = bracket - 2;
        // Only a line that starts with "- [" can be a task.
        if (content.at(at) != u'-' || content.at(at + 1) != u' ' || (at > 0 && content.at(at - 1) != u'\n')) {
            search = bracket + 1;
            continue;
        }
        qsizetype feed = content.indexOf(u'\n', bracket);
        if (feed < 0)
            feed = content.size();
        const QStringView text = lineTextAt(content, at, feed);
        if (isTaskText(text))
            lines.append({at, at + text.size(), std::min(feed + 1, content.size())});
        search = feed + 3;
    }
    return lines;
}

// The terminator of the line whose line feed is at `feed`: "\r\n" or "\n".
QStringView terminatorAt(const QString &content, qsizetype feed)
{
    const bool crlf = feed > 0 && content.at(feed - 1) == u'\r';
    return QStringView(content).sliced(crlf ? feed - 1 : feed, crlf ? 2 : 1);
}

// The terminator of the first line of [from, to) that has one, or an empty view.
QStringView firstTerminatorIn(const QString &content, qsizetype from, qsizetype to)
{
    const qsizetype feed = content.indexOf(u'\n', from);
    if (feed < 0 || feed >= to)
        return {};
    return terminatorAt(content, feed);
}

// The lines of [from, to) of an edited view that carry what the user wrote: everything but
// blank lines, note-break lines and id-bearing tear-lines. Views of `text`.
void appendTaskContentLines(QList<QStringView> &out, const QString &text, qsizetype from, qsizetype to)
{
    qsizetype start = from;
    while (start < to) {
        qsizetype feed = text.indexOf(u'\n', start);
        if (feed < 0 || feed >= to)
            feed = to;
        const QStringView line = lineTextAt(text, start, feed);
        if (!Text::trimmedSpacesTabs(line).isEmpty() && !isNoteBreakText(line) &&
            !(line.startsWith(TearLine::kOpening) && TearLine::idOf(line)))
            out.append(line);
        start = feed + 1;
    }
}

// Writes the merged note: runs of the note, lines of the edit. Keeps the first line
// terminator written, which lines typed outside every region take.
class TaskWriter
{
public:
    explicit TaskWriter(qsizetype capacity) { m_text.reserve(capacity); }

    void run(const QString &content, qsizetype from, qsizetype to)
    {
        if (from >= to)
            return;
        m_text += QStringView(content).sliced(from, to - from);
        if (m_firstTerminator.isNull())
            noteTerminator(firstTerminatorIn(content, from, to));
    }
    void text(QStringView text) { m_text += text; }
    void terminator(QStringView terminator)
    {
        m_text += terminator;
        noteTerminator(terminator);
    }

    const QString &result() const { return m_text; }
    // The first terminator written, null when none was.
    const QString &firstTerminator() const { return m_firstTerminator; }

private:
    void noteTerminator(QStringView terminator)
    {
        if (m_firstTerminator.isNull() && !terminator.isEmpty())
            m_firstTerminator = terminator.toString();
    }

    QString m_text;
    QString m_firstTerminator;
};

// One region [from, to) of the note merged with its edited lines: the edited texts fill the
// region's task lines in order (each keeps its terminator), surplus task lines go, extra
// texts follow the last task line (or start at `insertWhenEmpty`), each ended with the
// terminator of the line above it (or the first below it, or `fallback`); at the note's end
// the last new line gets none, so the note still ends as it did. A tear-line given in
// `header` is written over the one at `headerAt`.
void mergeTaskRegion(TaskWriter &out, const QString &full, qsizetype from, qsizetype to, qsizetype insertWhenEmpty,
                     const QList<QStringView> &texts, std::optional<std::pair<qsizetype, QStringView>> header,
                     QStringView fallback)
{
    qsizetype cursor = from;
    if (header) {
        const auto [headerAt, headerText] = *header;
        qsizetype feed = full.indexOf(u'\n', headerAt);
        if (feed < 0)
            feed = full.size();
        out.run(full, cursor, headerAt);
        out.text(headerText);
        cursor = headerAt + lineTextAt(full, headerAt, feed).size();
    }
    const QList<LineAt> tasks = taskLinesIn(full, cursor, to);
    const qsizetype kept = std::min(tasks.size(), texts.size());
    for (qsizetype k = 0; k < tasks.size(); ++k) {
        out.run(full, cursor, tasks[k].start);
        if (k < kept) {
            out.text(texts[k]);
            cursor = tasks[k].textEnd;
        } else {
            cursor = tasks[k].end;
        }
    }
    if (texts.size() > tasks.size()) {
        const qsizetype at = tasks.isEmpty() ? insertWhenEmpty : tasks.last().end;
        out.run(full, cursor, at);
        cursor = at;
        const bool regionEmpty = from == to;
        // The line above the new ones, when it is the note's last line and has no
        // terminator (only that line has none).
        const bool afterOpenLast = at > from && at == full.size() && full.at(at - 1) != u'\n';
        QStringView terminator;
        if (at > from && !afterOpenLast) {
            terminator = terminatorAt(full, at - 1);
        } else if (afterOpenLast) {
            const qsizetype lastStart = full.lastIndexOf(u'\n', at - 1) + 1;
            terminator = lastStart > from ? terminatorAt(full, lastStart - 1) : fallback;
        } else {
            terminator = firstTerminatorIn(full, from, to);
            if (terminator.isEmpty())
                terminator = fallback;
        }
        const bool atNoteEnd = to == full.size() && (regionEmpty || afterOpenLast);
        if (afterOpenLast)
            out.terminator(terminator);
        for (qsizetype k = tasks.size(); k < texts.size(); ++k) {
            out.text(texts[k]);
            if (!atNoteEnd || k + 1 < texts.size())
                out.terminator(terminator);
        }
    }
    out.run(full, cursor, to);
}

} // namespace

QList<SectionLine> sectionLines(const QString &content)
{
    Lines lines;
    if (content.isEmpty())
        return lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < content.size(); ++i) {
        if (content[i] != u'\n')
            continue;
        const bool crlf = i > start && content[i - 1] == u'\r';
        const qsizetype textEnd = crlf ? i - 1 : i;
        lines.append({content.sliced(start, textEnd - start), content.sliced(textEnd, i + 1 - textEnd)});
        start = i + 1;
    }
    lines.append({content.sliced(start), QString()});
    return lines;
}

IdentifiedDocument splitIdentifiedSections(const QString &content)
{
    IdentifiedDocument doc;
    Lines pending;
    IdentifiedSection *current = nullptr;
    auto flushTo = [&](const SectionLine &line) {
        Lines &target = current ? current->lines : doc.preamble;
        target += pending;
        target.append(line);
        pending.clear();
    };
    for (SectionLine &line : sectionLines(content)) {
        if (isNoteBreakLine(line.text)) {
            pending.append(std::move(line));
            continue;
        }
        if (const auto id = tearLineId(line.text)) {
            IdentifiedSection section;
            section.id = *id;
            section.lines = std::move(pending);
            section.header = section.lines.size();
            section.lines.append(std::move(line));
            pending.clear();
            doc.sections.append(std::move(section));
            current = &doc.sections.last();
            continue;
        }
        flushTo(line);
    }
    if (!pending.isEmpty())
        (current ? current->lines : doc.preamble) += pending;
    return doc;
}

QStringList allSectionIds(const QString &content)
{
    QStringList ids;
    for (const IdentifiedSection &section : splitIdentifiedSections(content).sections)
        ids.append(section.id);
    return ids;
}

QStringList sectionIds(const QString &content, const QString &tag)
{
    QStringList ids;
    for (const SectionLine &line : sectionLines(content)) {
        const auto parsed = tearLine(line.text);
        if (parsed && parsed->id && parsed->tags.contains(tag))
            ids.append(*parsed->id);
    }
    return ids;
}

QString extractSections(const QString &content, const QStringList &ids)
{
    // Every section is one run of the note's text, from its start to the next section's
    // start, so the view is the wanted runs copied whole; no line is split or copied.
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    const QList<SectionStart> starts = identifiedSectionStarts(content);
    QString out;
    bool endsWithNote = false;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        if (!wanted.contains(rawText(starts[i].id)))
            continue;
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1].at : content.size();
        out += QStringView(content).sliced(starts[i].at, end - starts[i].at);
        endsWithNote = end == content.size();
    }
    // Only the note's own last line has no terminator; any other last line loses its own.
    // (A piece never follows the note's last section, so no piece needs joining.)
    if (!endsWithNote && out.endsWith(u'\n')) {
        out.chop(1);
        if (out.endsWith(u'\r'))
            out.chop(1);
    }
    return out;
}

namespace {

// Where the view's section `region` stands in `full`, when `view` is a view of it: the k-th
// copy of its id in the view is the k-th section with that id in the note. -1 when none is.
qsizetype noteSectionOf(const QList<SectionStart> &fullSections, const QList<SectionStart> &viewSections,
                        qsizetype region)
{
    const QStringView id = viewSections[region].id;
    qsizetype copy = 0;
    for (qsizetype e = 0; e < region; ++e) {
        if (viewSections[e].id == id)
            ++copy;
    }
    for (qsizetype i = 0; i < fullSections.size(); ++i) {
        if (fullSections[i].id == id && copy-- == 0)
            return i;
    }
    return -1;
}

// The one region of the view `edited` changed, when it changed one only: the common start
// and end of `view` and `edited` lie around it (-1: the preamble), and the views' sections
// are otherwise where they were, with the same ids. `before` and `after` are their
// sections. Nothing when the edit is of any other kind or changed nothing.
std::optional<qsizetype> changedRegion(const QString &view, const QString &edited, const QList<SectionStart> &before,
                                       const QList<SectionStart> &after)
{
    const qsizetype prefix = Text::commonPrefixLength(view, edited);
    if (prefix == view.size() && prefix == edited.size())
        return std::nullopt;
    const qsizetype suffix = Text::commonSuffixLength(view, edited, std::min(view.size(), edited.size()) - prefix);
    if (before.size() != after.size())
        return std::nullopt;
    qsizetype region = -1;
    while (region + 1 < before.size() && before[region + 1].at <= prefix)
        ++region;
    const qsizetype regionEnd = region + 1 < before.size() ? before[region + 1].at : view.size();
    if (view.size() - suffix > regionEnd)
        return std::nullopt;
    const qsizetype delta = edited.size() - view.size();
    for (qsizetype e = 0; e < before.size(); ++e) {
        const qsizetype shift = e > region ? delta : 0;
        if (after[e].at != before[e].at + shift || after[e].header != before[e].header + shift
            || after[e].id != before[e].id)
            return std::nullopt;
    }
    return region;
}

// The tag view's merge when `view` is `extractSections(full, filteredIds)` and `edited`
// changed one of its sections only: the note with that section's run replaced, which is
// what the whole merge writes (every other section goes back as it stands).
std::optional<FilteredMerge> mergeOneSection(const QString &full, const QString &edited, const QString &view,
                                             const QStringList &filteredIds)
{
    const QList<SectionStart> before = identifiedSectionStarts(view);
    const QList<SectionStart> after = identifiedSectionStarts(edited);
    const std::optional<qsizetype> region = changedRegion(view, edited, before, after);
    // The view starts with its first section; text typed above it is placed by the whole
    // merge.
    if (!region || *region < 0 || !filteredIds.contains(before[*region].id))
        return std::nullopt;
    const QList<SectionStart> fullSections = identifiedSectionStarts(full);
    const qsizetype note = noteSectionOf(fullSections, before, *region);
    if (note < 0)
        return std::nullopt;
    const qsizetype noteEnd = note + 1 < fullSections.size() ? fullSections[note + 1].at : full.size();
    const qsizetype editEnd = *region + 1 < after.size() ? after[*region + 1].at : edited.size();
    TextRun run = TextRun::of(edited, after[*region].at, editEnd);
    // The view cut the terminator off its last line; give back the note's own.
    if (run.open)
        run.giveTerminator(full, noteEnd);
    RunWriter out(full.size() + std::max<qsizetype>(edited.size() - view.size(), 0) + 2);
    out.append(TextRun::of(full, 0, fullSections[note].at));
    out.append(run);
    out.append(TextRun::of(full, noteEnd, full.size()));
    FilteredMerge result;
    result.content = out.text();
    for (const SectionStart &section : after)
        result.filteredIds.append(section.id.toString());
    return result;
}

} // namespace

FilteredMerge mergeFilteredEdit(const QString &full, const QString &edited, const QStringList &filteredIds,
                                const std::function<QString()> &generator, const QString &view)
{
    if (std::optional<FilteredMerge> merged = mergeOneSection(full, edited, view, filteredIds))
        return *merged;
    return mergeFilteredEdit(full, edited, filteredIds, generator);
}

FilteredMerge mergeFilteredEdit(const QString &full, const QString &edited, const QStringList &filteredIds,
                                const std::function<QString()> &generator)
{
    // Both texts are taken as runs (preamble, sections) found tear-line to tear-line; the
    // new note is the runs copied whole in their new order, so a save costs the copy of
    // the note, not a split of it into lines.
    const QList<SectionStart> fullSections = identifiedSectionStarts(full);
    const QList<SectionStart> editSections = identifiedSectionStarts(edited);
    const QSet<QString> filtered(filteredIds.cbegin(), filteredIds.cend());

    auto fullEnd = [&](qsizetype i) { return i + 1 < fullSections.size() ? fullSections[i + 1].at : full.size(); };
    auto editEnd = [&](qsizetype e) { return e + 1 < editSections.size() ? editSections[e + 1].at : edited.size(); };

    // Every place in the note of every id the edit holds, in note order (only those are
    // ever looked up).
    QSet<QString> editIds;
    for (const SectionStart &section : editSections)
        editIds.insert(section.id.toString());
    QHash<QString, QList<qsizetype>> fullPlaces;
    qsizetype firstFiltered = -1;
    for (qsizetype i = 0; i < fullSections.size(); ++i) {
        const QString id = rawText(fullSections[i].id);
        if (editIds.contains(id))
            fullPlaces[fullSections[i].id.toString()].append(i);
        if (firstFiltered < 0 && filtered.contains(id))
            firstFiltered = i;
    }

    // Runs held for before / after a note section (by index) and for the end.
    QHash<qsizetype, QList<TextRun>> before;
    QHash<qsizetype, QList<TextRun>> after;
    QList<TextRun> atEnd;
    auto addBeforeFirstFiltered = [&](const TextRun &run) {
        if (run.isEmpty())
            return;
        if (firstFiltered >= 0)
            before[firstFiltered].append(run);
        else
            atEnd.append(run);
    };

    // Which note section each edited section replaces: the k-th edited copy of a filtered
    // id takes the k-th note section with it.
    QHash<QString, qsizetype> used;
    auto takePlace = [&](const QString &id) -> qsizetype {
        if (!filtered.contains(id))
            return -1;
        const auto places = fullPlaces.constFind(id);
        if (places == fullPlaces.cend())
            return -1;
        qsizetype &count = used[id];
        return count < places->size() ? places->at(count++) : -1;
    };

    QHash<qsizetype, qsizetype> replacement; // note section index -> edited section index
    QList<qsizetype> place(editSections.size(), -1);
    for (qsizetype e = 0; e < editSections.size(); ++e)
        place[e] = takePlace(rawText(editSections[e].id));

    const qsizetype editPreambleEnd = editSections.isEmpty() ? edited.size() : editSections.first().at;
    if (editPreambleEnd > 0) {
        const TextRun preamble = TextRun::of(edited, 0, editPreambleEnd);
        if (!place.isEmpty() && place.first() >= 0)
            before[place.first()].append(preamble);
        else
            addBeforeFirstFiltered(preamble);
    }

    FilteredMerge result;
    QSet<QString> newIds;
    qsizetype previousPlaced = -1;
    for (qsizetype e = 0; e < editSections.size(); ++e) {
        QString id = editSections[e].id.toString();
        if (place[e] >= 0) {
            replacement.insert(place[e], e);
            previousPlaced = place[e];
            result.filteredIds.append(id);
            continue;
        }
        TextRun run = TextRun::of(edited, editSections[e].at, editEnd(e));
        // A new section. It keeps its id unless that id names a note section (outside the
        // filter, or one whose copies are all placed) or a new section placed already.
        if (fullPlaces.contains(id) || newIds.contains(id)) {
            id = generator();
            run = renamedRun(edited, editSections[e], editEnd(e), id);
            result.reidentified = true;
        }
        newIds.insert(id);
        result.filteredIds.append(id);
        if (previousPlaced >= 0)
            after[previousPlaced].append(run);
        else
            addBeforeFirstFiltered(run);
    }

    RunWriter out(full.size() + edited.size());
    out.append(TextRun::of(full, 0, fullSections.isEmpty() ? full.size() : fullSections.first().at));
    for (qsizetype i = 0; i < fullSections.size(); ++i) {
        for (const TextRun &run : before.value(i))
            out.append(run);
        if (!filtered.contains(rawText(fullSections[i].id))) {
            out.append(TextRun::of(full, fullSections[i].at, fullEnd(i)));
        } else if (const auto e = replacement.constFind(i); e != replacement.cend()) {
            TextRun run = TextRun::of(edited, editSections[*e].at, editEnd(*e));
            // The view cut the terminator off its last line; give back the note's own.
            if (run.open)
                run.giveTerminator(full, fullEnd(i));
            out.append(run);
        }
        for (const TextRun &run : after.value(i))
            out.append(run);
    }
    for (const TextRun &run : atEnd)
        out.append(run);
    result.content = out.text();
    return result;
}

BackfillResult backfillSectionIds(const QString &content, const std::function<QString()> &generator)
{
    if (content.isEmpty())
        return {content, false};

    QString out;
    out.reserve(content.size() + 64);
    bool changed = false;
    for (const SectionLine &line : sectionLines(content)) {
        const auto parsed = tearLine(line.text);
        if (parsed && !parsed->id) {
            // The id goes right after the date. A parsed tear-line starts with the opening
            // and the date in its canonical written form, both ASCII and followed by a
            // space, so this offset in UTF-16 units is also the offset in characters.
            const qsizetype at = TearLine::kOpening.size() + IsoDate::format(parsed->date).size();
            if (line.text.size() >= at) {
                out += QStringView(line.text).first(at);
                out += kIdToken;
                out += generator();
                out += QStringView(line.text).sliced(at);
                out += line.terminator;
                changed = true;
                continue;
            }
        }
        out += line.text;
        out += line.terminator;
    }
    if (!changed)
        return {content, false};
    return {out, true};
}

BackfillResult repairDuplicateSectionIds(const QString &content, const std::function<QString()> &generator)
{
    IdentifiedDocument doc = splitIdentifiedSections(content);
    QSet<QString> seen;
    bool changed = false;
    for (IdentifiedSection &section : doc.sections) {
        if (!seen.contains(section.id)) {
            seen.insert(section.id);
            continue;
        }
        rename(section, generator());
        seen.insert(section.id);
        changed = true;
    }
    if (!changed)
        return {content, false};
    return {documentText(doc), true};
}

BackfillResult prepareForFilter(const QString &content, const std::function<QString()> &generator)
{
    const BackfillResult filled = backfillSectionIds(content, generator);
    const BackfillResult repaired = repairDuplicateSectionIds(filled.content, generator);
    return {repaired.content, filled.changed || repaired.changed};
}

namespace {

// A note as the sidebar's markers count it: its day and tags.
struct NoteDay
{
    QDate day;
    QStringList tags;
};

// The notes of `content` and whether text stands above the first one, fed a line at a time;
// `parsed` is the line's tear-line, read once by the caller.
struct NoteDays
{
    QList<NoteDay> notes;
    bool textAbove = false;
    // The days of one zone: every take() of a reading gives the same one.
    std::optional<ZoneDays> days;

    void take(QStringView line, const std::optional<TearLine::Parsed> &parsed, const QTimeZone &zone)
    {
        if (parsed) {
            if (!days)
                days.emplace(zone);
            notes.append({days->dayOf(parsed->date), parsed->tags});
            return;
        }
        if (notes.isEmpty() && !textAbove) {
            const QString text = line.toString();
            if (!isNoteBreakLine(text) && !Text::trimSpacesTabs(text).isEmpty())
                textAbove = true;
        }
    }

    QList<JournalNoteMarker> markers(const std::optional<QString> &filterTag, const QDateTime &now,
                                     bool includeAllNotes, const QTimeZone &zone) const;
};

std::optional<TearLine::Parsed> tearLineOf(QStringView line)
{
    return line.startsWith(TearLine::kOpening) ? tearLine(line.toString()) : std::nullopt;
}

QList<JournalNoteMarker> NoteDays::markers(const std::optional<QString> &filterTag, const QDateTime &now,
                                           bool includeAllNotes, const QTimeZone &zone) const
{
    QList<JournalNoteMarker> markers;
    const qsizetype start = includeAllNotes || textAbove ? 1 : 2;
    const QDate today = now.toTimeZone(zone).date();
    QSet<QDate> days;
    QSet<int> months;
    QSet<int> years;
    for (qsizetype index = start; index <= notes.size(); ++index) {
        const NoteDay &note = notes[index - 1];
        if (filterTag && !note.tags.contains(*filterTag))
            continue;
        if (days.contains(note.day))
            continue;
        days.insert(note.day);
        const int year = note.day.year();
        const int month = note.day.month();
        const int noteIndex = int(index);
        if (year == today.year() && month == today.month()) {
            markers.append({QStringLiteral("n-%1").arg(noteIndex), note.day.toString(u"yyyy/MM/dd"), noteIndex});
        } else if (year == today.year()) {
            if (months.contains(month))
                continue;
            months.insert(month);
            markers.append({QStringLiteral("m-%1-%2").arg(year).arg(month),
                            QStringLiteral("%1年%2月").arg(year).arg(month, 2, 10, QLatin1Char('0')), noteIndex});
        } else {
            if (years.contains(year))
                continue;
            years.insert(year);
            markers.append({QStringLiteral("y-%1").arg(year), QString::number(year), noteIndex});
        }
    }
    return markers;
}

// Every tag of `parsed` not yet in `seen`, in order.
void addTags(const std::optional<TearLine::Parsed> &parsed, QStringList &tags, QSet<QString> &seen)
{
    if (!parsed)
        return;
    for (const QString &tag : parsed->tags) {
        if (!seen.contains(tag)) {
            seen.insert(tag);
            tags.append(tag);
        }
    }
}

// Whether `line`, a line forEachLine gives of `content`, is an open task: the CR before a
// line feed is the terminator's, not the text's; a CR ending the note is text.
bool isOpenTaskLineOf(const QString &content, QStringView line)
{
    const bool last = line.constData() + line.size() == content.constData() + content.size();
    if (!last && line.endsWith(u'\r'))
        line.chop(1);
    return line.startsWith(kOpenTask) && !line.endsWith(kWishSuffix);
}

} // namespace

QList<JournalNoteMarker> noteMarkers(const QString &content, const std::optional<QString> &filterTag,
                                     const QDateTime &now, bool includeAllNotes, const QTimeZone &zone)
{
    NoteDays days;
    forEachLine(content, [&](QStringView line) { days.take(line, tearLineOf(line), zone); });
    return days.markers(filterTag, now, includeAllNotes, zone);
}

NoteOverview overview(const QString &content, const QDateTime &now, const QTimeZone &zone)
{
    NoteOverview out;
    NoteDays days;
    QSet<QString> seen;
    forEachLine(content, [&](QStringView line) {
        const std::optional<TearLine::Parsed> parsed = tearLineOf(line);
        days.take(line, parsed, zone);
        addTags(parsed, out.tags, seen);
        if (isOpenTaskLineOf(content, line))
            ++out.openTasks;
    });
    out.markers = days.markers(std::nullopt, now, false, zone);
    return out;
}

QStringList allTags(const QString &content)
{
    QStringList tags;
    QSet<QString> seen;
    forEachLine(content, [&](QStringView line) { addTags(tearLineOf(line), tags, seen); });
    return tags;
}

bool hasTag(const QString &content, const QString &tag)
{
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = content.indexOf(TearLine::kOpening, from);
        if (at < 0)
            return false;
        const qsizetype end = content.indexOf(u'\n', at);
        const qsizetype stop = end < 0 ? content.size() : end;
        // Only a line that starts with the opening is a tear-line.
        if (at == 0 || content.at(at - 1) == u'\n') {
            const auto parsed = tearLine(content.sliced(at, stop - at));
            if (parsed && parsed->tags.contains(tag))
                return true;
        }
        if (end < 0)
            return false;
        from = end + 1;
    }
}

bool isOpenTaskLine(const QString &text)
{
    return text.startsWith(kOpenTask) && !text.endsWith(kWishSuffix);
}

bool isTaskLine(const QString &text)
{
    return (text.startsWith(kOpenTask) || text.startsWith(kDoneTask)) && !text.endsWith(kWishSuffix);
}

int incompleteTaskCount(const QString &content)
{
    // The lines of sectionLines, read in place.
    int count = 0;
    forEachLine(content, [&](QStringView line) {
        if (isOpenTaskLineOf(content, line))
            ++count;
    });
    return count;
}

TaskFilterSnapshot taskFilterSnapshot(const QString &content)
{
    const IdentifiedDocument doc = splitIdentifiedSections(content);
    auto holdsOpenTask = [](const Lines &lines) {
        return std::any_of(lines.cbegin(), lines.cend(), [](const SectionLine &l) { return isOpenTaskLine(l.text); });
    };
    TaskFilterSnapshot snapshot;
    snapshot.includeNow = holdsOpenTask(doc.preamble);
    for (const IdentifiedSection &section : doc.sections) {
        if (holdsOpenTask(section.lines))
            snapshot.ids.append(section.id);
    }
    return snapshot;
}

QString extractTaskLines(const QString &content, const TaskFilterSnapshot &snapshot)
{
    // The view is the chosen lines copied as they stand in the note, in note order, each with
    // its own terminator; only the last loses its own. (Only the note's last line has no
    // terminator, and it can only be the view's last, so no piece needs joining.)
    const QList<SectionStart> starts = identifiedSectionStarts(content);
    const QSet<QString> wanted(snapshot.ids.cbegin(), snapshot.ids.cend());
    QString out;
    auto copyTasks = [&](qsizetype from, qsizetype to) {
        for (const LineAt &line : taskLinesIn(content, from, to)) {
            out += QStringView(content).sliced(line.start, line.end - line.start);
        }
    };
    if (snapshot.includeNow)
        copyTasks(0, starts.isEmpty() ? content.size() : starts.first().at);
    for (qsizetype i = 0; i < starts.size(); ++i) {
        if (!wanted.contains(rawText(starts[i].id)))
            continue;
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1].at : content.size();
        const qsizetype feed = content.indexOf(u'\n', starts[i].header);
        const qsizetype headerEnd = feed < 0 ? content.size() : feed + 1;
        out += QStringView(content).sliced(starts[i].header, headerEnd - starts[i].header);
        copyTasks(headerEnd, end);
    }
    if (out.endsWith(u'\n')) {
        out.chop(1);
        if (out.endsWith(u'\r'))
            out.chop(1);
    }
    return out;
}

namespace {

// The merge when `view` is the task view of `full` and `edited` changed one region of it
// only (the preamble, or one section, its tear-line included), with the view's sections
// otherwise as they were: every other region would be written back as it stands, so the
// note is copied around the one region merged. Nothing when the edit is not of that kind.
std::optional<QString> mergeOneTaskRegion(const QString &full, const QString &whole, const QString &view,
                                          const TaskFilterSnapshot &snapshot)
{
    // The merge reads the texts of the edited lines, never their terminators: a last line
    // break the view does not have (the editor's, after a closing card) is left out, so that
    // it does not count as a second change at the view's end.
    qsizetype cut = 0;
    if (whole.endsWith(u'\n') && !view.endsWith(u'\n'))
        cut = whole.endsWith(QStringLiteral("\r\n")) ? 2 : 1;
    const QString edited = rawText(QStringView(whole).chopped(cut));
    const QList<SectionStart> before = identifiedSectionStarts(view);
    const QList<SectionStart> after = identifiedSectionStarts(edited);
    const std::optional<qsizetype> region = changedRegion(view, edited, before, after);
    // Lines typed above the view's first note without the preamble in the view go elsewhere.
    if (!region || (*region < 0 && !snapshot.includeNow))
        return std::nullopt;

    QStringView fallback = firstTerminatorIn(full, 0, full.size());
    if (fallback.isEmpty())
        fallback = u"\n";
    const QList<SectionStart> fullSections = identifiedSectionStarts(full);
    const qsizetype preambleEnd = fullSections.isEmpty() ? full.size() : fullSections.first().at;
    const qsizetype editEnd = *region + 1 < after.size() ? after[*region + 1].at : edited.size();
    QList<QStringView> texts;
    TaskWriter out(full.size() + std::max<qsizetype>(edited.size() - view.size(), 0) + 64);
    if (*region < 0) {
        appendTaskContentLines(texts, edited, 0, editEnd);
        mergeTaskRegion(out, full, 0, preambleEnd, 0, texts, std::nullopt, fallback);
        out.run(full, preambleEnd, full.size());
        return out.result();
    }
    const qsizetype note = noteSectionOf(fullSections, before, *region);
    if (note < 0)
        return std::nullopt;
    const SectionStart &section = fullSections[note];
    const qsizetype noteEnd = note + 1 < fullSections.size() ? fullSections[note + 1].at : full.size();
    const qsizetype from = after[*region].header;
    qsizetype feed = edited.indexOf(u'\n', from);
    if (feed < 0)
        feed = edited.size();
    const auto header = std::make_pair(section.header, lineTextAt(edited, from, feed));
    appendTaskContentLines(texts, edited, after[*region].at, editEnd);
    const qsizetype headerFeed = full.indexOf(u'\n', section.header);
    const qsizetype headerEnd = headerFeed < 0 ? full.size() : headerFeed + 1;
    out.run(full, 0, section.at);
    mergeTaskRegion(out, full, section.at, noteEnd, headerEnd, texts, header, fallback);
    out.run(full, noteEnd, full.size());
    return out.result();
}

} // namespace

TaskMerge mergeTaskFilteredEdit(const QString &full, const QString &edited, const TaskFilterSnapshot &snapshot,
                                const QString &view)
{
    if (std::optional<QString> merged = mergeOneTaskRegion(full, edited, view, snapshot))
        return TaskMerge{*merged, false};
    return mergeTaskFilteredEdit(full, edited, snapshot);
}

TaskMerge mergeTaskFilteredEdit(const QString &full, const QString &edited, const TaskFilterSnapshot &snapshot)
{
    // Both texts are taken as runs found tear-line to tear-line; the note's untouched
    // regions and the lines between task lines are copied whole, so a save costs the copy
    // of the note, not a split of it into lines.
    const QList<SectionStart> fullSections = identifiedSectionStarts(full);
    const QList<SectionStart> editSections = identifiedSectionStarts(edited);
    const QSet<QString> wanted(snapshot.ids.cbegin(), snapshot.ids.cend());
    QStringView fallback = firstTerminatorIn(full, 0, full.size());
    if (fallback.isEmpty())
        fallback = u"\n";

    auto fullEnd = [&](qsizetype i) { return i + 1 < fullSections.size() ? fullSections[i + 1].at : full.size(); };
    auto editEnd = [&](qsizetype e) { return e + 1 < editSections.size() ? editSections[e + 1].at : edited.size(); };

    QHash<QString, qsizetype> fullCount;
    for (const SectionStart &section : fullSections) {
        const QString id = rawText(section.id);
        if (wanted.contains(id))
            ++fullCount[id];
    }

    // What the user wrote outside the snapshot's regions, in view order; it goes to the top
    // of the preamble.
    QList<QStringView> outside;
    QList<QStringView> preambleTexts;
    const qsizetype editPreambleEnd = editSections.isEmpty() ? edited.size() : editSections.first().at;
    appendTaskContentLines(snapshot.includeNow ? preambleTexts : outside, edited, 0, editPreambleEnd);

    // The edited copies of each snapshot id, in view order. Copies beyond the note's own
    // count of that id are text typed outside a region, unless the note no longer holds the
    // id at all (its region is gone and the view is stale).
    QHash<QString, QList<qsizetype>> editedCopies;
    for (qsizetype e = 0; e < editSections.size(); ++e) {
        const QString id = rawText(editSections[e].id);
        if (!wanted.contains(id)) {
            appendTaskContentLines(outside, edited, editSections[e].at, editEnd(e));
            continue;
        }
        QList<qsizetype> &copies = editedCopies[id];
        const qsizetype count = fullCount.value(id);
        if (copies.size() < count)
            copies.append(e);
        else if (count > 0)
            appendTaskContentLines(outside, edited, editSections[e].at, editEnd(e));
    }

    TaskWriter out(full.size() + edited.size());
    const qsizetype preambleEnd = fullSections.isEmpty() ? full.size() : fullSections.first().at;
    if (snapshot.includeNow)
        mergeTaskRegion(out, full, 0, preambleEnd, 0, preambleTexts, std::nullopt, fallback);
    else
        out.run(full, 0, preambleEnd);

    QHash<QString, qsizetype> seen;
    for (qsizetype i = 0; i < fullSections.size(); ++i) {
        const SectionStart &section = fullSections[i];
        const QString id = rawText(section.id);
        if (!wanted.contains(id)) {
            out.run(full, section.at, fullEnd(i));
            continue;
        }
        const qsizetype copy = seen[id]++;
        const QList<qsizetype> copies = editedCopies.value(id);
        QList<QStringView> texts;
        std::optional<std::pair<qsizetype, QStringView>> header;
        if (copy < copies.size()) {
            const qsizetype e = copies[copy];
            const qsizetype from = editSections[e].header;
            qsizetype feed = edited.indexOf(u'\n', from);
            if (feed < 0)
                feed = edited.size();
            // A tear-line changed in the view (its tags, say) is written over the note's.
            header = std::make_pair(section.header, lineTextAt(edited, from, feed));
            appendTaskContentLines(texts, edited, editSections[e].at, editEnd(e));
        }
        const qsizetype headerFeed = full.indexOf(u'\n', section.header);
        const qsizetype headerEnd = headerFeed < 0 ? full.size() : headerFeed + 1;
        mergeTaskRegion(out, full, section.at, fullEnd(i), headerEnd, texts, header, fallback);
    }

    TaskMerge result;
    if (outside.isEmpty()) {
        result.content = out.result();
        return result;
    }
    // The lines typed outside go to the top, each with the first terminator of the merged
    // note. A merged note of no lines at all keeps no terminator after the last of them.
    const QString &merged = out.result();
    const bool noLines = merged.isEmpty() && !full.endsWith(u'\n');
    const QString terminator = out.firstTerminator().isNull() ? fallback.toString() : out.firstTerminator();
    QString text;
    text.reserve(merged.size() + 64);
    for (qsizetype k = 0; k < outside.size(); ++k) {
        text += outside[k];
        if (!noLines || k + 1 < outside.size())
            text += terminator;
    }
    text += merged;
    result.content = text;
    result.movedToPreamble = true;
    return result;
}

} // namespace JournalLogic
