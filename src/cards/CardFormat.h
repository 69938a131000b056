#pragma once

#include "cards/BlockCard.h"
#include "markdown/AttributeKeys.h"

#include <QMetaType>
#include <QTextFormat>

#include <memory>

Q_DECLARE_METATYPE(std::shared_ptr<BlockCard>)

// How a card sits in the editor document: one U+FFFC whose character format has the card
// object type and holds a shared pointer to the card. Formats compare the pointer, so a
// card keeps its identity through undo and redo. Every card has a format of its own, so
// the format holds nothing else: no font or colour (the card draws itself; its line takes
// the card's size), which keeps a long journal's thousands of card formats small. Text
// typed beside a card takes its paragraph's look from the block's character format.
namespace CardFormat {

static_assert(NoteKeys::kUserPropertyBase == QTextFormat::UserProperty,
              "the note's keys are text-format user properties");

// The one object type the card handler draws.
inline constexpr int kCardObjectType = QTextFormat::UserObject + 1;

// The card's serial number beside the pointer. Qt hashes a format by its property values
// and cannot hash a pointer held in a variant, so without this every card format of a
// note would share one hash and each new card would be compared with all the others.
inline constexpr int kCardSerial = NoteKeys::kUserPropertyBase + 0x40;

// The format of `card`'s character.
QTextCharFormat forCard(const BlockCardPtr &card);

// True when `format` is a card character's format.
bool isCardFormat(const QTextFormat &format);

// The card a format holds; null when the format is not of the card type or holds none.
BlockCardPtr cardOf(const QTextFormat &format);

// Registers the pointer type with Qt's meta-type system (idempotent).
void registerTypes();

} // namespace CardFormat
