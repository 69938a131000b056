#include "markdown/MarkdownReader.h"

#include "foundation/HugePages.h"
#include "foundation/Text.h"
#include "markdown/BlockGrouper.h"
#include "markdown/InlineMarks.h"
#include "markdown/LineFeeds.h"
#include "markdown/LinePrefix.h"
#include "model/NoteBreak.h"
#include "model/ScheduleModel.h"
#include "model/TableModel.h"
#include "model/TaskModel.h"
#include "model/TearLine.h"
#include "model/ToggleModel.h"
#include "model/WishModel.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace MarkdownAppKit {

namespace {

constexpr QLatin1String kDivider{"---"};
// The writer's guard before a plain line that would otherwise open a block (the same
// zero-width space that guards block bodies).
constexpr char16_t kPlainGuard = u'\u200B';

QStringView trimmedView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && Text::isSpaceOrTab(text.at(begin)))
        ++begin;
    while (end > begin && Text::isSpaceOrTab(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?, ASCII only.
bool isDecimalNumber(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    qsizetype digits = 0;
    while (i < n && isAsciiDigit(text.at(i)))
        ++i, ++digits;
    if (i < n && text.at(i) == u'.') {
        ++i;
        while (i < n && isAsciiDigit(text.at(i)))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < n && (text.at(i) == u'e' || text.at(i) == u'E')) {
        ++i;
        if (i < n && (text.at(i) == u'+' || text.at(i) == u'-'))
            ++i;
        qsizetype exponent = 0;
        while (i < n && isAsciiDigit(text.at(i)))
            ++i, ++exponent;
        if (exponent == 0)
            return false;
    }
    return i == n;
}

char32_t codePointAt(QStringView text, qsizetype at, qsizetype *length)
{
    const QChar c = text.at(at);
    if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
        *length = 2;
        return QChar::surrogateToUcs4(c, text.at(at + 1));
    }
    *length = 1;
    return c.unicode();
}

// A divider or note-break paragraph, in place: the dashes and their run list are one
// shared value for every such paragraph of every note.
void setDashes(MdParagraph &paragraph, BlockKind kind, QString raw)
{
    static const QList<MdRun> kDashes = MdParagraph::fromText(QString(kDividerDashCount, QChar(kEmDash))).runs;
    paragraph.runs = kDashes;
    paragraph.kind = kind;
    paragraph.rawBlock = std::move(raw);
}

// A paragraph of `content` with its marks converted; empty content gives an empty
// paragraph, since keys have no character to stand on. Each run's text is copied once,
// straight from the note, into `pieces` when given.
void setInline(MdParagraph &paragraph, QStringView content, PieceBuffer *pieces)
{
    appendInline(paragraph.runs, content, MdRun{}, nullptr, pieces);
}

// A card paragraph, in place: MdParagraph::fromCard's paragraph, its one run shared by
// every card the reader makes.
void setCard(MdParagraph &paragraph, HeapOptional<MdCard> card)
{
    static const QList<MdRun> kCardRuns = MdParagraph::fromCard(TearLineCard{}).runs;
    paragraph.kind = cardKind(*card);
    paragraph.runs = kCardRuns;
    paragraph.card = std::move(card);
}

// The text cut at every "\n", as views: a line is copied only into the paragraph that
// keeps it, never into a list of lines that is thrown away afterwards.
QList<QStringView> splitLines(const QString &text)
{
    const QChar *const begin = text.constData();
    const QChar *const end = begin + text.size();
    // The lines are counted first, so the list is made at its size and only the room the
    // lines use is touched (fresh memory costs more than the count), and the views are
    // written straight into place (an append per line costs more than the line's search).
    // Eight units at a time, then one by one: a library search per line costs more in its
    // call than in the line.
    qsizetype feeds = 0;
    const QChar *at = begin;
#if defined(__SSE2__)
    // Each of the eight 16-bit lanes counts the feeds it saw, and is emptied into the
    // total before it can overflow.
    const __m128i lineFeed = _mm_set1_epi16(short(u'\n'));
    const auto total = [](__m128i counts) {
        const __m128i pairs = _mm_madd_epi16(counts, _mm_set1_epi16(1));
        alignas(16) qint32 sums[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(sums), pairs);
        return qsizetype(sums[0]) + sums[1] + sums[2] + sums[3];
    };
    while (end - at >= 8) {
        __m128i counts = _mm_setzero_si128();
        for (int round = 0; round < 0x7FFF && end - at >= 8; ++round, at += 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
            counts = _mm_sub_epi16(counts, _mm_cmpeq_epi16(units, lineFeed));
        }
        feeds += total(counts);
    }
#endif
    for (; at != end; ++at)
        feeds += *at == u'\n';
    QList<QStringView> lines(feeds + 1);
    QStringView *out = lines.data();
    const QChar *start = begin;
    for (at = begin; end - at >= 8; at += 8) {
        for (unsigned found = LineFeeds::in8(at); found != 0; found &= found - 1) {
            const QChar *const feed = at + std::countr_zero(found);
            *out++ = QStringView(start, feed);
            start = feed + 1;
        }
    }
    for (; at != end; ++at) {
        if (*at == u'\n') {
            *out++ = QStringView(start, at);
            start = at + 1;
        }
    }
    *out = QStringView(start, end);
    return lines;
}

// True for a list glyph that cannot take part in any inline pair of the content after
// it: no mark character inside, and a final tab, after which a character always ends
// (so no mark or space of the content joins it, and no "*" stands just before the content).
bool standsApart(QStringView prefix)
{
    return prefix.endsWith(u'\t') && !hasMarkCharacter(prefix);
}

// `listLine` over a view of the note, in place: the content's runs are copied once,
// straight from it.
void setListItem(MdParagraph &paragraph, const QString &prefix, QStringView content, BlockKind kind, bool strike,
                 PieceBuffer *pieces)
{
    if (!standsApart(prefix)) {
        paragraph = listLine(prefix, content.toString(), kind, strike);
        return;
    }
    paragraph.kind = kind;
    MdRun glyph{prefix};
    glyph.glyph = true;
    MdRun base;
    base.strike = strike;
    // A glyph that stands apart changes no pairing, so the content is converted on its own.
    appendInline(paragraph.runs, content, base, &glyph, pieces);
}

// A numbered item's glyph, "N.\t". The first hundred are shared by every item of every
// note, so such a line allocates only for its content.
QString numberedGlyph(qint64 number)
{
    static const std::array<QString, 100> kShared = [] {
        std::array<QString, 100> glyphs;
        for (size_t n = 0; n < glyphs.size(); ++n)
            glyphs[n] = QString::number(n) + QLatin1String(".\t");
        return glyphs;
    }();
    if (number >= 0 && number < qint64(kShared.size()))
        return kShared[size_t(number)];
    QString glyph = QString::number(number);
    glyph += QLatin1String(".\t");
    return glyph;
}

// Shared by every list item of every note.
const QString &bulletGlyph()
{
    static const QString glyph = QStringLiteral("•\t");
    return glyph;
}

const QString &boxGlyph(bool ticked)
{
    static const QString open = QStringLiteral("☐\t");
    static const QString done = QStringLiteral("☑\t");
    return ticked ? done : open;
}

// Whether `line` starts with the ASCII `prefix` on a character boundary; the first unit
// is compared before anything else, as most lines differ there.
bool startsWithMarker(QStringView line, QLatin1String prefix)
{
    return !line.isEmpty() && line.front() == QLatin1Char(prefix.front()) && LinePrefix::startsWith(line, prefix);
}

// One line that is not part of a multi-line block, read into `paragraph` (an empty one).
// The tests run in their fixed order, picked by the first unit so that a line of prose
// meets none of them; the line is copied into a string only where a reader needs one
// or the paragraph keeps it. Runs' text goes into `pieces` when given; the text of cards
// and marker lines (kept as long as the editor shows them) is strings of its own.
void readLine(MdParagraph &paragraph, QStringView line, PieceBuffer *pieces)
{
    if (line.isEmpty())
        return;
    const char16_t first = line.front().unicode();
    // Every block and prefix begins with ASCII, the writer's guard, a numeric character
    // (which may take two units) or a space that the image and link lines may stand
    // after; a letter (any script) or an ideograph begins plain text.
    if (first >= 0x80 && first != kPlainGuard && !QChar::isSurrogate(first) && !QChar::isNumber(first)
        && !Text::isSpaceOrTab(QChar(first))) {
        setInline(paragraph, line, pieces);
        return;
    }

    // A guarded plain line: its one guard is the writer's, not the user's text.
    if (first == kPlainGuard) {
        qsizetype guards = 1;
        while (guards < line.size() && line.at(guards) == QChar(kPlainGuard))
            ++guards;
        if (opensBlock(line.mid(guards))) {
            setInline(paragraph, line.mid(1), pieces);
            return;
        }
    }

    // Tear-line, then note-break (no line starting with "<" is a divider).
    if (first == u'<') {
        if (TearLine::isMarker(line)) {
            setCard(paragraph, TearLineCard{line.toString()});
            return;
        }
        if (NoteBreak::isMarker(line)) {
            setDashes(paragraph, BlockKind::noteBreak, line.toString());
            return;
        }
    }
    if (line == kDivider) {
        static const QString kDividerText(kDivider);
        setDashes(paragraph, BlockKind::divider, kDividerText);
        return;
    }

    if (first == u'!' || first == u'[' || Text::isSpaceOrTab(QChar(first))) {
        const QStringView trimmed = trimmedView(line);
        if (trimmed.startsWith(u'!')) {
            if (std::optional<ImageMarkdown> image = parseImageMarkdown(line)) {
                setCard(paragraph, ImageCard{image->title, image->url, image->address, image->widthRatio,
                                             image->alignment});
                return;
            }
        }
        // A failed image line is never read as a link.
        if (trimmed.startsWith(u'[') && !Text::startsWithAscii(line, QLatin1String("!["))) {
            if (std::optional<MarkdownResource> link = parseMarkdownResource(line, QLatin1String("["))) {
                setCard(paragraph, FileCard{link->title, link->url, link->address});
                return;
            }
        }
    }

    if (first == u'#') {
        if (std::optional<int> level = headingMarkerLevel(line)) {
            setInline(paragraph, line.mid(*level + 1), pieces);
            if (!paragraph.isEmpty())
                paragraph.headingLevel = *level;
            return;
        }
    }

    if (first == u'-' && Text::startsWithAscii(line, QLatin1String("- ["))) {
        // Task and wish lines end in their marker's " -->".
        if (line.endsWith(u"-->")) {
            if (std::optional<TaskModel> task = TaskModel::parse(line)) {
                setCard(paragraph, std::move(*task));
                return;
            }
            if (std::optional<WishModel> wish = WishModel::parse(line)) {
                setCard(paragraph, std::move(*wish));
                return;
            }
        }
        if (LinePrefix::startsWith(line, QLatin1String("- [ ] "))) {
            setListItem(paragraph, boxGlyph(false), line.mid(6), BlockKind::checkbox, false, pieces);
            return;
        }
        if (LinePrefix::startsWith(line, QLatin1String("- [x] "))) {
            setListItem(paragraph, boxGlyph(true), line.mid(6), BlockKind::checkboxChecked, true, pieces);
            return;
        }
    }

    if (first >= 0x80 || (first >= u'0' && first <= u'9')) {
        if (std::optional<NumberedPrefix> numbered = numberedPrefixLength(line)) {
            setListItem(paragraph, numberedGlyph(numbered->number), line.mid(numbered->markerLength),
                        BlockKind::numbered, false, pieces);
            return;
        }
    }

    if (startsWithMarker(line, QLatin1String("- ")) || startsWithMarker(line, QLatin1String("* "))) {
        setListItem(paragraph, bulletGlyph(), line.mid(2), BlockKind::bullet, false, pieces);
        return;
    }

    if (startsWithMarker(line, QLatin1String("> "))) {
        setInline(paragraph, line.mid(2), pieces);
        if (!paragraph.isEmpty())
            paragraph.kind = BlockKind::quote;
        return;
    }

    setInline(paragraph, line, pieces);
}

MdParagraph attributedLine(QStringView line)
{
    MdParagraph paragraph;
    readLine(paragraph, line, nullptr);
    return paragraph;
}

// Lines [begin, end) as they stand in the note, "\n" between them: the lines are views
// of one text, so this is one stretch of it.
QStringView stretch(const QList<QStringView> &lines, qsizetype begin, qsizetype end)
{
    if (end <= begin)
        return {};
    const QChar *from = lines.at(begin).data();
    return QStringView(from, lines.at(end - 1).data() + lines.at(end - 1).size());
}

// The card paragraph of the block [begin, end) that BlockGrouper found, read into
// `paragraph` (an empty one); `pieces` as for readLine.
void readBlock(MdParagraph &paragraph, const QList<QStringView> &lines, qsizetype begin, BlockGrouper::Match block,
               PieceBuffer *pieces)
{
    const qsizetype end = block.end;
    switch (*block.kind) {
    case BlockKind::toggle:
        setCard(paragraph, std::move(block.card));
        paragraph.cardSource = stretch(lines, begin, end).toString();
        return;
    case BlockKind::schedule:
        setCard(paragraph, std::move(block.card));
        return;
    case BlockKind::table: {
        // The CR of a CRLF line is a line end, not cell text: left in, it would become a
        // cell of its own, and the separator row would no longer be recognised.
        QList<QStringView> rows = lines.mid(begin, end - begin);
        for (QStringView &row : rows) {
            if (row.endsWith(u'\r'))
                row.chop(1);
        }
        setCard(paragraph, TableModel::parseViews(rows));
        return;
    }
    case BlockKind::code: {
        QString language = Text::trimmedSpacesTabs(lines.at(begin).mid(CodeModel::kFence.size())).toString();
        setCard(paragraph, CodeModel{stretch(lines, begin + 1, end - 1).toString(), std::move(language)});
        paragraph.cardSource = stretch(lines, begin, end).toString();
        return;
    }
    default:
        readLine(paragraph, lines.at(begin), pieces);
        return;
    }
}

} // namespace

bool opensBlockBelow(QStringView line)
{
    if (BlockGrouper::isFenceLine(line))
        return true;
    return !line.isEmpty() && line.front() == u'<'
        && (line == ToggleModel::kOpenLine || line == ToggleModel::kClosedLine
            || (line.startsWith(ScheduleModel::kOpening) && ScheduleModel::openingDayIn(line)));
}

namespace {

// The first character as every block and line prefix begins: ASCII punctuation, a digit,
// or a space or tab of any kind (an image or link line may stand after an ideographic or
// a no-break space, as the reader trims those too).
bool mayBeginBlock(QChar first)
{
    return (first.unicode() < 0x80 && !first.isLetter()) || first.isNumber() || Text::isSpaceOrTab(first);
}

// opensBlock by its definition: the line read as a paragraph of its own.
bool readsAsBlock(QStringView line)
{
    if (line.isEmpty() || !mayBeginBlock(line.front()))
        return false;
    if (LinePrefix::startsWith(line, QLatin1String("|")))
        return true;
    if (opensBlockBelow(line))
        return true;
    const MdParagraph read = attributedLine(line);
    if (read.card || read.kind || read.headingLevel != 0 || read.rawBlock)
        return true;
    // A prefix taken away with nothing after it ("# ", "> ") leaves a plain paragraph
    // that lost its text.
    return read.runs != inlineParsed(line.toString());
}

// The first character decides for most lines: only a few can begin a block.
bool opensBlockByFirst(QStringView line)
{
    if (line.isEmpty())
        return false;
    const QChar first = line.front();
    if (!mayBeginBlock(first))
        return false;
    switch (first.unicode()) {
    case u'|':
        if (LinePrefix::startsWith(line, QLatin1String("|")))
            return true;
        break;
    // Of the blocks and line prefixes only a fence begins with a backtick.
    case u'`': return opensBlockBelow(line);
    // Image and link lines may stand after spaces and tabs.
    case u' ':
    case u'\t':
    case u'!':
    case u'[':
    case u'#':
    case u'-':
    case u'*':
    case u'>':
    case u'<': break;
    // A numbered item, or an image or link line after another kind of space; any other
    // punctuation reads as plain text.
    default:
        if (!first.isNumber() && !Text::isSpaceOrTab(first))
            return false;
        break;
    }
    return readsAsBlock(line);
}

} // namespace

bool opensBlock(QStringView line)
{
    const bool opens = opensBlockByFirst(line);
    // Debug builds (the tests and the fuzz corpus) check the shortcut by the definition.
    Q_ASSERT(opens == readsAsBlock(line));
    return opens;
}

MdDoc toAttributed(const QString &markdown, std::vector<qsizetype> noteStarts, std::vector<qsizetype> *firstLines)
{
    const QList<QStringView> lines = splitLines(markdown);
    if (firstLines) {
        firstLines->clear();
        firstLines->reserve(size_t(lines.size()));
    }
    const BlockGrouper grouper(lines, std::move(noteStarts));
    MdDoc doc;
    doc.paragraphs.reserve(lines.size() + 1);
    HugePages::advise(doc.paragraphs.constData(), size_t(doc.paragraphs.capacity()) * sizeof(MdParagraph));
    // Runs' text is cut from one buffer: a run of text never holds more than its line.
    PieceBuffer pieces(markdown.size() + 1);
    // Cards' and marker lines' text are strings of their own: the editor keeps them for as
    // long as it shows the card, after the runs' text has gone. (Cut from shared chunks, the
    // strings kept for good held the rest of each chunk alive: 45 MB more at 10 MB once idle.)
    // Each paragraph is read where it stays, never moved into the list. Paragraphs are
    // made a batch at a time in the room reserved and the unused rest of the last batch
    // dropped: growing the list by one costs more than the paragraph, and making one for
    // every line at once would touch the room of every block's later lines too.
    MdParagraph *next = nullptr;
    MdParagraph *made = nullptr;
    for (qsizetype i = 0; i < lines.size();) {
        BlockGrouper::Match block = grouper.match(i);
        if (next == made) {
            const qsizetype size = doc.paragraphs.size();
            const qsizetype batch = std::min<qsizetype>(1024, lines.size() - i);
            doc.paragraphs.resize(size + batch);
            next = doc.paragraphs.data() + size;
            made = next + batch;
        }
        MdParagraph &paragraph = *next++;
        if (firstLines)
            firstLines->push_back(i);
        const qsizetype end = block.end;
        if (block.kind)
            readBlock(paragraph, lines, i, std::move(block), &pieces);
        else
            readLine(paragraph, lines.at(i), &pieces);
        i = end;
    }
    doc.paragraphs.resize(next - doc.paragraphs.constData());
    // A card cannot hold the caret after it, so the text never ends with one. This looks
    // at the paragraph, not the last character: plain text may itself end in U+FFFC.
    if (doc.paragraphs.last().card)
        doc.paragraphs.emplace_back();
    return doc;
}

std::optional<ImageMarkdown> parseImageMarkdown(QStringView line)
{
    QStringView s = trimmedView(line);
    if (!Text::startsWithAscii(s, QLatin1String("![")))
        return std::nullopt;
    double widthRatio = 1.0;
    ImageAlignment alignment = ImageAlignment::left;
    while (s.endsWith(u'}')) {
        const qsizetype open = s.lastIndexOf(QChar(u'{'));
        if (open < 0)
            break;
        const QStringView inner = s.mid(open + 1, s.size() - open - 2);
        const qsizetype equals = inner.indexOf(QChar(u'='));
        if (equals >= 0) {
            const QStringView key = trimmedView(inner.left(equals));
            const QStringView value = trimmedView(inner.mid(equals + 1));
            if (key == u"width") {
                if (std::optional<double> width = parseWidthValue(value))
                    widthRatio = *width;
            } else if (key == u"align") {
                if (std::optional<ImageAlignment> parsed = imageAlignmentFromRaw(value))
                    alignment = *parsed;
            }
        }
        s = trimmedView(s.left(open));
    }
    std::optional<MarkdownResource> resource = parseMarkdownResource(s, QLatin1String("!["));
    if (!resource)
        return std::nullopt;
    return ImageMarkdown{std::move(resource->title), std::move(resource->address), std::move(resource->url),
                         widthRatio, alignment};
}

std::optional<double> parseWidthValue(QStringView text)
{
    const bool percent = text.endsWith(u'%');
    if (percent)
        text.chop(1);
    // The usual width, a whole number of a few digits ("50%"), is that number exactly;
    // the locale's conversion costs more than the rest of an image line.
    if (!text.isEmpty() && text.size() <= 6
        && std::all_of(text.begin(), text.end(), [](QChar c) { return isAsciiDigit(c); })) {
        int whole = 0;
        for (const QChar c : text)
            whole = whole * 10 + (c.unicode() - u'0');
        const double number = whole;
        return std::clamp((percent || number > 1.0) ? number / 100.0 : number, 0.35, 1.0);
    }
    if (!isDecimalNumber(text))
        return std::nullopt;
    bool ok = false;
    const double number = QLocale::c().toDouble(text, &ok);
    // "1e999" is a decimal number too, but no finite one.
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    const double ratio = (percent || number > 1.0) ? number / 100.0 : number;
    return std::clamp(ratio, 0.35, 1.0);
}

std::optional<MarkdownResource> parseMarkdownResource(QStringView text, QLatin1String labelPrefix)
{
    const QStringView t = trimmedView(text);
    if (!t.startsWith(labelPrefix) || !t.endsWith(u')'))
        return std::nullopt;
    const qsizetype close = t.indexOf(QChar(u']'), labelPrefix.size());
    if (close < 0 || close + 1 >= t.size() || t.at(close + 1) != u'(')
        return std::nullopt;
    const qsizetype addressStart = close + 2;
    const qsizetype addressEnd = t.size() - 1;
    if (addressEnd < addressStart)
        return std::nullopt;
    QString address = t.mid(addressStart, addressEnd - addressStart).toString();
    std::optional<QUrl> url = resourceURL(address);
    if (!url)
        return std::nullopt;
    const QStringView label = t.mid(labelPrefix.size(), close - labelPrefix.size());
    return MarkdownResource{safeMarkdownLabel(label.isEmpty() ? url->fileName() : label.toString()),
                            std::move(address), std::move(*url)};
}

namespace {

// The prefix of the addresses the application gives attachments.
constexpr QStringView kAttachmentPrefix = u"narvelo://att/";

// True for an attachment address whose file name is only ASCII letters, digits, ".", "_"
// and "-": such an address parses as the prefix's URL with the name as its path.
bool isPlainAttachmentAddress(QStringView text)
{
    if (!text.startsWith(kAttachmentPrefix) || text.size() == kAttachmentPrefix.size())
        return false;
    for (const QChar c : text.mid(kAttachmentPrefix.size())) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'.' || u == u'_' || u == u'-';
        if (!plain)
            return false;
    }
    // "." and ".." would be path steps, not names.
    const QStringView name = text.mid(kAttachmentPrefix.size());
    return name != u"." && name != u"..";
}

QUrl parsedURL(const QString &text)
{
    // A note holds thousands of attachment addresses, and reading only the path of each
    // costs half of parsing it whole. The path is taken as it stands: it holds no "%" to
    // decode and no character that needs checking, which spares a third of the rest.
    if (isPlainAttachmentAddress(text)) {
        static const QUrl kPrefixURL(kAttachmentPrefix.toString(), QUrl::StrictMode);
        QUrl url = kPrefixURL;
        // The name holds no "%" and nothing to encode, so it is taken as it stands; the
        // decoded mode would first search it for "%" to escape.
        url.setPath(QStringView(text).mid(kAttachmentPrefix.size() - 1).toString(), QUrl::TolerantMode);
        // Debug builds (the tests and the fuzz corpus) check the shortcut by the full parse.
        Q_ASSERT(url == QUrl(text, QUrl::StrictMode) && url.toString() == QUrl(text, QUrl::StrictMode).toString());
        return url;
    }
    return QUrl(text, QUrl::StrictMode);
}

} // namespace

std::optional<QUrl> resourceURL(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url = parsedURL(text);
    if (url.isValid() && !url.scheme().isEmpty())
        return url;
    return QUrl::fromLocalFile(text);
}

QString safeMarkdownLabel(const QString &text)
{
    // The string is copied only when a character changes.
    QString out = text;
    for (qsizetype i = 0; i < text.size(); ++i) {
        switch (text.at(i).unicode()) {
        case u'\n':
        case u'\r': out[i] = u' '; break;
        case u'[': out[i] = u'('; break;
        case u']': out[i] = u')'; break;
        default: break;
        }
    }
    // Every character the trim takes away is a space to QChar; a label that neither starts
    // nor ends with one (nearly all) is kept without another copy.
    if (!out.isEmpty() && (std::as_const(out).front().isSpace() || std::as_const(out).back().isSpace()))
        out = Text::trimWhitespaceNewlines(out);
    return out.isEmpty() ? QStringLiteral("upload") : out;
}

std::optional<int> headingMarkerLevel(QStringView line)
{
    qsizetype n = 0;
    while (n < line.size() && line.at(n) == u'#')
        ++n;
    if (n < 1 || n > 3 || n >= line.size() || line.at(n) != u' ' || !LinePrefix::isBoundary(line, n + 1))
        return std::nullopt;
    return int(n);
}

std::optional<NumberedPrefix> numberedPrefixLength(QStringView line)
{
    qsizetype at = 0;
    qsizetype digits = 0;
    bool ascii = true;
    while (at < line.size()) {
        qsizetype length = 0;
        const char32_t c = codePointAt(line, at, &length);
        // One numeric code point that is a character of its own (no accent on it).
        if (!QChar::isNumber(c) || !LinePrefix::isBoundary(line, at + length))
            break;
        ascii = ascii && c >= U'0' && c <= U'9';
        at += length;
        ++digits;
    }
    if (digits == 0 || at + 1 >= line.size() || line.at(at) != u'.' || line.at(at + 1) != u' '
        || !LinePrefix::isBoundary(line, at + 2))
        return std::nullopt;

    qint64 number = 1;
    if (ascii) {
        qint64 value = 0;
        bool fits = true;
        for (qsizetype i = 0; i < at && fits; ++i) {
            const int digit = line.at(i).unicode() - u'0';
            fits = value <= (std::numeric_limits<qint64>::max() - digit) / 10;
            if (fits)
                value = value * 10 + digit;
        }
        if (fits)
            number = value;
    }
    return NumberedPrefix{number, at + 2};
}

QList<MdRun> inlineParsed(const QString &text)
{
    // No empty run (as MdRuns::append would have it); the list is sized exactly.
    if (text.isEmpty())
        return {};
    QList<MdRun> runs{MdRun{text}};
    applyInline(runs);
    return runs;
}

MdParagraph listLine(const QString &prefix, const QString &content, BlockKind kind, bool strike)
{
    MdParagraph paragraph;
    paragraph.kind = kind;
    MdRun glyph{prefix};
    glyph.glyph = true;
    if (content.isEmpty()) {
        paragraph.runs.append(std::move(glyph));
        return paragraph;
    }
    MdRun text{content};
    text.strike = strike;
    if (!standsApart(prefix)) {
        paragraph.runs.reserve(2);
        paragraph.runs.append(std::move(glyph));
        paragraph.runs.append(std::move(text));
        // The glyph holds no mark character, so the marks pair inside the content only.
        applyInline(paragraph.runs);
        return paragraph;
    }
    // Content without a mark character comes back from the conversion as it went in.
    if (!hasMarkCharacter(content)) {
        paragraph.runs.reserve(2);
        paragraph.runs.append(std::move(glyph));
        paragraph.runs.append(std::move(text));
        return paragraph;
    }
    // The content converted on its own: a glyph such as "•" would otherwise send the
    // whole line through the character boundary finder, and a glyph that stands apart
    // changes no pairing, so the runs are the same.
    QList<MdRun> runs{std::move(text)};
    applyInline(runs);
    paragraph.runs.reserve(runs.size() + 1);
    paragraph.runs.append(std::move(glyph));
    for (MdRun &run : runs)
        paragraph.runs.append(std::move(run));
    return paragraph;
}

} // namespace MarkdownAppKit
