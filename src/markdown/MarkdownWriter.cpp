#include "markdown/MarkdownWriter.h"

#include "foundation/Text.h"
#include "markdown/BlockGrouper.h"
#include "markdown/CardMarkdown.h"
#include "markdown/InlineMarkdown.h"
#include "markdown/MarkdownReader.h"
#include "markdown/TextSink.h"

#include <algorithm>
#include <span>
#include <vector>

namespace MarkdownAppKit {

using detail::appendCard;
using detail::appendRuns;
using detail::cardSizeEstimate;

namespace {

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
// A line of a few dozen units: scanned each time, nothing kept between calls (a list kept
// would hold its runs' texts, and with them the buffer a note was read into).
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

} // namespace MarkdownAppKit
