/*
 * Builds the paragraph and character formats that block edits apply. Each look pairs a NoteStyle
 * text format with a block format and stamps structure keys (block kind, heading level) on the
 * block format. typingLook, insertLook and emptyBlockLook map a block kind or an inserted block
 * onto the plain, heading, quote and list builders. The numbering helpers read a numbered item's
 * prefix and derive the next item's marker. The remaining functions are standalone rules for
 * parsing a fenced snippet, flattening line breaks, clamping a day and moving a date-time to
 * another day; no function keeps state between calls.
 */
#include "blocks/BlockFormats.h"

#include "foundation/Text.h"
#include "markdown/AttributeKeys.h"

#include <QTimeZone>

#include <limits>

namespace BlockFormats {

BlockLook plain(const NoteStyle &style)
{
    return {style.baseText(), style.baseBlock()};
}

BlockLook heading(const NoteStyle &style, int level)
{
    BlockLook look{style.headingText(level), style.headingBlock(level)};
    // The level is stored as given: heading(style, 2) yields the level-2 text format and a block
    // format whose heading level key reads 2.
    look.block.setProperty(NoteKeys::headingLevel.property, level);
    return look;
}

BlockLook quote(const NoteStyle &style)
{
    BlockLook look{style.quoteText(), style.quoteBlock()};
    look.block.setProperty(NoteKeys::blockKind.property, rawValue(BlockKind::quote));
    return look;
}

BlockLook list(const NoteStyle &style, BlockKind kind)
{
    // Only the ticked box is remapped, so list(style, checkboxChecked) stores the open checkbox
    // kind; every other kind passes through unchanged.
    const BlockKind typed = kind == BlockKind::checkboxChecked ? BlockKind::checkbox : kind;
    // Lists share the base text format; only the block format and its kind key differ from plain.
    BlockLook look{style.baseText(), style.listBlock()};
    look.block.setProperty(NoteKeys::blockKind.property, rawValue(typed));
    return look;
}

QTextCharFormat itemMarker(const NoteStyle &style)
{
    QTextCharFormat format = style.listPrefix();
    // The glyph key is set to true on top of the style's list prefix format, marking the run as
    // marker rather than item text.
    format.setProperty(NoteKeys::glyph.property, true);
    return format;
}

BlockLook typingLook(const NoteStyle &style, std::optional<BlockKind> kind)
{
    // No kind and any kind outside the listed cases both end in plain.
    if (!kind)
        return plain(style);
    switch (*kind) {
    case BlockKind::bullet:
    case BlockKind::numbered:
    case BlockKind::checkbox:
    case BlockKind::checkboxChecked:
        // A ticked box reaches list, which turns it into the open box for the next line.
        return list(style, *kind);
    case BlockKind::quote:
        return quote(style);
    default:
        return plain(style);
    }
}

std::optional<BlockKind> insertKind(InsertBlock block)
{
    // Heading inserts get no kind here; insertLook gives them their level through heading instead.
    switch (block.kind()) {
    case InsertBlock::bullet:
        return BlockKind::bullet;
    case InsertBlock::numbered:
        return BlockKind::numbered;
    case InsertBlock::todo:
        return BlockKind::checkbox;
    case InsertBlock::quote:
        return BlockKind::quote;
    default:
        return std::nullopt;
    }
}

BlockLook insertLook(const NoteStyle &style, InsertBlock block, std::optional<BlockKind> kind)
{
    switch (block.kind()) {
    case InsertBlock::heading1:
        return heading(style, 1);
    case InsertBlock::heading2:
        return heading(style, 2);
    case InsertBlock::bullet:
    case InsertBlock::numbered:
    case InsertBlock::todo:
        return list(style, kind.value_or(BlockKind::bullet));
    case InsertBlock::quote:
        return quote(style);
    default:
        return plain(style);
    }
}

std::optional<BlockLook> emptyBlockLook(const NoteStyle &style, InsertBlock block)
{
    // Lists and the card kinds give nothing, so this function leaves their empty line's look
    // alone.
    switch (block.kind()) {
    case InsertBlock::heading1:
        return heading(style, 1);
    case InsertBlock::heading2:
        return heading(style, 2);
    case InsertBlock::quote:
        return quote(style);
    default:
        return std::nullopt;
    }
}

std::optional<qint64> currentNumber(QStringView paragraphText)
{
    // Only the text before the first tab counts: for "12.\tBuy" the prefix is "12.", which becomes
    // "12" once dots are removed.
    const qsizetype tab = paragraphText.indexOf(u'\t');
    if (tab < 0)
        return std::nullopt;
    QString digits = paragraphText.left(tab).toString();
    // Every dot goes, not only a trailing one, so "1.2.\t" reads as 12.
    digits.remove(u'.');
    if (digits.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    // One leading sign is allowed; a lone "+" or "-" leaves no digits and the next check gives
    // none.
    if (digits.at(0) == u'+' || digits.at(0) == u'-')
        i = 1;
    if (i == digits.size())
        return std::nullopt;
    // Only ASCII 0 to 9 pass after the sign, so spaces or other digit scripts give none before
    // toLongLong is tried.
    for (qsizetype j = i; j < digits.size(); ++j) {
        if (digits.at(j) < u'0' || digits.at(j) > u'9')
            return std::nullopt;
    }
    // toLongLong takes the sign and reports an overflow as failure.
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

qint64 nextNumber(std::optional<qint64> current)
{
    // No current number counts as 1, so the item after it is numbered 2.
    const qint64 base = current.value_or(1);
    qint64 next = 0;
    // At the largest qint64 the add overflows and numbering restarts at 2 instead of wrapping
    // negative.
    if (__builtin_add_overflow(base, qint64(1), &next))
        return 2;
    return next;
}

QString nextItemMarker(BlockKind kind, std::optional<qint64> current)
{
    switch (kind) {
    case BlockKind::bullet:
        return NoteStyle::glyphPrefix(NoteStyle::bullet);
    case BlockKind::numbered:
        return NoteStyle::glyphPrefix(NoteStyle::numbered, nextNumber(current));
    case BlockKind::checkbox:
    case BlockKind::checkboxChecked:
        return NoteStyle::glyphPrefix(NoteStyle::checkbox);
    default:
        return QString();
    }
}

CodeModel codeModelFromSnippet(const QString &snippet)
{
    // KeepEmptyParts keeps blank lines inside the code and the empty last part left by a trailing
    // newline.
    QStringList lines = snippet.split(u'\n', Qt::KeepEmptyParts);
    const QString first = lines.isEmpty() ? QString(CodeModel::kFence) : lines.first();
    CodeModel model;
    // The first three characters are dropped and the rest trimmed: "```cpp " gives "cpp"; a first
    // line of three characters or fewer gives an empty language.
    model.language = Text::trimSpacesTabs(QStringView(first).mid(std::min<qsizetype>(3, first.size())));
    if (!lines.isEmpty())
        lines.removeFirst();
    // Only a last line starting with the fence is dropped, so an unclosed snippet keeps its final
    // line as code.
    if (!lines.isEmpty() && lines.last().startsWith(CodeModel::kFence))
        lines.removeLast();
    model.text = lines.join(u'\n');
    return model;
}

QString singleLineText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case u'\r':
            // CR LF is consumed as one pair so it becomes a single space, not two.
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            out += u' ';
            break;
        case u'\n':
        // U+2028 and U+2029 are the Unicode line and paragraph separators.
        case 0x2028:
        case 0x2029:
            out += u' ';
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

QDate clampDay(QDate picked, const std::optional<DayBounds> &bounds)
{
    if (!bounds)
        return picked;
    QDate result = picked;
    // Both checks compare picked rather than result, so a day below lower and above upper ends at
    // upper, the later assignment.
    if (bounds->lower && picked < *bounds->lower)
        result = *bounds->lower;
    if (picked > bounds->upper)
        result = bounds->upper;
    return result;
}

std::optional<QDateTime> movedToDay(QDate day, const std::optional<QDateTime> &old)
{
    if (!day.isValid())
        return std::nullopt;
    // Milliseconds of old are dropped; only hour, minute and second carry over, read in local
    // time.
    QTime time(12, 0, 0);
    if (old && old->isValid()) {
        const QTime local = old->toLocalTime().time();
        time = QTime(local.hour(), local.minute(), local.second());
    }
    const QDateTime wanted(day, time, Qt::LocalTime);
    // A local QDateTime is invalid when its wall time falls in a skipped daylight-saving gap.
    if (wanted.isValid())
        return wanted;
    // The wall-clock time was skipped: read it with the offset in force before the jump,
    // which lands the same distance past the jump as the time stood past its start.
    const int offsetBefore = QDateTime(day.addDays(-1), QTime(12, 0), Qt::LocalTime).offsetFromUtc();
    // Reading day and time as UTC and subtracting the offset gives the instant that wall time
    // names under the earlier offset.
    const qint64 secs = QDateTime(day, time, Qt::UTC).toSecsSinceEpoch() - offsetBefore;
    const QDateTime moved = QDateTime::fromSecsSinceEpoch(secs, Qt::LocalTime);
    if (!moved.isValid())
        return std::nullopt;
    return moved;
}

} // namespace BlockFormats
