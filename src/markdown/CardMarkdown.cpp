#include "markdown/CardMarkdown.h"

#include "foundation/Overloaded.h"
#include "foundation/Text.h"
#include "markdown/BlockGrouper.h"
#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"
#include "model/NoteBreak.h"
#include "model/TearLine.h"

#include <QUrl>

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <array>
#include <cmath>

namespace MarkdownAppKit {

namespace {

bool isNoteBreakLine(const QString &line)
{
    return line.startsWith(u'<') && NoteBreak::isMarker(line);
}

bool isMarkerLine(const QString &line)
{
    return line.startsWith(u'<') && (TearLine::isMarker(line) || NoteBreak::isMarker(line));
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
    const qsizetype n = text.size();
    // A block's own tags ("<details>", "<summary>", ...) are told apart by the unit after "<".
    for (qsizetype at = 0; at + 1 < n; ++at) {
        if (units[at] == u'<' && units[at + 1] == u'!' && text.sliced(at).startsWith(kOpening))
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
    if (!detail::isPlainAddressPath(QStringView(address).sliced(pathStart)))
        return false;
    // A URL keeps its parts in their pretty-decoded form; where that is nothing but
    // unreserved characters and "/", it is the encoded form too.
    const QStringView view(address);
    return url.isValid() && !url.hasQuery() && !url.hasFragment() && url.scheme() == view.first(schemeEnd)
        && url.authority(QUrl::PrettyDecoded) == view.sliced(hostStart, pathStart - hostStart)
        && url.path(QUrl::PrettyDecoded) == view.sliced(pathStart);
}

// isPlainAddressPath one unit at a time: the rule itself.
bool isPlainAddressPathByUnit(const char16_t *text, qsizetype i, qsizetype n)
{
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
    return true;
}

bool isPlainAddressPathUnchecked(QStringView path)
{
    const char16_t *const text = path.utf16();
    const qsizetype n = path.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto in = [&](__m128i units, char16_t first, char16_t last) {
        const __m128i above = _mm_sub_epi16(units, _mm_set1_epi16(short(first)));
        return _mm_cmpeq_epi16(_mm_subs_epu16(above, _mm_set1_epi16(short(last - first))), zero);
    };
    auto is = [](__m128i units, char16_t c) { return _mm_cmpeq_epi16(units, _mm_set1_epi16(short(c))); };
    // Nine units are read for eight: the one after a slash in the last place.
    for (; n - i >= 9; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i + 1));
        __m128i allowed = _mm_or_si128(in(units, u'a', u'z'), in(units, u'A', u'Z'));
        // "-", "." and "/" are neighbours.
        allowed = _mm_or_si128(allowed, _mm_or_si128(in(units, u'0', u'9'), in(units, u'-', u'/')));
        allowed = _mm_or_si128(allowed, _mm_or_si128(is(units, u'_'), is(units, u'~')));
        const __m128i dotSegment = _mm_and_si128(is(units, u'/'), is(next, u'.'));
        if (_mm_movemask_epi8(_mm_andnot_si128(dotSegment, allowed)) != 0xFFFF)
            return false;
    }
#endif
    return isPlainAddressPathByUnit(text, i, n);
}

} // namespace

namespace detail {

bool isPlainAddressPath(QStringView path)
{
    const bool plain = isPlainAddressPathUnchecked(path);
    // Debug builds (the tests and the fuzz corpus) check the units one at a time as well.
    Q_ASSERT(plain == isPlainAddressPathByUnit(path.utf16(), 0, path.size()));
    return plain;
}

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
                   // task.markdown() and wish.markdown(), written in place.
                   [&](const TaskModel &task) {
                       [[maybe_unused]] const qsizetype start = out.size();
                       out += task.done ? TaskModel::kDoneBox : TaskModel::kOpenBox;
                       out += task.title;
                       out += u' ';
                       if (task.due) {
                           out += TaskModel::kDueStart;
                           out += *task.due;
                           out += TaskModel::kDueEnd;
                       } else {
                           out += TaskModel::kPlainMarker;
                       }
                       Q_ASSERT(out.view(start) == task.markdown());
                   },
                   [&](const WishModel &wish) {
                       [[maybe_unused]] const qsizetype start = out.size();
                       out += wish.achieved ? WishModel::kDoneBox : WishModel::kOpenBox;
                       out += wish.title;
                       out += WishModel::kSuffix;
                       Q_ASSERT(out.view(start) == wish.markdown());
                   },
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

} // namespace detail

QString imageMarkdown(const QString &title, const QString &address, double widthRatio, ImageAlignment alignment)
{
    TextSink out(title.size() + address.size() + 32);
    appendImage(out, title, address, widthRatio, alignment);
    return out.take();
}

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
    detail::appendCard(out, card, source);
    return out.take();
}

} // namespace MarkdownAppKit
