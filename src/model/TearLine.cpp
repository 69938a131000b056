#include "model/TearLine.h"

#include "foundation/IsoDate.h"
#include "foundation/Text.h"
#include "model/SectionId.h"

namespace TearLine {

namespace {
constexpr QLatin1String kTags{" tags="};
constexpr QLatin1String kIdToken{" id:"};

// A marker line cut into its pieces, as views into the line; `isoPart` is still to be
// checked as a date.
struct Pieces
{
    QStringView isoPart;
    std::optional<QStringView> id;
    QStringView tagText;
};

// Every note line that starts with "<" is asked this, so nothing is copied.
std::optional<Pieces> pieces(QStringView line)
{
    if (!Text::startsWithAscii(line, kOpening) || !Text::endsWithAscii(line, kClosing))
        return std::nullopt;
    const qsizetype length = line.size() - kOpening.size() - kClosing.size();
    if (length < 0)
        return std::nullopt;
    const QStringView body = line.mid(kOpening.size(), length);

    Pieces out{body, std::nullopt, {}};
    const qsizetype tagsAt = Text::indexOfAscii(body, kTags);
    if (tagsAt >= 0) {
        out.isoPart = body.left(tagsAt);
        out.tagText = body.mid(tagsAt + kTags.size());
    }
    // The last " id:" followed by exactly 8 letters or digits splits the id off.
    const QStringView head = out.isoPart;
    const qsizetype idAt = Text::lastIndexOfAscii(head, kIdToken);
    if (idAt >= 0 && SectionId::isValid(head.mid(idAt + kIdToken.size()))) {
        out.isoPart = head.left(idAt);
        out.id = head.mid(idAt + kIdToken.size());
    }
    return out;
}
} // namespace

std::optional<Parsed> parse(const QString &line)
{
    const std::optional<Pieces> p = pieces(line);
    if (!p)
        return std::nullopt;
    const std::optional<QDateTime> date = IsoDate::parseCanonical(p->isoPart);
    if (!date)
        return std::nullopt;
    QStringList tags;
    for (QStringView tag : p->tagText.split(QLatin1Char(','), Qt::SkipEmptyParts))
        tags.append(tag.toString());
    return Parsed{*date, tags, p->id ? std::optional<QString>(p->id->toString()) : std::nullopt};
}

bool isMarker(QStringView line)
{
    // The tags never make a line fail.
    const std::optional<Pieces> p = pieces(line);
    return p && IsoDate::isCanonical(p->isoPart);
}

std::optional<QStringView> idOf(QStringView line)
{
    const std::optional<Pieces> p = pieces(line);
    if (!p || !p->id || !IsoDate::isCanonical(p->isoPart))
        return std::nullopt;
    return p->id;
}

QString marker(const QDateTime &date, const QStringList &tags)
{
    return marker(date, std::nullopt, tags);
}

QString marker(const QDateTime &date, const std::optional<QString> &id, const QStringList &tags)
{
    QString out = QString(kOpening) + IsoDate::format(date);
    if (id && SectionId::isValid(*id))
        { out += kIdToken; out += *id; }
    if (!tags.isEmpty())
        { out += kTags; out += tags.join(QLatin1Char(',')); }
    return out + kClosing;
}

QString strippingId(const QString &line)
{
    const std::optional<Parsed> parsed = parse(line);
    if (!parsed || !parsed->id)
        return line;
    return marker(parsed->date, parsed->tags);
}

QStringList normalizedTags(const QStringList &tags)
{
    QStringList out;
    for (QString tag : tags) {
        // A line break inside a tag would split the marker over two lines.
        for (QChar &c : tag) {
            if (Text::isLineBreak(c))
                c = QLatin1Char(' ');
        }
        tag.remove(QLatin1Char(','));
        // Removing one closer can join its neighbours into a new one ("---->>").
        while (tag.contains(QLatin1String("-->")))
            tag.remove(QLatin1String("-->"));
        tag = Text::trimWhitespaceNewlines(tag);
        if (tag.isEmpty() || out.contains(tag))
            continue;
        out.append(tag);
    }
    return out;
}

} // namespace TearLine
