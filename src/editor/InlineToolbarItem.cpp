/*
 * Converts toolbar items to and from their stored comma-joined text; kRaw is indexed by the case
 * value, so it follows the enum order, and decode cleans stored input that fromRaw would reject.
 */
#include "editor/InlineToolbarItem.h"

#include "foundation/Text.h"

#include <QStringList>

namespace {

constexpr std::array<QLatin1String, InlineToolbarItem::kCaseCount> kRaw{
    QLatin1String("bold"), QLatin1String("italic"), QLatin1String("code")};

} // namespace

const std::array<InlineToolbarItem, InlineToolbarItem::kCaseCount> &InlineToolbarItem::allCases()
{
    static const std::array<InlineToolbarItem, kCaseCount> cases{bold, italic, code};
    return cases;
}

std::optional<InlineToolbarItem> InlineToolbarItem::fromRaw(QStringView raw)
{
    for (const InlineToolbarItem item : allCases()) {
        if (raw == kRaw[item.m_case])
            return item;
    }
    return std::nullopt;
}

QString InlineToolbarItem::encode(const QList<InlineToolbarItem> &items)
{
    QStringList raws;
    raws.reserve(items.size());
    for (const InlineToolbarItem item : items)
        raws.append(item.toRaw());
    return raws.join(u',');
}

QList<InlineToolbarItem> InlineToolbarItem::decode(QStringView text)
{
    QList<InlineToolbarItem> items;
    // QString::trimmed would also strip line breaks, which must stay part of the piece.
    for (const QStringView piece : text.split(u',', Qt::SkipEmptyParts)) {
        const std::optional<InlineToolbarItem> item = fromRaw(Text::trimSpacesTabs(piece));
        if (item && !items.contains(*item))
            items.append(*item);
    }
    return items;
}

QList<InlineToolbarItem> InlineToolbarItem::decodeIncludingDisabled(QStringView text)
{
    // Example: "italic" gives [italic, bold, code]; text naming nothing gives every case in
    // declaration order.
    QList<InlineToolbarItem> items = decode(text);
    for (const InlineToolbarItem item : allCases()) {
        if (!items.contains(item))
            items.append(item);
    }
    return items;
}

QString InlineToolbarItem::defaultEncoding()
{
    // Gives "bold,italic,code".
    return encode({allCases().begin(), allCases().end()});
}

QString InlineToolbarItem::toRaw() const
{
    return kRaw[m_case];
}
