/*
 * Maps each card alternative to its block kind, and builds a card's copy by passing every string
 * field through `pieces.of`. Each alternative is copied by its own lambda: most first copy the
 * whole struct, so fields that hold no text (width, alignment, flags) come over unchanged, and
 * then replace each string with the result of `pieces.of`. Lists of strings are rebuilt entry by
 * entry. An image or file address is read again from the copied source text and used only when
 * that yields an equal address.
 */
#include "markdown/MdCard.h"

#include "foundation/Overloaded.h"
#include "markdown/MarkdownReader.h"

// A lambda per alternative keeps the mapping one to one; an alternative added to `MdCard` without
// a lambda here makes `std::visit` fail to compile.
BlockKind cardKind(const MdCard &card)
{
    return std::visit(Overloaded{
                          [](const TearLineCard &) { return BlockKind::tearLine; },
                          [](const ImageCard &) { return BlockKind::image; },
                          [](const FileCard &) { return BlockKind::file; },
                          [](const TableModel &) { return BlockKind::table; },
                          [](const CodeModel &) { return BlockKind::code; },
                          [](const ToggleModel &) { return BlockKind::toggle; },
                          [](const TaskModel &) { return BlockKind::task; },
                          [](const WishModel &) { return BlockKind::wish; },
                          [](const ScheduleModel &) { return BlockKind::schedule; },
                      },
                      card);
}

namespace {

// A new list, in the same order, holding each entry after `pieces.of`; an empty list gives an
// empty list.
QStringList ownCopy(const QStringList &texts, OwnCopy::Pieces &pieces)
{
    QStringList copy;
    // One allocation for the whole list instead of regrowth as entries are appended.
    copy.reserve(texts.size());
    for (const QString &text : texts)
        copy.append(pieces.of(text));
    return copy;
}

// The address as the reader makes it from the text it was read from, when that gives the
// same address (a card the application made has no such text); otherwise the address as
// it is, its parts shared.
QUrl ownCopy(const QUrl &url, const QString &sourceText)
{
    // No written address to read again, so the given address is returned.
    if (sourceText.isEmpty())
        return url;
    // If the reader gives nothing for this text, or an address that differs from `url`, the card's
    // own address is kept instead.
    std::optional<QUrl> again = MarkdownAppKit::resourceURL(sourceText);
    return again && *again == url ? *std::move(again) : url;
}

// An image or file card: its title, its address as written and the address read from it.
template <typename AddressCard>
AddressCard ownAddressCopy(const AddressCard &card, OwnCopy::Pieces &pieces)
{
    // The whole-struct copy brings over the fields that are not replaced below, such as an image's
    // width ratio and alignment.
    AddressCard copy = card;
    copy.title = pieces.of(card.title);
    copy.sourceText = pieces.of(card.sourceText);
    // Reads from `copy.sourceText`, the string just returned by `pieces.of`, so the address is
    // derived from the copied text and not from the original card's string.
    copy.url = ownCopy(card.url, copy.sourceText);
    return copy;
}

} // namespace

// Each alternative lists every string field it replaces; a string field added to a model keeps the
// source's string until it is added here too.
MdCard ownCopy(const MdCard &card, OwnCopy::Pieces &pieces)
{
    return std::visit(Overloaded{
                          [&](const TearLineCard &m) -> MdCard { return TearLineCard{pieces.of(m.marker)}; },
                          [&](const ImageCard &m) -> MdCard { return ownAddressCopy(m, pieces); },
                          [&](const FileCard &m) -> MdCard { return ownAddressCopy(m, pieces); },
                          [&](const TableModel &m) -> MdCard {
                              // Built empty and filled row by row, each row passed through the
                              // list helper above.
                              TableModel copy;
                              copy.rows.reserve(m.rows.size());
                              for (const QStringList &row : m.rows)
                                  copy.rows.append(ownCopy(row, pieces));
                              return copy;
                          },
                          [&](const CodeModel &m) -> MdCard {
                              // Both fields are replaced, so the struct is built from them
                              // directly.
                              return CodeModel{pieces.of(m.text), pieces.of(m.language)};
                          },
                          [&](const ToggleModel &m) -> MdCard {
                              // The struct copy keeps the toggle's non-string fields; only title
                              // and body are replaced.
                              ToggleModel copy = m;
                              copy.title = pieces.of(m.title);
                              copy.body = pieces.of(m.body);
                              return copy;
                          },
                          [&](const TaskModel &m) -> MdCard {
                              // As for the toggle: the struct copy keeps the other fields, and
                              // title and due day are replaced.
                              TaskModel copy = m;
                              copy.title = pieces.of(m.title);
                              copy.due = pieces.of(m.due);
                              return copy;
                          },
                          [&](const WishModel &m) -> MdCard {
                              // Only the title is text; the rest comes over in the struct copy.
                              WishModel copy = m;
                              copy.title = pieces.of(m.title);
                              return copy;
                          },
                          [&](const ScheduleModel &m) -> MdCard {
                              ScheduleModel copy = m;
                              copy.day = pieces.of(m.day);
                              // The struct copy still holds the source's row list; clearing it
                              // first means every row's time and text below has gone through
                              // `pieces.of`.
                              copy.rows.clear();
                              copy.rows.reserve(m.rows.size());
                              for (const ScheduleModel::Row &row : m.rows)
                                  copy.rows.append(ScheduleModel::Row{pieces.of(row.time), pieces.of(row.text)});
                              return copy;
                          },
                      },
                      card);
}
