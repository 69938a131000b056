#include "markdown/JournalStorage.h"

#include "foundation/Text.h"
#include "markdown/BlockGrouper.h"
#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"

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
    const JournalLines::Parsed parsed = JournalLines::parse(text);
    const JournalLines::Parsed grouped = groupBlockLines(parsed);
    // Grouping changes only how dates and ids are counted: the text read is the
    // note-break-free text line for line.
    MdDoc doc = MarkdownAppKit::toAttributed(parsed.lines.join(u'\n'), noteStarts(parsed));
    const qsizetype n = std::min(doc.paragraphs.size(), grouped.lines.size());
    for (qsizetype k = 0; k < n; ++k) {
        if (isEmptyLast(doc, k))
            continue;
        MdParagraph &paragraph = doc.paragraphs[k];
        if (grouped.dates[k])
            paragraph.date = floorToSecond(*grouped.dates[k]);
        if (grouped.ids[k])
            paragraph.sectionId = grouped.ids[k];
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
