#include "model/JournalLogic.h"

#include "foundation/IsoDate.h"
#include "foundation/Text.h"
#include "model/NoteBreak.h"
#include "model/TearLine.h"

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
    return text.startsWith(u'<') && (text == NoteBreak::kBare || NoteBreak::date(text).has_value());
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

// Appends a run of lines; a missing terminator before it becomes `separator`.
void appendPiece(Lines &out, const Lines &piece, const QString &separator)
{
    if (piece.isEmpty())
        return;
    if (!out.isEmpty() && out.last().terminator.isEmpty())
        out.last().terminator = separator;
    out += piece;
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

// ---- task filter helpers ----

// The lines of one edited task region that carry what the user wrote: everything but
// blank lines, note-break lines and id-bearing tear-lines.
QStringList taskEditedContentLines(const Lines &lines)
{
    QStringList out;
    for (const SectionLine &line : lines) {
        if (Text::trimSpacesTabs(line.text).isEmpty() || isNoteBreakLine(line.text) || tearLineId(line.text))
            continue;
        out.append(line.text);
    }
    return out;
}

QString preferredLineTerminator(const Lines &lines)
{
    for (const SectionLine &line : lines) {
        if (!line.terminator.isEmpty())
            return line.terminator;
    }
    return QStringLiteral("\n");
}

QString nearbyLineTerminator(qsizetype at, const Lines &lines, const QString &fallback)
{
    for (qsizetype i = std::min(at, lines.size()) - 1; i >= 0; --i) {
        if (!lines[i].terminator.isEmpty())
            return lines[i].terminator;
    }
    for (qsizetype i = std::max<qsizetype>(at, 0); i < lines.size(); ++i) {
        if (!lines[i].terminator.isEmpty())
            return lines[i].terminator;
    }
    return fallback;
}

// Inserts `texts` as new lines at `at`, each with the terminator found nearby. At the end
// of the note the last new line keeps none, so the note still ends as it did.
void insertLines(Lines &region, qsizetype at, const QStringList &texts, bool hasFollowingDocumentContent,
                 const QString &fallback)
{
    if (texts.isEmpty())
        return;
    at = std::clamp<qsizetype>(at, 0, region.size());
    const QString terminator = nearbyLineTerminator(at, region, fallback);
    if (at > 0 && region[at - 1].terminator.isEmpty())
        region[at - 1].terminator = terminator;
    const bool atDocumentEnd = at == region.size() && !hasFollowingDocumentContent;
    Lines added;
    for (const QString &text : texts)
        added.append({text, terminator});
    if (atDocumentEnd)
        added.last().terminator.clear();
    for (qsizetype i = 0; i < added.size(); ++i)
        region.insert(at + i, added[i]);
}

// One region after the merge: edited texts fill the task-line taskAt in order; surplus
// taskAt go; extra texts follow the last task (or land at `insertionIndexWhenEmpty`).
Lines mergeTaskRegion(Lines region, const QStringList &editedTexts, qsizetype insertionIndexWhenEmpty,
                      bool hasFollowingDocumentContent, const QString &fallbackTerminator)
{
    QList<qsizetype> taskAt;
    for (qsizetype i = 0; i < region.size(); ++i) {
        if (isTaskLine(region[i].text))
            taskAt.append(i);
    }
    const qsizetype n = taskAt.size();
    for (qsizetype k = n - 1; k >= 0; --k) {
        if (k < editedTexts.size())
            region[taskAt[k]].text = editedTexts[k];
        else
            region.removeAt(taskAt[k]);
    }
    if (editedTexts.size() <= n)
        return region;
    const qsizetype at = n > 0 ? taskAt.last() + 1 : insertionIndexWhenEmpty;
    insertLines(region, at, editedTexts.mid(n), hasFollowingDocumentContent, fallbackTerminator);
    return region;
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

QList<JournalNoteMarker> noteMarkers(const QString &content, const std::optional<QString> &filterTag,
                                     const QDateTime &now, bool includeAllNotes, const QTimeZone &zone)
{
    struct Note
    {
        QDate day;
        QStringList tags;
    };
    QList<Note> notes;
    bool textAbove = false;
    forEachLine(content, [&](QStringView line) {
        if (line.startsWith(TearLine::kOpening)) {
            if (const auto parsed = tearLine(line.toString())) {
                notes.append({parsed->date.toTimeZone(zone).date(), parsed->tags});
                return;
            }
        }
        if (notes.isEmpty() && !textAbove) {
            const QString text = line.toString();
            if (!isNoteBreakLine(text) && !Text::trimSpacesTabs(text).isEmpty())
                textAbove = true;
        }
    });

    QList<JournalNoteMarker> markers;
    const qsizetype start = includeAllNotes || textAbove ? 1 : 2;
    const QDate today = now.toTimeZone(zone).date();
    QSet<QDate> days;
    QSet<int> months;
    QSet<int> years;
    for (qsizetype index = start; index <= notes.size(); ++index) {
        const Note &note = notes[index - 1];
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

QStringList allTags(const QString &content)
{
    QStringList tags;
    QSet<QString> seen;
    forEachLine(content, [&](QStringView line) {
        if (!line.startsWith(TearLine::kOpening))
            return;
        const auto parsed = tearLine(line.toString());
        if (!parsed)
            return;
        for (const QString &tag : parsed->tags) {
            if (!seen.contains(tag)) {
                seen.insert(tag);
                tags.append(tag);
            }
        }
    });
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
    // The lines of sectionLines, read in place: a CR before the LF is the terminator's, not
    // the text's.
    int count = 0;
    qsizetype start = 0;
    const qsizetype size = content.size();
    while (start <= size) {
        qsizetype end = content.indexOf(u'\n', start);
        const bool last = end < 0;
        if (last)
            end = size;
        QStringView text = QStringView(content).sliced(start, end - start);
        if (!last && text.endsWith(u'\r'))
            text.chop(1);
        if (text.startsWith(kOpenTask) && !text.endsWith(kWishSuffix))
            ++count;
        if (last)
            break;
        start = end + 1;
    }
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
    const IdentifiedDocument doc = splitIdentifiedSections(content);
    const QSet<QString> wanted(snapshot.ids.cbegin(), snapshot.ids.cend());
    const QString separator = preferredLineTerminator(sectionLines(content));
    Lines out;
    if (snapshot.includeNow) {
        Lines piece;
        for (const SectionLine &line : doc.preamble) {
            if (isTaskLine(line.text))
                piece.append(line);
        }
        appendPiece(out, piece, separator);
    }
    for (const IdentifiedSection &section : doc.sections) {
        if (!wanted.contains(section.id))
            continue;
        Lines piece{section.lines[section.header]};
        for (qsizetype i = 0; i < section.lines.size(); ++i) {
            if (i != section.header && isTaskLine(section.lines[i].text))
                piece.append(section.lines[i]);
        }
        appendPiece(out, piece, separator);
    }
    if (!out.isEmpty())
        out.last().terminator.clear();
    return joined(out);
}

TaskMerge mergeTaskFilteredEdit(const QString &full, const QString &edited, const TaskFilterSnapshot &snapshot)
{
    const IdentifiedDocument fullDoc = splitIdentifiedSections(full);
    const IdentifiedDocument editDoc = splitIdentifiedSections(edited);
    const QSet<QString> wanted(snapshot.ids.cbegin(), snapshot.ids.cend());
    const QString fallback = preferredLineTerminator(sectionLines(full));

    QHash<QString, qsizetype> fullCount;
    for (const IdentifiedSection &section : fullDoc.sections)
        ++fullCount[section.id];

    // What the user wrote outside the snapshot's regions, in view order; it goes to the top
    // of the preamble.
    QStringList outside;
    QStringList preambleTexts;
    if (snapshot.includeNow)
        preambleTexts = taskEditedContentLines(editDoc.preamble);
    else
        outside += taskEditedContentLines(editDoc.preamble);

    // The edited copies of each snapshot id, in view order. Copies beyond the note's own
    // count of that id are text typed outside a region, unless the note no longer holds the
    // id at all (its region is gone and the view is stale).
    QHash<QString, QList<qsizetype>> editedCopies;
    for (qsizetype e = 0; e < editDoc.sections.size(); ++e) {
        const IdentifiedSection &section = editDoc.sections[e];
        if (!wanted.contains(section.id)) {
            outside += taskEditedContentLines(section.lines);
            continue;
        }
        QList<qsizetype> &copies = editedCopies[section.id];
        const qsizetype count = fullCount.value(section.id);
        if (copies.size() < count)
            copies.append(e);
        else if (count > 0)
            outside += taskEditedContentLines(section.lines);
    }

    Lines out;
    if (snapshot.includeNow)
        out += mergeTaskRegion(fullDoc.preamble, preambleTexts, 0, !fullDoc.sections.isEmpty(), fallback);
    else
        out += fullDoc.preamble;

    QHash<QString, qsizetype> seen;
    for (qsizetype i = 0; i < fullDoc.sections.size(); ++i) {
        const IdentifiedSection &section = fullDoc.sections[i];
        if (!wanted.contains(section.id)) {
            out += section.lines;
            continue;
        }
        const qsizetype copy = seen[section.id]++;
        const QList<qsizetype> copies = editedCopies.value(section.id);
        Lines region = section.lines;
        QStringList texts;
        if (copy < copies.size()) {
            const IdentifiedSection &editedSection = editDoc.sections[copies[copy]];
            // A tear-line changed in the view (its tags, say) is written over the note's.
            const QString &header = editedSection.lines[editedSection.header].text;
            if (header != region[section.header].text)
                region[section.header].text = header;
            texts = taskEditedContentLines(editedSection.lines);
        }
        out += mergeTaskRegion(region, texts, section.header + 1, i + 1 < fullDoc.sections.size(), fallback);
    }

    TaskMerge result;
    if (!outside.isEmpty()) {
        insertLines(out, 0, outside, !out.isEmpty(), fallback);
        result.movedToPreamble = true;
    }
    result.content = joined(out);
    return result;
}

} // namespace JournalLogic
