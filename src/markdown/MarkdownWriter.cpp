#include "markdown/MarkdownWriter.h"

#include "foundation/Overloaded.h"
#include "foundation/Text.h"
#include "markdown/BlockGrouper.h"
#include "markdown/InlineMarks.h"
#include "markdown/LinePrefix.h"
#include "markdown/MarkdownReader.h"
#include "model/NoteBreak.h"
#include "model/TearLine.h"

#include <QStringBuilder>

#include <algorithm>
#include <cmath>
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

QString cardParagraph(const MdParagraph &paragraph)
{
    const qsizetype at = paragraph.cardPosition();
    const qsizetype length = paragraph.length();
    // The usual case: the card alone on its line.
    if (at == 0 && length == 1)
        return cardMarkdown(*paragraph.card, paragraph.cardSource);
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

// A plain paragraph's line. Text that begins like another block ("|", "- ", "# ", a
// marker, ...), typed or left by stars the writer converted, gets the leading U+200B the
// block bodies use, so it reads back as the same plain text: the reader takes that one
// guard away again (see opensBlock), so it never shows and a second save adds no other.
// A fence, "<details>" or schedule opening is guarded only where the lines below close
// it (openersToGuard), unless the text's own U+200B come first: the reader would take one.
QString plainLine(const QList<MdRun> &runs, bool &opener)
{
    const QString line = serializeInline(runs);
    qsizetype guards = 0;
    while (guards < line.size() && line.at(guards) == QChar(kBodyGuard))
        ++guards;
    const QStringView rest = QStringView(line).mid(guards);
    if (!opensBlock(rest))
        return line;
    if (guards == 0 && opensBlockBelow(rest)) {
        opener = true;
        return line;
    }
    return QString(QChar(kBodyGuard) + line);
}

} // namespace

QString paragraphMarkdown(const MdParagraph &paragraph, qint64 &counter, bool &opener)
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
        // The usual case: the line shows its dashes and nothing was typed into it.
        if (onlyDashesAndBlanks(runs))
            return *paragraph.rawBlock;
        const QList<MdRun> typed = withoutDashes(runs);
        return isBlank(typed) ? *paragraph.rawBlock : serializeInline(typed);
    }
    const std::optional<BlockKind> kind = paragraph.kind;
    if (kind == BlockKind::divider || kind == BlockKind::noteBreak || kind == BlockKind::tearLine) {
        counter = 0;
        if (onlyDashesAndBlanks(runs))
            return QStringLiteral("---");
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
            return serializeRuns(withoutGlyphCharacters(runs), false);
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
    default: return plainLine(runs, opener);
    }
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

QStringList markdownLines(const MdDoc &doc)
{
    QStringList lines;
    lines.reserve(std::max<qsizetype>(doc.paragraphs.size(), 1));
    qint64 counter = 0;
    std::vector<qsizetype> openers;
    for (const MdParagraph &paragraph : doc.paragraphs) {
        bool opener = false;
        lines.append(paragraphMarkdown(paragraph, counter, opener));
        if (opener)
            openers.push_back(lines.size() - 1);
    }
    if (!openers.empty()) {
        // The pass walks lines; a paragraph may be several (a card's block). An opener is
        // one line (a plain paragraph's).
        QList<QStringView> all;
        all.reserve(lines.size());
        std::vector<std::pair<qsizetype, qsizetype>> openerAt; // paragraph, line
        auto next = openers.cbegin();
        for (qsizetype p = 0; p < lines.size(); ++p) {
            const QList<QStringView> own = QStringView(lines.at(p)).split(u'\n');
            if (next != openers.cend() && *next == p) {
                if (own.size() == 1)
                    openerAt.emplace_back(p, all.size());
                ++next;
            }
            all.append(own);
        }
        std::vector<qsizetype> openerLines;
        openerLines.reserve(openerAt.size());
        for (const auto &[p, line] : openerAt)
            openerLines.push_back(line);
        const std::vector<qsizetype> guarded = openersToGuard(all, openerLines);
        for (const auto &[p, line] : openerAt) {
            if (std::binary_search(guarded.cbegin(), guarded.cend(), line))
                lines[p].prepend(QChar(kBodyGuard));
        }
    }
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

QString serializeRuns(std::span<const MdRun> runs, bool inHeading)
{
    const bool marked = std::any_of(runs.begin(), runs.end(), [&](const MdRun &run) {
        return run.code || (!inHeading && (run.bold || run.italic));
    });
    if (!marked) {
        QString plain;
        for (const MdRun &run : runs)
            plain += run.text;
        // The usual case: nothing in it could read as a mark.
        if (!hasMarkCharacter(plain))
            return plain;
    }
    return writeSegments(segments(runs, inHeading), inHeading);
}

} // namespace

} // namespace MarkdownAppKit
