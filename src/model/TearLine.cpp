#include "model/TearLine.h"

#include "foundation/IsoDate.h"
#include "foundation/Text.h"
#include "model/SectionId.h"

namespace TearLine {

namespace {
constexpr QLatin1String kTags{" tags="};
constexpr QLatin1String kIdToken{" id:"};
} // namespace

std::optional<Parsed> parse(const QString &line)
{
    // Every note line that starts with "<" is asked this, so the pieces are looked at as
    // views and only the result is copied out.
    if (!line.startsWith(kOpening) || !line.endsWith(kClosing))
        return std::nullopt;
    const qsizetype length = line.size() - kOpening.size() - kClosing.size();
    if (length < 0)
        return std::nullopt;
    const QStringView body = QStringView(line).mid(kOpening.size(), length);

    QStringView head = body;
    QStringView tagText;
    const qsizetype tagsAt = body.indexOf(kTags);
    if (tagsAt >= 0) {
        head = body.left(tagsAt);
        tagText = body.mid(tagsAt + kTags.size());
    }

    // The last " id:" followed by exactly 8 letters or digits splits the id off.
    QStringView isoPart = head;
    std::optional<QString> id;
    const qsizetype idAt = head.lastIndexOf(kIdToken);
    if (idAt >= 0 && SectionId::isValid(head.mid(idAt + kIdToken.size()))) {
        isoPart = head.left(idAt);
        id = head.mid(idAt + kIdToken.size()).toString();
    }
    const std::optional<QDateTime> date = IsoDate::parseCanonical(isoPart);
    if (!date)
        return std::nullopt;
    QStringList tags;
    for (QStringView tag : tagText.split(QLatin1Char(','), Qt::SkipEmptyParts))
        tags.append(tag.toString());
    return Parsed{*date, tags, id};
}

bool isMarker(QStringView line)
{
    // parse without the copies: the tags never make a line fail.
    if (!Text::startsWithAscii(line, kOpening) || !Text::endsWithAscii(line, kClosing))
        return false;
    const qsizetype length = line.size() - kOpening.size() - kClosing.size();
    if (length < 0)
        return false;
    const QStringView body = line.mid(kOpening.size(), length);
    // Searched for as UTF-16 needles, which spares converting the Latin-1 ones per line.
    const qsizetype tagsAt = body.indexOf(QStringView(u" tags="));
    const QStringView head = tagsAt >= 0 ? body.left(tagsAt) : body;
    const qsizetype idAt = head.lastIndexOf(QStringView(u" id:"));
    if (idAt >= 0 && SectionId::isValid(head.mid(idAt + kIdToken.size())))
        return IsoDate::isCanonical(head.left(idAt));
    return IsoDate::isCanonical(head);
}

std::optional<QStringView> idOf(QStringView line)
{
    if (!line.startsWith(kOpening) || !line.endsWith(kClosing))
        return std::nullopt;
    const qsizetype length = line.size() - kOpening.size() - kClosing.size();
    if (length < 0)
        return std::nullopt;
    const QStringView body = line.mid(kOpening.size(), length);
    const qsizetype tagsAt = body.indexOf(kTags);
    const QStringView head = tagsAt >= 0 ? body.left(tagsAt) : body;
    const qsizetype idAt = head.lastIndexOf(kIdToken);
    if (idAt < 0)
        return std::nullopt;
    const QStringView id = head.mid(idAt + kIdToken.size());
    if (!SectionId::isValid(id) || !IsoDate::isCanonical(head.left(idAt)))
        return std::nullopt;
    return id;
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
