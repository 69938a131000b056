#include "cards/CardFormat.h"

#include <QVariant>

namespace CardFormat {

void registerTypes()
{
    static const int id = qRegisterMetaType<BlockCardPtr>();
    Q_UNUSED(id);
}

QTextCharFormat forCard(QTextCharFormat base, const BlockCardPtr &card)
{
    registerTypes();
    base.setObjectType(kCardObjectType);
    base.setProperty(NoteKeys::cardRef.property, QVariant::fromValue(card));
    base.setProperty(kCardSerial, int(card ? card->serial() : 0));
    return base;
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
