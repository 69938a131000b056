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

// What the checking thread reads and writes: its own copy of where each card looks, its
// findings, and the word to stop.
struct PictureLookUps::Work
{
    enum class Found : quint8 { unchecked, missing, sized, unsized };

    std::vector<ImageAttachment::Place> places;
    std::vector<Found> found;
    std::vector<QSize> sizes;
    std::vector<QString> paths;
    std::vector<QString> ids;
    std::atomic<bool> cancelled = false;

    void run()
    {
        found.assign(places.size(), Found::unchecked);
        sizes.assign(places.size(), QSize());
        paths.assign(places.size(), QString());
        ids.assign(places.size(), QString());
        for (size_t i = 0; i < places.size(); ++i) {
            while (g_checksHeld.load() && !cancelled.load())
                QThread::msleep(1);
            if (cancelled.load())
                return;
            // Only an attachment reference can be asked for; a file URL is left to its card.
            const std::optional<std::pair<QString, QString>> blob = ImageAttachment::blobOf(places[i]);
            if (!blob)
                continue;
            paths[i] = blob->first;
            ids[i] = blob->second;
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
        places.clear();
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
    m_checked = false;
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
    if (m_stopped) {
        m_next.stop();
        return;
    }
    if (m_checked) {
        take();
        return;
    }
    m_next.stop();
    if (m_work || (m_held && m_held()))
        return;
    start();
}

void PictureLookUps::start()
{
    // On the window's thread only where each card looks: no file touched, no URL read.
    std::vector<std::weak_ptr<ImageAttachment>> made = std::exchange(m_made, {});
    auto work = std::make_shared<Work>();
    m_checking.clear();
    for (std::weak_ptr<ImageAttachment> &weak : made) {
        const std::shared_ptr<ImageAttachment> card = weak.lock();
        if (!card)
            continue;
        std::optional<ImageAttachment::Place> place = card->placeToLookIn();
        if (!place)
            continue;
        work->places.push_back(std::move(*place));
        m_checking.push_back(std::move(weak));
    }
    if (m_checking.empty())
        return;
    if (!m_runner)
        m_runner = BackgroundRunner::create(QStringLiteral("picture-look"));
    m_work = work;
    m_taken = 0;
    m_checked = false;
    m_arrived.clear();
    m_runner->start([work] { work->run(); }, [this] {
        m_checked = true;
        m_next.start(0, this);
    });
}

void PictureLookUps::take()
{
    const std::shared_ptr<Work> work = m_work;
    if (!work || work->cancelled.load()) {
        m_next.stop();
        return;
    }
    const size_t end = std::min(m_checking.size(), m_taken + kTakenPerTurn);
    for (; m_taken < end; ++m_taken) {
        const size_t i = m_taken;
        const std::shared_ptr<ImageAttachment> card = m_checking[i].lock();
        // Gone, looked meanwhile, or its attachment arrived while the files were checked:
        // its own look finds what is there now.
        if (!card || card->hasLooked() || m_arrived.contains(work->ids[i]))
            continue;
        switch (work->found[i]) {
        case Work::Found::missing:
            card->takeLook(work->paths[i], std::nullopt);
            break;
        case Work::Found::sized:
            card->takeLook(work->paths[i], work->sizes[i]);
            break;
        case Work::Found::unchecked:
        case Work::Found::unsized:
            break;
        }
    }
    if (m_taken < m_checking.size())
        return; // the next turn takes more
    m_next.stop();
    m_work.reset();
    m_checking.clear();
    m_arrived.clear();
    m_checked = false;
    // Cards made while the files were checked.
    resume();
}
