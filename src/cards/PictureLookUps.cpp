#include "cards/PictureLookUps.h"

#include "attachments/AttachmentDownloader.h"
#include "cards/CardFileAccess.h"
#include "cards/MediaCards.h"
#include "foundation/BackgroundRunner.h"

#include <QPointer>
#include <QThread>
#include <QTimerEvent>

#include <atomic>

namespace {

std::atomic<bool> g_checksHeld = false;

} // namespace

// What the checking thread reads and writes: its own copy of the paths, its findings, and
// the word to stop.
struct PictureLookUps::Work
{
    enum class Found : quint8 { unchecked, missing, sized, unsized };

    std::vector<QString> paths;
    std::vector<Found> found;
    std::vector<QSize> sizes;
    std::atomic<bool> cancelled = false;

    void run()
    {
        found.assign(paths.size(), Found::unchecked);
        sizes.assign(paths.size(), QSize());
        for (size_t i = 0; i < paths.size(); ++i) {
            while (g_checksHeld.load() && !cancelled.load())
                QThread::msleep(1);
            if (cancelled.load())
                return;
            if (!CardFileAccess::regularFileSize(paths[i])) {
                found[i] = Found::missing;
                continue;
            }
            // As the card's own look: the size from the file's header, scaled as drawn. A
            // header that does not tell it is left to the card, which decodes the picture.
            const std::optional<QSize> size = ThumbnailCache::thumbnailSize(paths[i], ImageAttachment::kMaxPixelSize);
            found[i] = size ? Found::sized : Found::unsized;
            if (size)
                sizes[i] = *size;
        }
    }
};

void PictureLookUps::setChecksHeld(bool held)
{
    g_checksHeld.store(held);
}

PictureLookUps::PictureLookUps(std::function<bool()> held, QObject *parent)
    : QObject(parent)
    , m_held(std::move(held))
{
}

PictureLookUps::~PictureLookUps()
{
    stop();
    // Waits for the check under way, which stops before its next file.
    m_runner.reset();
}

DocumentAdapter::CardMaker PictureLookUps::recording(DocumentAdapter::CardMaker inner)
{
    return [inner = std::move(inner), self = QPointer<PictureLookUps>(this)](const MdCard &card,
                                                                            const std::optional<QString> &source) {
        BlockCardPtr made = inner(card, source);
        if (self && std::holds_alternative<ImageCard>(card))
            self->record(made);
        return made;
    };
}

void PictureLookUps::followDownloads(const AttachmentDownloader *downloader)
{
    disconnect(m_arrivals);
    if (!downloader)
        return;
    m_arrivals = connect(downloader, &AttachmentDownloader::attachmentsDownloaded, this, [this](const QStringList &ids) {
        if (m_work)
            m_arrived.unite(QSet<QString>(ids.cbegin(), ids.cend()));
    });
}

void PictureLookUps::record(const BlockCardPtr &card)
{
    if (m_stopped)
        return;
    auto image = std::dynamic_pointer_cast<ImageAttachment>(card);
    if (!image)
        return;
    m_made.push_back(image);
    if (!m_next.isActive() && !m_work && !(m_held && m_held()))
        m_next.start(0, this);
}

void PictureLookUps::resume()
{
    if (!m_stopped && !m_made.empty() && !m_work)
        m_next.start(0, this);
}

void PictureLookUps::stop()
{
    m_stopped = true;
    m_next.stop();
    m_made.clear();
    m_checking.clear();
    disconnect(m_arrivals);
    if (m_work)
        m_work->cancelled.store(true);
}

void PictureLookUps::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_next.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_next.stop();
    if (m_stopped || m_work || (m_held && m_held()))
        return;
    start();
}

void PictureLookUps::start()
{
    // On the window's thread only the names: each card's blob file, no file touched.
    std::vector<std::weak_ptr<ImageAttachment>> made = std::exchange(m_made, {});
    auto work = std::make_shared<Work>();
    m_checking.clear();
    for (const std::weak_ptr<ImageAttachment> &weak : made) {
        const std::shared_ptr<ImageAttachment> card = weak.lock();
        if (!card)
            continue;
        std::optional<QString> path = card->blobToLookFor();
        if (!path)
            continue;
        work->paths.push_back(*path);
        m_checking.push_back(Entry{weak, card->attachmentId().value_or(QString()), std::move(*path)});
    }
    if (m_checking.empty())
        return;
    if (!m_runner)
        m_runner = BackgroundRunner::create(QStringLiteral("picture-look"));
    m_work = work;
    m_arrived.clear();
    m_runner->start([work] { work->run(); }, [this] { checked(); });
}

void PictureLookUps::checked()
{
    const std::shared_ptr<Work> work = std::exchange(m_work, nullptr);
    std::vector<Entry> entries = std::exchange(m_checking, {});
    const QSet<QString> arrived = std::exchange(m_arrived, {});
    if (!work || m_stopped || work->cancelled.load())
        return;
    for (size_t i = 0; i < entries.size() && i < work->found.size(); ++i) {
        const std::shared_ptr<ImageAttachment> card = entries[i].card.lock();
        // Gone, looked meanwhile, or its attachment arrived while the files were checked:
        // its own look finds what is there now.
        if (!card || card->hasLooked() || arrived.contains(entries[i].id))
            continue;
        switch (work->found[i]) {
        case Work::Found::missing:
            card->takeLook(entries[i].path, std::nullopt);
            break;
        case Work::Found::sized:
            card->takeLook(entries[i].path, work->sizes[i]);
            break;
        case Work::Found::unchecked:
        case Work::Found::unsized:
            break;
        }
    }
    // Cards made while the files were checked.
    resume();
}
