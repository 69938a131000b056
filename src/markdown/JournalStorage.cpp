#include "markdown/JournalStorage.h"

#include "foundation/Text.h"
#include "markdown/BlockGrouper.h"
#include "markdown/LineFeeds.h"
#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"
#include "model/NoteBreak.h"

#include <algorithm>

namespace JournalStorage {

namespace {

QDateTime floorToSecond(const QDateTime &when)
{
    const qint64 ms = when.toMSecsSinceEpoch();
    const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

bool isEmptyLast(const MdDoc &doc, qsizetype k)
{
    return k == doc.paragraphs.size() - 1 && doc.paragraphs[k].isEmpty();
}

class MdDocMeta final : public ParagraphMeta
{
public:
    explicit MdDocMeta(MdDoc &doc) : m_doc(doc) {}

    qsizetype count() const override { return m_doc.paragraphs.size(); }
    bool isBlank(qsizetype k) const override { return Text::trimSpacesTabs(m_doc.paragraphs[k].text()).isEmpty(); }
    std::optional<QDateTime> date(qsizetype k) const override { return m_doc.paragraphs[k].date; }
    std::optional<QString> id(qsizetype k) const override { return m_doc.paragraphs[k].sectionId; }
    void setDate(qsizetype k, const QDateTime &date) override { m_doc.paragraphs[k].date = date; }
    void setId(qsizetype k, const QString &id) override { m_doc.paragraphs[k].sectionId = id; }

private:
    MdDoc &m_doc;
};

void stampParagraph(ParagraphMeta &meta, qsizetype k, const QDateTime &now, const std::function<QString()> &generator)
{
    if (meta.isBlank(k))
        return;
    const std::optional<QDateTime> had = meta.date(k);
    const QDateTime date = had ? *had : now;
    if (!had)
        meta.setDate(k, date);
    if (meta.id(k))
        return;
    if (k > 0) {
        const std::optional<QString> above = meta.id(k - 1);
        if (above && meta.date(k - 1) == date) {
            meta.setId(k, *above);
            return;
        }
    }
    if (!had)
        meta.setId(k, generator());
}

// The paragraph holding UTF-16 offset `at` of the text; `starts` are the paragraphs'
// start offsets. A paragraph's "\n" belongs to it.
qsizetype paragraphAt(const QList<qsizetype> &starts, qsizetype at)
{
    const auto it = std::upper_bound(starts.cbegin(), starts.cend(), at);
    return std::max<qsizetype>(0, (it - starts.cbegin()) - 1);
}

// The lines where the date or id changes from the line above.
std::vector<qsizetype> noteStarts(const JournalLines::Parsed &parsed)
{
    std::vector<qsizetype> starts;
    const qsizetype n = std::min(parsed.dates.size(), parsed.ids.size());
    for (qsizetype i = 1; i < n; ++i) {
        if (parsed.dates[i] != parsed.dates[i - 1] || parsed.ids[i] != parsed.ids[i - 1])
            starts.push_back(i);
    }
    return starts;
}

// The note cut at "\n" as JournalLines::parse cuts it, without a string per line: the
// lines that are not note-break lines joined into one text (the note itself when it holds
// none), and each one's run (the last dated note-break line above it, -1 after a bare one
// or none). A whole note's lines as strings cost more than reading it.
struct VisibleLines
{
    struct Run
    {
        QDateTime date;
        // The date floored to the whole second, as a paragraph carries it.
        QDateTime second;
        std::optional<QString> id;
    };

    QString text;
    // One per line of `text`.
    std::vector<int> runOf;
    std::vector<Run> runs;
    // The lines where the date or id differs from the line above's.
    std::vector<qsizetype> noteStarts;

    static VisibleLines read(const QString &note)
    {
        VisibleLines out;
        const QStringView all(note);
        // Where each kept line starts and ends in the note.
        std::vector<std::pair<qsizetype, qsizetype>> kept;
        kept.reserve(size_t(all.size() / 32 + 1));
        int run = -1;
        bool anyMarker = false;
        for (qsizetype start = 0;;) {
            const qsizetype feed = LineFeeds::next(all, start);
            const qsizetype end = feed < 0 ? all.size() : feed;
            const QStringView line = all.sliced(start, end - start);
            bool marker = false;
            if (line.startsWith(u'<')) {
                if (std::optional<NoteBreak::Dated> dated = NoteBreak::dated(line)) {
                    const QDateTime second = floorToSecond(dated->date);
                    out.runs.push_back({std::move(dated->date), second, std::move(dated->id)});
                    run = int(out.runs.size() - 1);
                    marker = true;
                } else if (line == NoteBreak::kBare) {
                    run = -1;
                    marker = true;
                }
            }
            if (marker) {
                anyMarker = true;
            } else {
                if (!out.runOf.empty() && run != out.runOf.back() && !sameRun(out, run, out.runOf.back()))
                    out.noteStarts.push_back(qsizetype(out.runOf.size()));
                kept.emplace_back(start, end);
                out.runOf.push_back(run);
            }
            if (feed < 0)
                break;
            start = feed + 1;
        }
        if (kept.empty()) {
            // Only note-break lines: one empty undated line.
            out.text = QString(QLatin1String(""));
            out.runOf.push_back(-1);
            return out;
        }
        if (!anyMarker) {
            out.text = note;
        } else {
            out.text.resize(note.size());
            QChar *to = out.text.data();
            for (size_t i = 0; i < kept.size(); ++i) {
                if (i > 0)
                    *to++ = u'\n';
                const qsizetype length = kept[i].second - kept[i].first;
                std::copy_n(note.constData() + kept[i].first, length, to);
                to += length;
            }
            out.text.truncate(to - out.text.constData());
        }
        return out;
    }

    // Whether lines in runs `a` and `b` carry the same date and id (two markers may name
    // the same run).
    static bool sameRun(const VisibleLines &lines, int a, int b)
    {
        if (a < 0 || b < 0)
            return a == b;
        const Run &x = lines.runs[size_t(a)];
        const Run &y = lines.runs[size_t(b)];
        return x.date == y.date && x.id == y.id;
    }
};

} // namespace

JournalLines::Parsed groupBlockLines(const JournalLines::Parsed &parsed)
{
    JournalLines::Parsed out;
    const BlockGrouper grouper(parsed.lines, noteStarts(parsed));
    for (qsizetype i = 0; i < parsed.lines.size();) {
        const qsizetype end = grouper.match(i).end;
        out.lines.append(end - i == 1 ? parsed.lines[i] : parsed.lines.mid(i, end - i).join(u'\n'));
        out.dates.append(i < parsed.dates.size() ? parsed.dates[i] : std::nullopt);
        out.ids.append(i < parsed.ids.size() ? parsed.ids[i] : std::nullopt);
        i = end;
    }
    return out;
}

MdDoc load(const QString &text)
{
    const VisibleLines visible = VisibleLines::read(text);
    // Grouping changes only how dates and ids are counted: the text read is the
    // note-break-free text line for line. Paragraph k is the block starting at line
    // firstLines[k], and takes that line's run.
    std::vector<qsizetype> firstLines;
    MdDoc doc = MarkdownAppKit::toAttributed(visible.text, visible.noteStarts, &firstLines);
    const qsizetype lines = qsizetype(visible.runOf.size());
    const qsizetype paragraphs = std::min(doc.paragraphs.size(), qsizetype(firstLines.size()));
    for (qsizetype k = 0; k < paragraphs; ++k) {
        const qsizetype line = firstLines[size_t(k)];
        if (line >= lines)
            break;
        const int run = visible.runOf[size_t(line)];
        if (run < 0 || isEmptyLast(doc, k))
            continue;
        MdParagraph &paragraph = doc.paragraphs[k];
        const VisibleLines::Run &keys = visible.runs[size_t(run)];
        paragraph.date = keys.second;
        if (keys.id)
            paragraph.sectionId = keys.id;
    }
    return doc;
}

WrittenKeys writtenKeys(const MdParagraph &paragraph, bool isLast)
{
    if (isLast && paragraph.isEmpty())
        return {};
    const std::optional<QString> &id = paragraph.sectionId;
    return {paragraph.date, id && SectionId::isValid(*id) ? id : std::nullopt};
}

QList<std::optional<QDateTime>> paragraphDates(const MdDoc &doc)
{
    QList<std::optional<QDateTime>> dates;
    dates.reserve(doc.paragraphs.size());
    for (qsizetype k = 0; k < doc.paragraphs.size(); ++k)
        dates.append(writtenKeys(doc.paragraphs[k], k == doc.paragraphs.size() - 1).date);
    return dates;
}

QList<std::optional<QString>> paragraphIds(const MdDoc &doc)
{
    QList<std::optional<QString>> ids;
    ids.reserve(doc.paragraphs.size());
    for (qsizetype k = 0; k < doc.paragraphs.size(); ++k)
        ids.append(writtenKeys(doc.paragraphs[k], k == doc.paragraphs.size() - 1).id);
    return ids;
}

QString save(const MdDoc &doc)
{
    // JournalLines::combine over the writer's elements, read in place from its one text.
    std::vector<qsizetype> starts;
    const QString written = MarkdownAppKit::markdownText(doc, starts);
    const QStringView text(written);
    QString out;
    out.reserve(written.size() + written.size() / 4 + 64);
    JournalLines::Run run;
    const qsizetype count = doc.paragraphs.size();
    for (qsizetype k = 0; k < count; ++k) {
        const qsizetype start = starts[size_t(k)];
        const qsizetype end = k + 1 < count ? starts[size_t(k + 1)] - 1 : text.size();
        const QStringView line = text.sliced(start, end - start);
        const WrittenKeys keys = writtenKeys(doc.paragraphs[k], k == count - 1);
        if (k > 0)
            out += u'\n';
        if (const std::optional<QString> marker = JournalLines::markerAbove(keys.date, keys.id, line, run)) {
            out += *marker;
            out += u'\n';
        }
        out += line;
    }
    return out;
}

void stampParagraphs(ParagraphMeta &meta, qsizetype first, qsizetype last, const QDateTime &now,
                     const std::function<QString()> &generator)
{
    first = std::max<qsizetype>(first, 0);
    last = std::min(last, meta.count() - 1);
    const QDateTime second = floorToSecond(now);
    for (qsizetype k = first; k <= last; ++k)
        stampParagraph(meta, k, second, generator);
}

void stamp(MdDoc &doc, TextRange editedRange, const QDateTime &now, const std::function<QString()> &generator)
{
    QList<qsizetype> starts;
    starts.reserve(doc.paragraphs.size());
    qsizetype length = 0;
    for (const MdParagraph &paragraph : doc.paragraphs) {
        if (!starts.isEmpty())
            ++length; // the "\n" before this paragraph
        starts.append(length);
        length += paragraph.length();
    }
    if (length == 0)
        return;
    const qsizetype start = std::clamp<qsizetype>(editedRange.start, 0, length);
    const qsizetype size = std::clamp<qsizetype>(editedRange.length, 0, length - start);
    const qsizetype lastAt = size > 0 ? start + size - 1 : start;
    MdDocMeta meta(doc);
    stampParagraphs(meta, paragraphAt(starts, start), paragraphAt(starts, lastAt), now, generator);
}

} // namespace JournalStorage
