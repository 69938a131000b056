#include "model/NoteBreak.h"

#include "foundation/IsoDate.h"
#include "foundation/Text.h"
#include "model/SectionId.h"

namespace NoteBreak {

namespace {

constexpr QLatin1String kIdToken{" id:"};

std::optional<QStringView> body(QStringView line)
{
    if (!Text::startsWithAscii(line, kOpening) || !Text::endsWithAscii(line, kClosing))
        return std::nullopt;
    const qsizetype length = line.size() - kOpening.size() - kClosing.size();
    if (length < 0)
        return std::nullopt;
    return line.mid(kOpening.size(), length);
}

// `splitIdToken` over views of `text`: every note line is asked whether it is a
// note-break, and the answer needs no copy of any piece.
struct IdSplitView
{
    QStringView isoPart;
    std::optional<QStringView> id;
};

IdSplitView splitIdView(QStringView text)
{
    // Every note line that starts with "<" is searched.
    const qsizetype at = Text::lastIndexOfAscii(text, kIdToken);
    if (at < 0)
        return {text, std::nullopt};
    const QStringView rest = text.mid(at + kIdToken.size());
    if (!SectionId::isValid(rest))
        return {text, std::nullopt};
    return {text.left(at), rest};
}

// The date part of a dated note-break line, and whether only the canonical form counts
// (with an id, or any " id:"); nothing for a line that is no note-break.
struct DatePart
{
    QStringView isoPart;
    std::optional<QStringView> id;
    bool strict = false;

    std::optional<QDateTime> parsed() const
    {
        return strict ? IsoDate::parseCanonical(isoPart) : IsoDate::parse(isoPart);
    }
};

std::optional<DatePart> datePart(QStringView line)
{
    const std::optional<QStringView> b = body(line);
    if (!b)
        return std::nullopt;
    const IdSplitView split = splitIdView(*b);
    return DatePart{split.isoPart, split.id, split.id.has_value() || Text::indexOfAscii(*b, kIdToken) >= 0};
}

} // namespace

QString marker(const QDateTime &date, const std::optional<QString> &id)
{
    QString out = QString(kOpening) + IsoDate::format(date);
    if (id && SectionId::isValid(*id))
        { out += kIdToken; out += *id; }
    return out + kClosing;
}

IdSplit splitIdToken(const QString &text)
{
    const IdSplitView split = splitIdView(text);
    if (!split.id)
        return {text, std::nullopt};
    return {split.isoPart.toString(), split.id->toString()};
}

std::optional<QDateTime> date(const QString &line)
{
    const std::optional<DatePart> part = datePart(line);
    if (!part)
        return std::nullopt;
    return part->parsed();
}

std::optional<Dated> dated(QStringView line)
{
    const std::optional<DatePart> part = datePart(line);
    if (!part)
        return std::nullopt;
    std::optional<QDateTime> when = part->parsed();
    if (!when)
        return std::nullopt;
    // id() asks the lenient reading of the same date text, which accepts whatever the
    // canonical one does.
    return Dated{std::move(*when), part->id ? std::optional<QString>(part->id->toString()) : std::nullopt};
}

bool isDated(QStringView line)
{
    const std::optional<DatePart> part = datePart(line);
    return part && (part->strict ? IsoDate::isCanonical(part->isoPart) : IsoDate::parses(part->isoPart));
}

bool isMarker(QStringView line)
{
    return line == kBare || isDated(line);
}

std::optional<QString> id(const QString &line)
{
    const std::optional<QStringView> b = body(line);
    if (!b)
        return std::nullopt;
    const IdSplitView split = splitIdView(*b);
    if (!split.id || !IsoDate::parse(split.isoPart))
        return std::nullopt;
    return split.id->toString();
}

QString strippingId(const QString &line)
{
    const std::optional<QDateTime> d = date(line);
    if (!d || !id(line))
        return line;
    return QString(kOpening) + IsoDate::format(*d) + kClosing;
}

} // namespace NoteBreak
