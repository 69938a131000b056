#include "cards/CardFormat.h"

#include "cards/CompactFormat.h"

#include <QVariant>

namespace CardFormat {

void registerTypes()
{
    static const int id = qRegisterMetaType<BlockCardPtr>();
    Q_UNUSED(id);
}

QTextCharFormat forCard(const BlockCardPtr &card)
{
    // A card format with every property in place: setting a property a format holds
    // changes its value where it stands, so each card's format is one copy of this
    // three-property list, at its size, rather than a list grown a property at a time
    // and copied once more to drop the room it grew.
    static const QTextCharFormat blank = [] {
        registerTypes();
        QTextCharFormat format;
        format.setObjectType(kCardObjectType);
        format.setProperty(NoteKeys::cardRef.property, QVariant::fromValue(BlockCardPtr()));
        format.setProperty(kCardSerial, 0);
        return compactFormat(format, QTextFormat::ObjectType);
    }();
    QTextCharFormat format = blank;
    format.setProperty(NoteKeys::cardRef.property, QVariant::fromValue(card));
    format.setProperty(kCardSerial, int(card ? card->serial() : 0));
    return format;
}

bool isCardFormat(const QTextFormat &format)
{
    return format.objectType() == kCardObjectType;
}

BlockCardPtr cardOf(const QTextFormat &format)
{
    if (format.objectType() != kCardObjectType)
        return nullptr;
    const QVariant value = format.property(NoteKeys::cardRef.property);
    if (value.metaType() != QMetaType::fromType<BlockCardPtr>())
        return nullptr;
    return value.value<BlockCardPtr>();
}

} // namespace CardFormat
