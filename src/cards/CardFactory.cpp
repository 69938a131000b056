/*
 * Builds the card for each parsed block kind and refreshes picture and file cards in a document
 * once their attachments have downloaded. Both make and maker lead into makeWith, which picks the
 * card type from the variant's alternative; only image and file cards receive the services.
 * applyDownloaded scans the document's card characters, and followDownloads ties it to a
 * downloader's announcement.
 */
#include "cards/CardFactory.h"

#include "attachments/AttachmentDownloader.h"
#include "cards/CardFormat.h"
#include "cards/MediaCards.h"
#include "cards/ScheduleWishCards.h"
#include "cards/TableCodeCards.h"
#include "cards/ToggleTaskCards.h"
#include "foundation/Overloaded.h"
#include "foundation/OwnCopy.h"

#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace CardFactory {

namespace {

BlockCardPtr makeWith(const MdCard &card, const std::optional<QString> &source,
                      const std::shared_ptr<const CardAttachmentServices> &services)
{
    return std::visit(
        Overloaded{
            [&](const TearLineCard &m) -> BlockCardPtr { return std::make_shared<TearLineAttachment>(m, source); },
            [&](const ImageCard &m) -> BlockCardPtr { return std::make_shared<ImageAttachment>(m, source, services); },
            [&](const FileCard &m) -> BlockCardPtr { return std::make_shared<FileAttachment>(m, source, services); },
            [&](const TableModel &m) -> BlockCardPtr { return std::make_shared<TableAttachment>(m, source); },
            [&](const CodeModel &m) -> BlockCardPtr { return std::make_shared<CodeAttachment>(m, source); },
            [&](const ToggleModel &m) -> BlockCardPtr { return std::make_shared<ToggleAttachment>(m, source); },
            [&](const TaskModel &m) -> BlockCardPtr { return std::make_shared<TaskAttachment>(m, source); },
            [&](const WishModel &m) -> BlockCardPtr { return std::make_shared<WishAttachment>(m, source); },
            [&](const ScheduleModel &m) -> BlockCardPtr { return std::make_shared<ScheduleAttachment>(m, source); },
        },
        card);
}

} // namespace

BlockCardPtr make(const MdCard &card, const std::optional<QString> &source, const CardAttachmentServices &services)
{
    // Each call shares its services anew: empty ones reuse the application instance, others get a
    // new copy per call, whereas maker shares once for all the cards it makes.
    return makeWith(card, source, CardAttachmentServices::shared(services));
}

DocumentAdapter::CardMaker maker(CardAttachmentServices services)
{
    // The card keeps its model and source for as long as the note is open: made afresh
    // here, they hold nothing of a reading done on another thread (OwnCopy), their strings
    // cut from chunks of the calling thread's own.
    return [services = CardAttachmentServices::shared(std::move(services))](const MdCard &card,
                                                                          const std::optional<QString> &source) {
        // There is one per thread, kept between calls, so the maker can run on several threads
        // without their pieces mixing.
        thread_local OwnCopy::Pieces pieces;
        return makeWith(ownCopy(card, pieces), pieces.of(source), services);
    };
}

int applyDownloaded(QTextDocument &document, const QStringList &ids)
{
    // With nothing arrived, return at once without walking the document.
    if (ids.isEmpty())
        return 0;
    // A set, so each card's id is looked up directly rather than searched for in the list.
    const QSet<QString> arrived(ids.cbegin(), ids.cend());
    int changed = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const BlockCardPtr card = CardFormat::cardOf(fragment.charFormat());
            if (!card)
                continue;
            bool refreshed = false;
            if (auto *image = dynamic_cast<ImageAttachment *>(card.get())) {
                const std::optional<QString> id = image->attachmentId();
                // The short-circuit reloads only cards whose id arrived; a card with no id, or a
                // reload that reports no change, is not counted. Example: ids {a, b} and three
                // image cards with id a, one of which fails to reload, gives 2.
                refreshed = id && arrived.contains(*id) && image->reloadFromCache();
            } else if (auto *file = dynamic_cast<FileAttachment *>(card.get())) {
                const std::optional<QString> id = file->attachmentId();
                refreshed = id && arrived.contains(*id) && file->refreshDetail();
            }
            if (refreshed) {
                ++changed;
                // Marks just this card character's range, so the layout measures it again at its
                // new size.
                document.markContentsDirty(fragment.position(), fragment.length());
            }
        }
    }
    return changed;
}

QMetaObject::Connection followDownloads(QTextDocument &document, AttachmentDownloader &downloader)
{
    QTextDocument *target = &document;
    // The document is the connection's context, so the connection ends when either object is
    // destroyed; the count applyDownloaded returns is dropped.
    return QObject::connect(&downloader, &AttachmentDownloader::attachmentsDownloaded, target,
                            [target](const QStringList &ids) { applyDownloaded(*target, ids); });
}

} // namespace CardFactory
