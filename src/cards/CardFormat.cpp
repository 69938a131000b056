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
    registerTypes();
    QTextCharFormat base;
    base.setObjectType(kCardObjectType);
    base.setProperty(NoteKeys::cardRef.property, QVariant::fromValue(card));
    base.setProperty(kCardSerial, int(card ? card->serial() : 0));
    return compactFormat(base, QTextFormat::ObjectType);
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
