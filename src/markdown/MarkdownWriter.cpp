#include "markdown/MarkdownWriter.h"

#include "foundation/Overloaded.h"
#include "foundation/Text.h"
#include "markdown/BlockGrouper.h"
#include "markdown/InlineMarks.h"
#include "markdown/LinePrefix.h"
#include "markdown/MarkdownReader.h"
#include "markdown/TextSink.h"
#include "model/NoteBreak.h"
#include "model/TearLine.h"

#include <QStringBuilder>

#include <algorithm>
#include <array>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <span>
#include <vector>

namespace MarkdownAppKit {

namespace {

bool isNoteBreakLine(const QString &line)
{
    return line.startsWith(u'<') && (line == NoteBreak::kBare || NoteBreak::date(line));
}

bool isMarkerLine(const QString &line)
{
    return line.startsWith(u'<') && (TearLine::parse(line) || isNoteBreakLine(line));
}

// Prefixes every line of `body` for which `needsGuard` holds with U+200B.
template <typename Pred>
QString guardedBody(const QString &body, Pred needsGuard)
{
    if (!body.contains(u'<') && !body.contains(u'`'))
        return body;
    QStringList lines = body.split(u'\n');
    for (QString &line : lines) {
        if (needsGuard(line))
            line.prepend(QChar(kBodyGuard));
    }
    return lines.join(u'\n');
}

QString codeMarkdown(const CodeModel &code)
{
    const QString body = guardedBody(code.text, [](const QString &line) {
        return BlockGrouper::isFenceLine(line) || isMarkerLine(line);
    });
    return CodeModel{body, code.language}.markdown();
}

QString toggleMarkdown(const ToggleModel &toggle)
{
    const QString body = guardedBody(toggle.body, [](const QString &line) {
        return line == ToggleModel::kEndLine || isMarkerLine(line);
    });
    return ToggleModel{toggle.title, body, toggle.isOpen}.markdown();
}

// The code model a fenced block's source reads as, when it is one whole block.
std::optional<CodeModel> readCodeSource(const QStringList &lines)
{
    if (lines.size() < 2 || !BlockGrouper::isFenceLine(lines.first()) || !BlockGrouper::isFenceLine(lines.last()))
        return std::nullopt;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        if (BlockGrouper::isFenceLine(lines.at(i)))
            return std::nullopt;
    }
    return CodeModel{lines.mid(1, lines.size() - 2).join(u'\n'),
                     Text::trimSpacesTabs(QStringView(lines.first()).mid(CodeModel::kFence.size()))};
}

// Compares a text with pieces taken one after another, without joining them.
class PieceMatch
{
public:
    explicit PieceMatch(QStringView text) : m_rest(text) {}

    template <typename Piece>
    PieceMatch &operator<<(const Piece &piece)
    {
        if (m_equal && m_rest.startsWith(piece))
            m_rest = m_rest.sliced(pieceSize(piece));
        else
            m_equal = false;
        return *this;
    }

    // True when the pieces so far are the whole text.
    bool whole() const { return m_equal && m_rest.isEmpty(); }

private:
    static qsizetype pieceSize(QStringView piece) { return piece.size(); }
    static qsizetype pieceSize(QLatin1String piece) { return piece.size(); }
    static qsizetype pieceSize(QChar) { return 1; }

    QStringView m_rest;
    bool m_equal = true;
};

// model.markdown() == text, without writing the form.
bool isFormOf(const CodeModel &code, QStringView text)
{
    return (PieceMatch(text) << CodeModel::kFence << QStringView(code.language) << QChar(u'\n')
                             << QStringView(code.text) << QChar(u'\n') << CodeModel::kFence)
        .whole();
}

bool isFormOf(const ToggleModel &toggle, QStringView text)
{
    PieceMatch match(text);
    match << (toggle.isOpen ? ToggleModel::kOpenLine : ToggleModel::kClosedLine) << QChar(u'\n')
          << ToggleModel::kSummaryStart << QStringView(toggle.title) << ToggleModel::kSummaryEnd << QChar(u'\n');
    if (!toggle.body.isEmpty())
        match << QStringView(toggle.body) << QChar(u'\n');
    match << ToggleModel::kEndLine;
    return match.whole();
}

// True when "<!-- note-break" stands anywhere in `text`: looked for at each "<" only, as
// a block's few tags are the only ones it usually has.
bool holdsNoteBreakOpening(QStringView text)
{
    static constexpr QLatin1String kOpening("<!-- note-break");
    const char16_t *const units = text.utf16();
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (units[at] == u'<' && text.sliced(at).startsWith(kOpening))
            return true;
    }
    return false;
}

// The source, when it still reads as the card. A note-break line in it is guarded like
// any body line: the journal would strip it on the next load. (Such a line cannot come
// from the stored note, whose note-break lines are taken out before reading; it comes
// from pasted text.)
template <typename Model, typename Read>
std::optional<QString> sourceForm(const std::optional<QString> &source, const Model &model, Read read)
{
    if (!source)
        return std::nullopt;
    // The usual case: the block was read as the model writes it, and holds no note-break
    // line that would need its guard.
    Q_ASSERT(isFormOf(model, *source) == (model.markdown() == *source));
    if (isFormOf(model, *source) && !holdsNoteBreakOpening(*source))
        return *source;
    QStringList lines = source->split(u'\n');
    const std::optional<Model> read_ = read(lines);
    if (!read_ || !(*read_ == model))
        return std::nullopt;
    bool guarded = false;
    for (QString &line : lines) {
        if (isNoteBreakLine(line)) {
            line.prepend(QChar(kBodyGuard));
            guarded = true;
        }
    }
    return guarded ? lines.join(u'\n') : *source;
}

// --- Inline marks --------------------------------------------------------------------

QString serializeRuns(std::span<const MdRun> runs, bool inHeading);
// serializeRuns(runs, inHeading) appended to `out`.
void appendRuns(TextSink &out, std::span<const MdRun> runs, bool inHeading);
void appendCard(TextSink &out, const MdCard &card, const std::optional<QString> &source);

enum : quint8 { kCode = 1, kBold = 2, kItalic = 4 };

struct Segment
{
    QString text;
    quint8 marks = 0;

    bool operator==(const Segment &) const = default;
};

QList<Segment> segments(std::span<const MdRun> runs, bool inHeading)
{
    QList<Segment> out;
    out.reserve(qsizetype(runs.size()));
    for (const MdRun &run : runs) {
        if (run.text.isEmpty())
            continue;
        quint8 marks = run.code ? kCode : 0;
        // Bold and italic are a heading's own look, except on inline code, whose font
        // shows them only when they were marked.
        if (!inHeading || run.code)
            marks |= (run.bold ? kBold : 0) | (run.italic ? kItalic : 0);
        if (!out.isEmpty() && out.last().marks == marks)
            out.last().text += run.text;
        else
            out.append(Segment{run.text, marks});
    }
    return out;
}

QString body(const Segment &segment)
{
    return (segment.marks & kCode) ? QString(u'`' % segment.text % u'`') : segment.text;
}

// Every segment wrapped in its own marks: "**" outside, "*" inside.
QString perSegment(const QList<Segment> &segs)
{
    qsizetype size = 0;
    for (const Segment &segment : segs)
        size += segment.text.size() + 8;
    QString out;
    out.reserve(size);
    for (const Segment &segment : segs) {
        // "**" outside, then "*", then the backticks.
        if (segment.marks & kBold)
            out += QLatin1String("**");
        if (segment.marks & kItalic)
            out += u'*';
        if (segment.marks & kCode)
            out += u'`';
        out += segment.text;
        if (segment.marks & kCode)
            out += u'`';
        if (segment.marks & kItalic)
            out += u'*';
        if (segment.marks & kBold)
            out += QLatin1String("**");
    }
    return out;
}

// True when two neighbouring segments are both bold or both italic: only then can
// spans over several segments be written differently from each segment on its own.
bool sharesAMark(const QList<Segment> &segs)
{
    for (qsizetype i = 1; i < segs.size(); ++i) {
        if (segs.at(i - 1).marks & segs.at(i).marks & (kBold | kItalic))
            return true;
    }
    return false;
}

// Bold and italic as spans over neighbouring segments, the longer span outside.
void nested(const QList<Segment> &segs, qsizetype begin, qsizetype end, quint8 open, QString &out)
{
    for (qsizetype s = begin; s < end;) {
        const quint8 pending = segs.at(s).marks & (kBold | kItalic) & ~open;
        if (!pending) {
            out += body(segs.at(s));
            ++s;
            continue;
        }
        auto stretch = [&](quint8 mark) {
            qsizetype e = s;
            while (e < end && (segs.at(e).marks & mark))
                ++e;
            return e;
        };
        const qsizetype boldEnd = (pending & kBold) ? stretch(kBold) : s;
        const qsizetype italicEnd = (pending & kItalic) ? stretch(kItalic) : s;
        const quint8 mark = italicEnd > boldEnd ? kItalic : kBold;
        const qsizetype e = mark == kItalic ? italicEnd : boldEnd;
        const QLatin1String text = mark == kBold ? QLatin1String("**") : QLatin1String("*");
        out += text;
        nested(segs, s, e, open | mark, out);
        out += text;
        s = e;
    }
}

// --- One paragraph -------------------------------------------------------------------

// The runs without em dashes: what the user typed into a divider-like line.
QList<MdRun> withoutDashes(const QList<MdRun> &runs)
{
    QList<MdRun> out;
    for (MdRun run : runs) {
        run.text.remove(QChar(kEmDash));
        MdRuns::append(out, std::move(run));
    }
    return out;
}

// isBlank(withoutDashes(runs)) without the copies: nothing but em dashes, spaces and tabs.
bool onlyDashesAndBlanks(const QList<MdRun> &runs)
{
    return std::all_of(runs.cbegin(), runs.cend(), [](const MdRun &run) {
        return std::all_of(run.text.cbegin(), run.text.cend(),
                           [](QChar c) { return c == QChar(kEmDash) || Text::isSpaceOrTab(c); });
    });
}

bool isBlank(const QList<MdRun> &runs)
{
    return Text::trimSpacesTabs(MdRuns::text(runs)).isEmpty();
}

bool isDividerText(const QString &text)
{
    return text.size() == kDividerDashCount
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c == QChar(kEmDash); });
}

void appendCardParagraph(TextSink &out, const MdParagraph &paragraph)
{
    // The usual case: the card alone on its line.
    if (paragraph.runs.size() == 1 && paragraph.runs.first().card && paragraph.runs.first().text.size() == 1) {
        appendCard(out, *paragraph.card, paragraph.cardSource);
        return;
    }
    const qsizetype at = paragraph.cardPosition();
    const qsizetype length = paragraph.length();
    if (at > 0) {
        appendRuns(out, MdRuns::slice(paragraph.runs, {0, at}), false);
        out += u'\n';
    }
    appendCard(out, *paragraph.card, paragraph.cardSource);
    // A card whose character went missing still keeps the paragraph's text.
    const qsizetype restStart = at < 0 ? 0 : at + 1;
    if (restStart < length) {
        out += u'\n';
        appendRuns(out, MdRuns::slice(paragraph.runs, {restStart, length - restStart}), false);
    }
}

// A plain paragraph's line. Text that begins like another block ("|", "- ", "# ", a
// marker, ...), typed or left by stars the writer converted, gets the leading U+200B the
// block bodies use, so it reads back as the same plain text: the reader takes that one
// guard away again (see opensBlock), so it never shows and a second save adds no other.
// A fence, "<details>" or schedule opening is guarded only where the lines below close
// it (openersToGuard), unless the text's own U+200B come first: the reader would take one.
void appendPlainLine(TextSink &out, const QList<MdRun> &runs, bool &opener)
{
    const qsizetype start = out.size();
    appendRuns(out, runs, false);
    const QStringView line = out.view(start);
    qsizetype guards = 0;
    while (guards < line.size() && line.at(guards) == QChar(kBodyGuard))
        ++guards;
    const QStringView rest = line.mid(guards);
    if (!opensBlock(rest))
        return;
    if (guards == 0 && opensBlockBelow(rest)) {
        opener = true;
        return;
    }
    out.insert(start, kBodyGuard);
}

// A list item's number: the only number a usual note writes on each line.
void appendNumber(TextSink &out, qint64 value)
{
    char digits[24];
    char *end = digits + sizeof digits;
    char *at = end;
    const bool negative = value < 0;
    quint64 rest = negative ? 0 - quint64(value) : quint64(value);
    do {
        *--at = char('0' + rest % 10);
        rest /= 10;
    } while (rest);
    if (negative)
        *--at = '-';
    out += QLatin1String(at, end);
}

// The text after a list item's glyph, written.
void appendAfterGlyph(TextSink &out, const MdParagraph &paragraph)
{
    const QList<MdRun> &runs = paragraph.runs;
    const TextRange rest = dropGlyph(paragraph);
    if (rest.start == 0)
        appendRuns(out, withoutGlyphCharacters(runs), false);
    // The usual case: the glyph is a run of its own.
    else if (!runs.isEmpty() && runs.first().text.size() == rest.start)
        appendRuns(out, std::span<const MdRun>(runs).subspan(1), false);
    else
        appendRuns(out, MdRuns::slice(runs, rest), false);
}

// paragraphMarkdown appended to `out`.
void writeParagraph(TextSink &out, const MdParagraph &paragraph, qint64 &counter, bool &opener)
{
    const QList<MdRun> &runs = paragraph.runs;
    qsizetype length = 0;
    for (const MdRun &run : runs)
        length += run.text.size();
    if (length == 0)
        return;
    if (paragraph.card) {
        counter = 0;
        appendCardParagraph(out, paragraph);
        return;
    }
    if (paragraph.rawBlock) {
        counter = 0;
        // The usual case: the line shows its dashes and nothing was typed into it.
        if (onlyDashesAndBlanks(runs)) {
            out += *paragraph.rawBlock;
            return;
        }
        const QList<MdRun> typed = withoutDashes(runs);
        if (isBlank(typed))
            out += *paragraph.rawBlock;
        else
            appendRuns(out, typed, false);
        return;
    }
    const std::optional<BlockKind> kind = paragraph.kind;
    if (kind == BlockKind::divider || kind == BlockKind::noteBreak || kind == BlockKind::tearLine) {
        counter = 0;
        if (onlyDashesAndBlanks(runs)) {
            out += QLatin1String("---");
            return;
        }
        const QList<MdRun> typed = withoutDashes(runs);
        if (isBlank(typed))
            out += QLatin1String("---");
        else
            appendRuns(out, typed, false);
        return;
    }
    if (length == kDividerDashCount && isDividerText(paragraph.text())) {
        counter = 0;
        out += QLatin1String("---");
        return;
    }
    if (paragraph.headingLevel >= 1 && paragraph.headingLevel <= 3) {
        counter = 0;
        out += QLatin1String("###", paragraph.headingLevel);
        out += u' ';
        appendRuns(out, runs, true);
        return;
    }
    if (kind == BlockKind::numbered) {
        appendNumber(out, ++counter);
        out += QLatin1String(". ");
        appendAfterGlyph(out, paragraph);
        return;
    }
    counter = 0;
    switch (kind.value_or(BlockKind::image)) {
    case BlockKind::bullet: out += QLatin1String("- "); break;
    case BlockKind::checkbox: out += QLatin1String("- [ ] "); break;
    case BlockKind::checkboxChecked: out += QLatin1String("- [x] "); break;
    case BlockKind::quote:
        out += QLatin1String("> ");
        appendRuns(out, runs, false);
        return;
    default: appendPlainLine(out, runs, opener); return;
    }
    appendAfterGlyph(out, paragraph);
}

} // namespace

QString paragraphMarkdown(const MdParagraph &paragraph, qint64 &counter, bool &opener)
{
    TextSink out(paragraph.length() + 16);
    writeParagraph(out, paragraph, counter, opener);
    return out.take();
}

std::vector<qsizetype> openersToGuard(const QList<QStringView> &lines, const std::vector<qsizetype> &openers)
{
    std::vector<qsizetype> guarded;
    if (openers.empty())
        return guarded;
    // Walking the lines as the reader does: an opener that starts a block here is
    // guarded and then closes nothing, so the walk goes on with the next line. Lines are
    // only guarded downwards, so each opener is decided once.
    const BlockGrouper grouper(lines);
    for (qsizetype i = 0; i < lines.size();) {
        const BlockGrouper::Match block = grouper.match(i);
        if (block.kind && std::binary_search(openers.cbegin(), openers.cend(), i)) {
            guarded.push_back(i);
            ++i;
            continue;
        }
        i = block.end;
    }
    return guarded;
}

namespace {

// About how many units a card's block takes, without writing it.
qsizetype cardSizeEstimate(const MdCard &card, const std::optional<QString> &source)
{
    if (source)
        return source->size() + 8;
    return std::visit(Overloaded{
                          [](const TearLineCard &tearLine) { return tearLine.marker.size(); },
                          [](const ImageCard &image) { return image.title.size() + image.sourceText.size() + 36; },
                          [](const FileCard &file) { return file.title.size() + file.sourceText.size() + 4; },
                          [](const TableModel &table) {
                              qsizetype size = 0;
                              for (const QStringList &row : table.rows) {
                                  size += 4 + 3 * row.size();
                                  for (const QString &cell : row)
                                      size += cell.size();
                              }
                              return size + 6 * (table.rows.isEmpty() ? 0 : table.rows.first().size());
                          },
                          [](const CodeModel &code) { return code.text.size() + code.language.size() + 16; },
                          [](const ToggleModel &toggle) { return toggle.title.size() + toggle.body.size() + 48; },
                          [](const TaskModel &task) { return task.title.size() + 40; },
                          [](const WishModel &wish) { return wish.title.size() + 24; },
                          [](const ScheduleModel &schedule) {
                              qsizetype size = 48;
                              for (const ScheduleModel::Row &row : schedule.rows)
                                  size += row.time.size() + row.text.size() + 2;
                              return size;
                          },
                      },
                      card);
}

// About how many units a paragraph's element and its line feed take.
qsizetype writtenSizeEstimate(const MdParagraph &paragraph)
{
    if (paragraph.rawBlock && !paragraph.card)
        return paragraph.rawBlock->size() + 1;
    // The line feed and the prefix: a list item's replaces its glyph, which is about as
    // long, except for a box.
    qsizetype size = 1 + paragraph.headingLevel;
    if (paragraph.kind == BlockKind::checkbox || paragraph.kind == BlockKind::checkboxChecked)
        size += 4;
    else if (paragraph.kind == BlockKind::quote)
        size += 2;
    for (const MdRun &run : paragraph.runs)
        size += run.text.size() + (run.code || run.bold || run.italic ? 4 : 0);
    if (paragraph.card)
        size += cardSizeEstimate(*paragraph.card, paragraph.cardSource);
    return size;
}

// Every paragraph's element, "\n" between them, in one buffer: the elements of
// markdownLines joined. `starts` (when given) gets each element's offset in the text.
QString writeDocument(const MdDoc &doc, std::vector<qsizetype> *starts)
{
    // The buffer is sized once: growing a note-sized buffer copies it and touches twice
    // the memory. Most of a note is its paragraphs' text as it stands, with a few units
    // of prefix and marks; a card is as long as its block.
    qsizetype estimate = 16;
    const qsizetype count = doc.paragraphs.size();
    for (qsizetype p = 0; p < count; ++p) {
        // The runs of the paragraphs ahead are asked for early: a note's run lists are
        // spread over the heap, and waiting for each in turn is most of this pass.
        if (p + 16 < count)
            __builtin_prefetch(doc.paragraphs.at(p + 16).runs.constData());
        estimate += writtenSizeEstimate(doc.paragraphs.at(p));
    }
    TextSink sink(estimate);
    if (starts)
        starts->reserve(size_t(doc.paragraphs.size()));
    qint64 counter = 0;
    // The element start and end of every plain paragraph that opens a block only where
    // lines below close it.
    std::vector<std::pair<qsizetype, qsizetype>> openers;
    for (qsizetype p = 0; p < count; ++p) {
        if (p > 0)
            sink += u'\n';
        const qsizetype start = sink.size();
        if (starts)
            starts->push_back(start);
        bool opener = false;
        writeParagraph(sink, doc.paragraphs.at(p), counter, opener);
        if (opener)
            openers.emplace_back(start, sink.size());
    }
    QString out = sink.take();
    if (openers.empty())
        return out;
    // The pass walks lines; a paragraph may be several (a card's block). An opener is
    // one line (a plain paragraph's).
    QList<QStringView> lines;
    std::vector<qsizetype> openerLines;
    std::vector<qsizetype> openerAt; // where each opener line starts in the text
    auto next = openers.cbegin();
    const QStringView text(out);
    for (qsizetype at = 0;;) {
        qsizetype end = text.indexOf(u'\n', at);
        if (end < 0)
            end = text.size();
        while (next != openers.cend() && next->first < at)
            ++next;
        if (next != openers.cend() && next->first == at && next->second == end) {
            openerLines.push_back(lines.size());
            openerAt.push_back(at);
        }
        lines.append(text.sliced(at, end - at));
        if (end == text.size())
            break;
        at = end + 1;
    }
    const std::vector<qsizetype> guarded = openersToGuard(lines, openerLines);
    if (guarded.empty())
        return out;
    std::vector<qsizetype> guardAt;
    guardAt.reserve(guarded.size());
    for (size_t i = 0, g = 0; i < openerLines.size() && g < guarded.size(); ++i) {
        if (openerLines[i] == guarded[g]) {
            guardAt.push_back(openerAt[i]);
            ++g;
        }
    }
    QString withGuards;
    withGuards.reserve(out.size() + qsizetype(guardAt.size()));
    qsizetype copied = 0;
    for (const qsizetype at : guardAt) {
        withGuards += text.sliced(copied, at - copied);
        withGuards += QChar(kBodyGuard);
        copied = at;
    }
    withGuards += text.sliced(copied);
    if (starts) {
        // A guard belongs to the element it stands in front of.
        size_t g = 0;
        for (qsizetype &start : *starts) {
            while (g < guardAt.size() && guardAt[g] < start)
                ++g;
            start += qsizetype(g);
        }
    }
    return withGuards;
}

} // namespace

QStringList markdownLines(const MdDoc &doc)
{
    std::vector<qsizetype> starts;
    const QString text = writeDocument(doc, &starts);
    QStringList lines;
    lines.reserve(std::max<qsizetype>(qsizetype(starts.size()), 1));
    for (size_t p = 0; p < starts.size(); ++p) {
        const qsizetype end = p + 1 < starts.size() ? starts[p + 1] - 1 : text.size();
        lines.append(text.sliced(starts[p], end - starts[p]));
    }
    // No paragraph at all is the empty text, which reads back as one empty paragraph.
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

QString markdownText(const MdDoc &doc)
{
    return writeDocument(doc, nullptr);
}

QString markdownText(const MdDoc &doc, std::vector<qsizetype> &starts)
{
    starts.clear();
    return writeDocument(doc, &starts);
}

namespace {

// True for a character that none of a label's trimmed ends can be.
bool keptAtLabelEdge(QChar c)
{
    const char16_t u = c.unicode();
    return (u > u' ' && u < 0x7F) || (u >= 0x3041 && u <= 0x30FF) || (u >= 0x4E00 && u <= 0x9FFF);
}

// safeMarkdownLabel(title) appended to `out`.
void appendLabel(TextSink &out, const QString &title)
{
    // The usual title needs nothing replaced and nothing trimmed.
    const bool clean = !title.isEmpty() && keptAtLabelEdge(title.front()) && keptAtLabelEdge(title.back())
        && std::none_of(title.cbegin(), title.cend(), [](QChar c) {
               const char16_t u = c.unicode();
               return u == u'\n' || u == u'\r' || u == u'[' || u == u']';
           });
    if (clean)
        out += title;
    else
        out += safeMarkdownLabel(title);
}

void appendImage(TextSink &out, const QString &title, const QString &address, double widthRatio,
                 ImageAlignment alignment)
{
    out += QLatin1String("![");
    appendLabel(out, title);
    out += QLatin1String("](");
    out += address;
    out += u')';
    const double width = std::isfinite(widthRatio) ? std::clamp(widthRatio, 0.35, 1.0) : 1.0;
    if (width < 0.995) {
        out += QLatin1String("{width=");
        appendNumber(out, std::lround(width * 100.0));
        out += QLatin1String("%}");
    }
    if (alignment != ImageAlignment::left) {
        out += QLatin1String("{align=");
        out += rawValue(alignment);
        out += u'}';
    }
}

// A code or toggle card: its source while that still reads as the card, else its model's
// form with the body guarded.
template <typename Model, typename Read, typename Form>
void appendBlock(TextSink &out, const std::optional<QString> &source, const Model &model, Read read, Form form)
{
    if (const std::optional<QString> kept = sourceForm(source, model, read))
        out += *kept;
    else
        out += form(model);
}

void appendCard(TextSink &out, const MdCard &card, const std::optional<QString> &source)
{
    std::visit(Overloaded{
                   [&](const TearLineCard &tearLine) { out += tearLine.marker; },
                   [&](const ImageCard &image) {
                       appendImage(out, image.title, cardAddress(image.url, image.sourceText), image.widthRatio,
                                   image.alignment);
                   },
                   [&](const FileCard &file) {
                       out += u'[';
                       appendLabel(out, file.title);
                       out += QLatin1String("](");
                       out += cardAddress(file.url, file.sourceText);
                       out += u')';
                   },
                   [&](const TableModel &table) { out += table.markdown(); },
                   [&](const CodeModel &code) { appendBlock(out, source, code, readCodeSource, codeMarkdown); },
                   [&](const ToggleModel &toggle) {
                       appendBlock(out, source, toggle, ToggleModel::parse, toggleMarkdown);
                   },
                   [&](const TaskModel &task) { out += task.markdown(); },
                   [&](const WishModel &wish) { out += wish.markdown(); },
                   [&](const ScheduleModel &schedule) {
                       // schedule.markdownLines() joined.
                       out += ScheduleModel::kOpening;
                       out += schedule.day;
                       out += ScheduleModel::kOpeningEnd;
                       for (const ScheduleModel::Row &row : schedule.rows) {
                           out += u'\n';
                           out += row.time;
                           out += u'|';
                           out += row.text;
                       }
                       out += u'\n';
                       out += ScheduleModel::kClosing;
                   },
               },
               card);
}

} // namespace

QString imageMarkdown(const QString &title, const QString &address, double widthRatio, ImageAlignment alignment)
{
    TextSink out(title.size() + address.size() + 32);
    appendImage(out, title, address, widthRatio, alignment);
    return out.take();
}

namespace {

bool isLowerAsciiLetter(char16_t c)
{
    return c >= u'a' && c <= u'z';
}

// True when `url` written in its encoded form is exactly `text`, told without writing
// the form, for the address the application gives an attachment: "scheme://host/path"
// with a lower-case scheme and host (letters and digits in dot-separated labels, each
// starting with a letter) and a path of unreserved characters and "/" (no segment
// starting with a dot). False for any other text, whatever the URL.
bool isEncodedFormOf(const QUrl &url, const QString &address)
{
    const char16_t *const text = QStringView(address).utf16();
    const qsizetype n = address.size();
    qsizetype i = 0;
    while (i < n && (isLowerAsciiLetter(text[i]) || (i > 0 && text[i] >= u'0' && text[i] <= u'9')))
        ++i;
    const qsizetype schemeEnd = i;
    if (schemeEnd == 0 || n - i < 3 || text[i] != u':' || text[i + 1] != u'/' || text[i + 2] != u'/')
        return false;
    i += 3;
    const qsizetype hostStart = i;
    bool labelStart = true;
    for (; i < n && text[i] != u'/'; ++i) {
        const char16_t c = text[i];
        if (c == u'.' && !labelStart) {
            labelStart = true;
            continue;
        }
        if (!(isLowerAsciiLetter(c) || (!labelStart && c >= u'0' && c <= u'9')))
            return false;
        labelStart = false;
    }
    if (labelStart || i == n)
        return false;
    const qsizetype pathStart = i;
    static constexpr auto kUnreserved = [] {
        std::array<bool, 128> table{};
        for (char c = 'a'; c <= 'z'; ++c)
            table[size_t(c)] = table[size_t(c - 'a' + 'A')] = true;
        for (char c = '0'; c <= '9'; ++c)
            table[size_t(c)] = true;
        table['-'] = table['.'] = table['_'] = table['~'] = true;
        return table;
    }();
    for (; i < n; ++i) {
        const char16_t c = text[i];
        if (c == u'/') {
            if (i + 1 < n && text[i + 1] == u'.')
                return false;
            continue;
        }
        if (c >= 128 || !kUnreserved[c])
            return false;
    }
    // A URL keeps its parts in their pretty-decoded form; where that is nothing but
    // unreserved characters and "/", it is the encoded form too.
    const QStringView view(address);
    return url.isValid() && !url.hasQuery() && !url.hasFragment() && url.scheme() == view.first(schemeEnd)
        && url.authority(QUrl::PrettyDecoded) == view.sliced(hostStart, pathStart - hostStart)
        && url.path(QUrl::PrettyDecoded) == view.sliced(pathStart);
}

} // namespace

QString cardAddress(const QUrl &url, const QString &sourceText)
{
    if (sourceText.isEmpty())
        return url.toString(QUrl::FullyEncoded);
    // Written as read while the text still reads as the card's URL, else the URL's own
    // form. Where the URL's form is the text itself, so is the answer either way, and
    // neither the text need be read as a URL again nor the form written: the usual card.
    if (isEncodedFormOf(url, sourceText)) {
        Q_ASSERT(url.toString(QUrl::FullyEncoded) == sourceText);
        return sourceText;
    }
    QString encoded = url.toString(QUrl::FullyEncoded);
    if (encoded == sourceText || resourceURL(sourceText) == url)
        return sourceText;
    return encoded;
}

QString cardMarkdown(const MdCard &card, const std::optional<QString> &source)
{
    TextSink out(64);
    appendCard(out, card, source);
    return out.take();
}

namespace {

// The mark of a bullet or box glyph; the glyph is the mark and a tab.
bool isGlyphMark(QChar c)
{
    return c == u'\u2022' || c == u'\u2610' || c == u'\u2611';
}

// The first list glyph in `text`: a bullet or box mark and its tab, or a number, "." and
// its tab. Written out rather than as a pattern: the first pattern match in a process
// compiles it, close to a millisecond inside the first save of a list line.
TextRange firstGlyph(QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const QChar c = text.at(i);
        if (isGlyphMark(c) && text.at(i + 1) == u'\t')
            return {i, 2};
        if (c < u'0' || c > u'9')
            continue;
        // Every digit of a run ends where the run does, so one look decides the run.
        qsizetype end = i;
        while (end < n && text.at(end) >= u'0' && text.at(end) <= u'9')
            ++end;
        if (end + 1 < n && text.at(end) == u'.' && text.at(end + 1) == u'\t')
            return {i, end + 2 - i};
        i = end - 1;
    }
    return {-1, 0};
}

} // namespace

QList<MdRun> withoutGlyphCharacters(const QList<MdRun> &runs)
{
    // The caret can stand in front of a list item's glyph, and text typed there joins the
    // glyph's run or goes before it. The glyph is the editor's drawing of the prefix, never
    // content: its own characters are left out, everything typed is kept.
    QList<MdRun> out = runs;
    for (MdRun &run : out) {
        if (!run.glyph)
            continue;
        const TextRange glyph = firstGlyph(run.text);
        if (glyph.start >= 0) {
            run.text.remove(glyph.start, glyph.length);
            return out;
        }
    }
    // What is left of a glyph part of which was deleted (the mark without its tab, the tab
    // without its mark) is no content either; typed digits and dots stay.
    for (MdRun &run : out) {
        if (run.glyph)
            run.text.removeIf([](QChar c) { return isGlyphMark(c) || c == u'\t'; });
    }
    return out;
}

TextRange dropGlyph(const MdParagraph &paragraph)
{
    // Only the start of the text decides: gather runs while it is still all digits.
    QString text;
    qsizetype leadingDigits = 0;
    for (const MdRun &run : paragraph.runs) {
        text += run.text;
        while (leadingDigits < text.size() && text.at(leadingDigits) >= u'0' && text.at(leadingDigits) <= u'9')
            ++leadingDigits;
        if (text.size() >= leadingDigits + 2)
            break;
    }
    const qsizetype length = paragraph.length();
    qsizetype cut = 0;
    if (text.size() >= 2 && text.at(1) == u'\t' && isGlyphMark(text.at(0))) {
        cut = 2;
    } else {
        qsizetype digits = 0;
        while (digits < text.size() && text.at(digits) >= u'0' && text.at(digits) <= u'9')
            ++digits;
        if (digits > 0 && digits + 1 < text.size() && text.at(digits) == u'.' && text.at(digits + 1) == u'\t')
            cut = digits + 2;
    }
    return TextRange{cut, length - cut};
}

QString serializeInline(const QList<MdRun> &runs, bool inHeading)
{
    return serializeRuns(runs, inHeading);
}

namespace {

// The segments `form` reads back as.
QList<Segment> reread(const QString &form, bool inHeading)
{
    QList<MdRun> runs{MdRun{form}};
    applyInline(runs);
    return segments(runs, inHeading);
}

// True when no segment is empty and no two neighbours have the same marks, as
// `segments` and `reread` give them.
bool isCoalesced(const QList<Segment> &segs)
{
    for (qsizetype i = 0; i < segs.size(); ++i) {
        if (segs.at(i).text.isEmpty() || (i > 0 && segs.at(i - 1).marks == segs.at(i).marks))
            return false;
    }
    return true;
}

// reread(form, inHeading) == segs, without building the runs: the form's marks are
// worked out unit by unit and its text compared with the segments' as it goes.
bool readsBackAsUnchecked(QStringView form, const QList<Segment> &segs, bool inHeading)
{
    if (!isCoalesced(segs))
        return reread(form.toString(), inHeading) == segs;
    thread_local std::vector<quint8> flags;
    inlineFlags(form, flags);
    qsizetype s = 0;
    qsizetype at = 0;
    for (qsizetype u = 0; u < form.size(); ++u) {
        const quint8 f = flags[size_t(u)];
        if (f & kMarkDeleted)
            continue;
        quint8 marks = (f & kMarkCode) ? kCode : 0;
        if (!inHeading || (f & kMarkCode))
            marks |= ((f & kMarkBold) ? kBold : 0) | ((f & kMarkItalic) ? kItalic : 0);
        if (s < segs.size() && at == segs.at(s).text.size()) {
            ++s;
            at = 0;
        }
        if (s == segs.size() || segs.at(s).marks != marks || segs.at(s).text.at(at) != form.at(u))
            return false;
        ++at;
    }
    return segs.isEmpty() || (s == segs.size() - 1 && at == segs.at(s).text.size());
}

bool readsBackAs(QStringView form, const QList<Segment> &segs, bool inHeading)
{
    const bool reads = readsBackAsUnchecked(form, segs, inHeading);
    // Debug builds (the tests and the fuzz corpus) compare with the runs read back.
    Q_ASSERT(reads == (reread(form.toString(), inHeading) == segs));
    return reads;
}

// True when `perSegment(segs)` reads back as `segs` by construction, so the form needs no
// reading: the usual marked line ("text **bold** text `code`"). Every unit is a character
// of its own and none is a mark character or a line feed, so the only marks the reader
// finds are the ones written; each marked segment has one mark, is not empty and neither
// starts nor ends with a space, and unmarked text stands between any two marked segments.
// Then each written mark is a run of its own, its closing mark is the next mark of its
// kind, and the leftmost pairs the reader takes first are exactly the written pairs.
// Anything else (a star or backtick in the text, bold and italic on one segment, two
// marked segments side by side, emoji or combining marks) is read back in full.
bool writesPlainly(const QList<Segment> &segs)
{
    quint8 before = 0;
    for (qsizetype i = 0; i < segs.size(); ++i) {
        const Segment &segment = segs.at(i);
        const QString &text = segment.text;
        if (text.isEmpty() || (i > 0 && segment.marks == before))
            return false;
        const quint8 marks = segment.marks;
        if (marks) {
            if ((marks != kCode && marks != kBold && marks != kItalic) || before
                || text.front() == u' ' || text.back() == u' ')
                return false;
        }
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u == u'*' || u == u'`' || u == u'\n' || !LinePrefix::standsAloneAnywhere(u))
                return false;
        }
        before = marks;
    }
    return true;
}

// The form written for `segs`: the first that reads back as exactly `segs`.
QString writeSegments(const QList<Segment> &segs, bool inHeading)
{
    // Stars and backticks the user has as text can pair with the marks around them, so
    // every form is read back before it is taken.
    const bool marked = std::any_of(segs.cbegin(), segs.cend(), [](const Segment &s) { return s.marks != 0; });
    QString simple;
    if (marked) {
        simple = perSegment(segs);
        if (writesPlainly(segs)) {
            // Debug builds (the tests and the fuzz corpus) read it back all the same.
            Q_ASSERT(reread(simple, inHeading) == segs);
            return simple;
        }
        if (!inHeading && sharesAMark(segs)) {
            // Nested spans are how the user typed them ("*a **b** c*").
            QString spans;
            nested(segs, 0, segs.size(), 0, spans);
            if (spans != simple && readsBackAs(spans, segs, inHeading))
                return spans;
        }
        if (readsBackAs(simple, segs, inHeading))
            return simple;
    }
    // No form keeps every mark: keep the text the user sees and give up marks, from the
    // left, until what is written reads back as what is left. Dropping them all is the
    // bare text.
    QList<Segment> kept = segs;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (!kept.at(i).marks)
            continue;
        kept[i].marks = 0;
        QList<Segment> merged;
        for (const Segment &segment : std::as_const(kept)) {
            if (!merged.isEmpty() && merged.last().marks == segment.marks)
                merged.last().text += segment.text;
            else
                merged.append(segment);
        }
        // What is left may have a form that comes first for it (nested spans): the
        // same `merged` must always give the same text, or the next save would differ.
        if (readsBackAs(perSegment(merged), merged, inHeading))
            return writeSegments(merged, inHeading);
    }
    QString bare;
    for (const Segment &segment : std::as_const(segs))
        bare += segment.text;
    const QList<Segment> bareRead = reread(bare, inHeading);
    if (bareRead.isEmpty() || (bareRead.size() == 1 && bareRead.first().text == bare && !bareRead.first().marks))
        return bare;
    // The text itself holds pairs that no form can keep as text (the reader left them
    // alone only beside marks that are gone now, or they came from a paste). Write what
    // the marked form reads as, or else what the bare text reads as: either is shorter by
    // the marks that paired, so this ends, and what is written reads back as itself, so
    // the next save writes the same.
    auto length = [](const QList<Segment> &list) {
        qsizetype n = 0;
        for (const Segment &segment : list)
            n += segment.text.size();
        return n;
    };
    if (marked) {
        const QList<Segment> markedRead = reread(simple, inHeading);
        if (length(markedRead) < length(segs))
            return writeSegments(markedRead, inHeading);
    }
    return writeSegments(bareRead, inHeading);
}

// The marks a run is written with.
quint8 runMarks(const MdRun &run, bool inHeading)
{
    quint8 marks = run.code ? kCode : 0;
    // Bold and italic are a heading's own look, except on inline code (see segments).
    if (!inHeading || run.code)
        marks |= (run.bold ? kBold : 0) | (run.italic ? kItalic : 0);
    return marks;
}

void appendMarkOpening(TextSink &out, quint8 mark)
{
    if (mark == kBold)
        out += QLatin1String("**");
    else
        out += mark == kItalic ? u'*' : u'`';
}

// The units writesPlainly allows: characters of their own, none a mark character or a
// line feed.
bool unitWritesPlainly(char16_t u)
{
    return u != u'*' && u != u'`' && u != u'\n' && LinePrefix::standsAloneAnywhere(u);
}

// True when every unit of `text` writes plainly; eight units at a time where the
// processor has the instructions (a unit is in a range when its distance above the
// range's start, saturated, is no more than the range's width).
bool unitsWritePlainly(QStringView text)
{
    const char16_t *at = text.utf16();
    const char16_t *const end = at + text.size();
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto in = [&](__m128i units, char16_t first, char16_t last) {
        const __m128i above = _mm_sub_epi16(units, _mm_set1_epi16(short(first)));
        return _mm_cmpeq_epi16(_mm_subs_epu16(above, _mm_set1_epi16(short(last - first))), zero);
    };
    for (; end - at >= 8; at += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(short(u'*'))),
                                                        _mm_cmpeq_epi16(units, _mm_set1_epi16(short(u'`')))),
                                           _mm_cmpeq_epi16(units, _mm_set1_epi16(short(u'\n'))));
        // The ranges of LinePrefix::standsAloneAnywhere.
        __m128i alone = _mm_or_si128(in(units, 0, 0x2FF), in(units, 0x4E00, 0x9FFF));
        alone = _mm_or_si128(alone, _mm_or_si128(in(units, 0x3000, 0x3029), in(units, 0x3041, 0x3096)));
        alone = _mm_or_si128(alone, _mm_or_si128(in(units, 0x309B, 0x30FF), in(units, 0xAC00, 0xD7A3)));
        alone = _mm_or_si128(alone, in(units, 0xFF01, 0xFF9D));
        if (_mm_movemask_epi8(_mm_andnot_si128(marks, alone)) != 0xFFFF)
            return false;
    }
#endif
    return std::all_of(at, end, unitWritesPlainly);
}

// perSegment(segments(runs)) appended to `out` when writesPlainly(segments(runs)) holds
// and some segment is marked: the usual marked line, written run by run with no segment
// list. False, with `out` as it was, for any other line.
bool appendPlainlyMarked(TextSink &out, std::span<const MdRun> runs, bool inHeading)
{
    const qsizetype start = out.size();
    bool started = false;
    bool anyMarked = false;
    quint8 current = 0;
    auto fail = [&] {
        out.truncate(start);
        return false;
    };
    for (const MdRun &run : runs) {
        const QString &text = run.text;
        if (text.isEmpty())
            continue;
        const quint8 marks = runMarks(run, inHeading);
        if (!started || marks != current) {
            if (started && current) {
                // A marked segment ends: no space before its closing mark, and the next
                // segment is unmarked.
                if (out.back() == u' ' || marks)
                    return fail();
                appendMarkOpening(out, current);
            }
            if (marks) {
                if ((marks != kCode && marks != kBold && marks != kItalic) || text.front() == u' ')
                    return fail();
                appendMarkOpening(out, marks);
                anyMarked = true;
            }
            current = marks;
            started = true;
        }
        Q_ASSERT(unitsWritePlainly(text) == std::all_of(text.cbegin(), text.cend(), [](QChar c) {
                     return unitWritesPlainly(c.unicode());
                 }));
        if (!unitsWritePlainly(text))
            return fail();
        out += text;
    }
    if (!anyMarked)
        return fail();
    if (current) {
        if (out.back() == u' ')
            return fail();
        appendMarkOpening(out, current);
    }
    // Debug builds (the tests and the fuzz corpus) read it back all the same.
    Q_ASSERT(reread(out.view(start).toString(), inHeading) == segments(runs, inHeading));
    return true;
}

// hasMarkCharacter, eight units at a time where the processor has the instructions: it
// looks at every unit of every plain line.
bool holdsMarkCharacter(QStringView text)
{
    const char16_t *at = text.utf16();
    const char16_t *const end = at + text.size();
#if defined(__SSE2__)
    const __m128i star = _mm_set1_epi16(short(u'*'));
    const __m128i backtick = _mm_set1_epi16(short(u'`'));
    for (; end - at >= 8; at += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(units, star), _mm_cmpeq_epi16(units, backtick))))
            return true;
    }
#endif
    for (; at < end; ++at) {
        if (*at == u'*' || *at == u'`')
            return true;
    }
    return false;
}

void appendRuns(TextSink &out, std::span<const MdRun> runs, bool inHeading)
{
    const bool marked = std::any_of(runs.begin(), runs.end(), [&](const MdRun &run) {
        return run.code || (!inHeading && (run.bold || run.italic));
    });
    if (!marked) {
        const qsizetype start = out.size();
        for (const MdRun &run : runs)
            out += run.text;
        // The usual case: nothing in it could read as a mark.
        Q_ASSERT(holdsMarkCharacter(out.view(start)) == hasMarkCharacter(out.view(start)));
        if (!holdsMarkCharacter(out.view(start)))
            return;
        out.truncate(start);
    } else if (appendPlainlyMarked(out, runs, inHeading)) {
        return;
    }
    out += writeSegments(segments(runs, inHeading), inHeading);
}

QString serializeRuns(std::span<const MdRun> runs, bool inHeading)
{
    qsizetype length = 0;
    for (const MdRun &run : runs)
        length += run.text.size();
    TextSink out(length + 16);
    appendRuns(out, runs, inHeading);
    return out.take();
}

} // namespace

} // namespace MarkdownAppKit
