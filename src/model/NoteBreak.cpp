#include "model/NoteBreak.h"

#include "foundation/IsoDate.h"
#include "model/SectionId.h"

namespace NoteBreak {

namespace {

constexpr QLatin1String kIdToken{" id:"};

std::optional<QString> body(const QString &line)
{
    if (!line.startsWith(kOpening) || !line.endsWith(kClosing))
        return std::nullopt;
    const qsizetype length = line.size() - kOpening.size() - kClosing.size();
    if (length < 0)
        return std::nullopt;
    return line.mid(kOpening.size(), length);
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
    const qsizetype at = text.lastIndexOf(kIdToken);
    if (at < 0)
        return {text, std::nullopt};
    const QString rest = text.mid(at + kIdToken.size());
    if (!SectionId::isValid(rest))
        return {text, std::nullopt};
    return {text.left(at), rest};
}

std::optional<QDateTime> date(const QString &line)
{
    const std::optional<QString> b = body(line);
    if (!b)
        return std::nullopt;
    const IdSplit split = splitIdToken(*b);
    const std::optional<QDateTime> parsed = IsoDate::parse(split.isoPart);
    if (!parsed)
        return std::nullopt;
    const bool strict = split.id.has_value() || b->contains(kIdToken);
    if (strict && IsoDate::format(*parsed) != split.isoPart)
        return std::nullopt;
    return parsed;
}

std::optional<QString> id(const QString &line)
{
    const std::optional<QString> b = body(line);
    if (!b)
        return std::nullopt;
    const IdSplit split = splitIdToken(*b);
    if (!split.id || !IsoDate::parse(split.isoPart))
        return std::nullopt;
    return split.id;
}

QString strippingId(const QString &line)
{
    const std::optional<QDateTime> d = date(line);
    if (!d || !id(line))
        return line;
    return QString(kOpening) + IsoDate::format(*d) + kClosing;
}

} // namespace NoteBreak
