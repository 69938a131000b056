#include "markdown/MarkdownWriter.h"

#include "foundation/Text.h"
#include "markdown/BlockGrouper.h"
#include "markdown/InlineMarks.h"
#include "markdown/MarkdownReader.h"
#include "model/NoteBreak.h"
#include "model/TearLine.h"

#include <QStringBuilder>

#include <algorithm>
#include <cmath>
#include <span>

namespace MarkdownAppKit {

namespace {

template <class... Ts>
struct Overloaded : Ts...
{
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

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
    if (!source->contains(QLatin1String("<!-- note-break")) && model.markdown() == *source)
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

bool isBlank(const QList<MdRun> &runs)
{
    return Text::trimSpacesTabs(MdRuns::text(runs)).isEmpty();
}

bool isDividerText(const QString &text)
{
    return text.size() == kDividerDashCount
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c == QChar(kEmDash); });
}

QString cardParagraph(const MdParagraph &paragraph)
{
    const qsizetype at = paragraph.cardPosition();
    const qsizetype length = paragraph.length();
    QStringList parts;
    if (at > 0)
        parts.append(serializeInline(MdRuns::slice(paragraph.runs, {0, at})));
    parts.append(cardMarkdown(*paragraph.card, paragraph.cardSource));
    // A card whose character went missing still keeps the paragraph's text.
    const qsizetype restStart = at < 0 ? 0 : at + 1;
    if (restStart < length)
        parts.append(serializeInline(MdRuns::slice(paragraph.runs, {restStart, length - restStart})));
    return parts.join(u'\n');
}

} // namespace

QString paragraphMarkdown(const MdParagraph &paragraph, qint64 &counter)
{
    if (paragraph.isEmpty())
        return QString();
    if (paragraph.card) {
        counter = 0;
        return cardParagraph(paragraph);
    }
    const QList<MdRun> &runs = paragraph.runs;
    if (paragraph.rawBlock) {
        counter = 0;
        const QList<MdRun> typed = withoutDashes(runs);
        return isBlank(typed) ? *paragraph.rawBlock : serializeInline(typed);
    }
    const std::optional<BlockKind> kind = paragraph.kind;
    if (kind == BlockKind::divider || kind == BlockKind::noteBreak || kind == BlockKind::tearLine) {
        counter = 0;
        const QList<MdRun> typed = withoutDashes(runs);
        return isBlank(typed) ? QStringLiteral("---") : serializeInline(typed);
    }
    if (paragraph.length() == kDividerDashCount && isDividerText(paragraph.text())) {
        counter = 0;
        return QStringLiteral("---");
    }
    if (paragraph.headingLevel >= 1 && paragraph.headingLevel <= 3) {
        counter = 0;
        return QString(QString(paragraph.headingLevel, u'#') % u' ' % serializeInline(runs, true));
    }
    auto afterGlyph = [&] {
        const TextRange rest = dropGlyph(paragraph);
        if (rest.start == 0)
            return serializeRuns(runs, false);
        // The usual case: the glyph is a run of its own.
        if (!runs.isEmpty() && runs.first().text.size() == rest.start)
            return serializeRuns(std::span<const MdRun>(runs).subspan(1), false);
        return serializeInline(MdRuns::slice(runs, rest));
    };
    if (kind == BlockKind::numbered) {
        ++counter;
        return QString(QString::number(counter) % QLatin1String(". ") % afterGlyph());
    }
    counter = 0;
    switch (kind.value_or(BlockKind::image)) {
    case BlockKind::bullet: return QString(QLatin1String("- ") % afterGlyph());
    case BlockKind::checkbox: return QString(QLatin1String("- [ ] ") % afterGlyph());
    case BlockKind::checkboxChecked: return QString(QLatin1String("- [x] ") % afterGlyph());
    case BlockKind::quote: return QString(QLatin1String("> ") % serializeInline(runs));
    default: return serializeInline(runs);
    }
}

QStringList markdownLines(const MdDoc &doc)
{
    QStringList lines;
    lines.reserve(std::max<qsizetype>(doc.paragraphs.size(), 1));
    qint64 counter = 0;
    for (const MdParagraph &paragraph : doc.paragraphs)
        lines.append(paragraphMarkdown(paragraph, counter));
    // No paragraph at all is the empty text, which reads back as one empty paragraph.
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

QString imageMarkdown(const QString &title, const QString &address, double widthRatio, ImageAlignment alignment)
{
    QString out = QLatin1String("![") % safeMarkdownLabel(title) % QLatin1String("](") % address % u')';
    const double width = std::isfinite(widthRatio) ? std::clamp(widthRatio, 0.35, 1.0) : 1.0;
    if (width < 0.995)
        out += QStringLiteral("{width=") + QString::number(std::lround(width * 100.0)) + QStringLiteral("%}");
    if (alignment != ImageAlignment::left)
        out += QStringLiteral("{align=") + rawValue(alignment) + u'}';
    return out;
}

QString cardAddress(const QUrl &url, const QString &sourceText)
{
    if (!sourceText.isEmpty() && resourceURL(sourceText) == url)
        return sourceText;
    return url.toString(QUrl::FullyEncoded);
}

QString cardMarkdown(const MdCard &card, const std::optional<QString> &source)
{
    return std::visit(
        Overloaded{
            [](const TearLineCard &tearLine) { return tearLine.marker; },
            [](const ImageCard &image) {
                return imageMarkdown(image.title, cardAddress(image.url, image.sourceText), image.widthRatio,
                                     image.alignment);
            },
            [](const FileCard &file) {
                return QString(u'[' % safeMarkdownLabel(file.title) % QLatin1String("](")
                               % cardAddress(file.url, file.sourceText) % u')');
            },
            [](const TableModel &table) { return table.markdown(); },
            [&](const CodeModel &code) {
                return sourceForm(source, code, readCodeSource).value_or(codeMarkdown(code));
            },
            [&](const ToggleModel &toggle) {
                return sourceForm(source, toggle, ToggleModel::parse).value_or(toggleMarkdown(toggle));
            },
            [](const TaskModel &task) { return task.markdown(); },
            [](const WishModel &wish) { return wish.markdown(); },
            [](const ScheduleModel &schedule) { return schedule.markdownLines().join(u'\n'); },
        },
        card);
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
    if (text.size() >= 2 && text.at(1) == u'\t'
        && (text.at(0) == u'\u2022' || text.at(0) == u'\u2610' || text.at(0) == u'\u2611')) {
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

QString serializeRuns(std::span<const MdRun> runs, bool inHeading)
{
    // Text without marks is written as it stands.
    const bool marked = std::any_of(runs.begin(), runs.end(), [&](const MdRun &run) {
        return run.code || (!inHeading && (run.bold || run.italic));
    });
    if (!marked) {
        if (runs.size() == 1)
            return runs.front().text;
        QString out;
        for (const MdRun &run : runs)
            out += run.text;
        return out;
    }
    const QList<Segment> segs = segments(runs, inHeading);
    const QString simple = perSegment(segs);
    if (inHeading || !sharesAMark(segs))
        return simple;
    QString spans;
    nested(segs, 0, segs.size(), 0, spans);
    if (spans == simple)
        return simple;
    // Nested spans are how the user typed them, but only worth writing when they read
    // back as the same marks; otherwise each stretch keeps its own marks.
    QList<MdRun> reread{MdRun{spans}};
    applyInline(reread);
    return segments(reread, false) == segs ? spans : simple;
}

} // namespace

} // namespace MarkdownAppKit
