#pragma once

#include "cards/DocumentAdapter.h"

#include <QBasicTimer>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class AttachmentDownloader;
class BackgroundRunner;
class ImageAttachment;

// The first look of the picture cards a build made, away from the window's thread. A card
// looks for its file only when first laid out, drawn or asked (a long note makes hundreds of
// picture cards while it loads, most never shown), so a picture far down the note would be
// asked of the downloader only once the view came near it: on a new device that then goes
// offline, it would never arrive. So every picture card the editor's builds make is
// recorded, and once the note is in, the cards that have not looked yet get their look: on
// the window's thread each card hands its URL and blob store (no file touched, no URL
// read), a thread of its own reads which blob files they name, checks which are there and
// reads the size of those that are, and back on the window's thread each card takes its
// finding as its first look, a few dozen cards a turn of the event loop so that no frame
// waits — a missing attachment is asked of the downloader then, once, and the card's
// first layout neither looks nor asks again. A card that looked meanwhile (laid out, drawn) keeps its own
// look; one whose attachment was announced while the files were checked is left to look for
// it itself.
//
// While `held` says so (a note still loading), recorded cards wait; resume() lets them go.
// Destroying it (or stop()) ends a check under way between two files and waits for it; its
// findings are then dropped, nothing is asked after that, and the cards are held by weak
// pointers, never kept alive nor touched once gone.
class PictureLookUps final : public QObject
{
    Q_OBJECT
public:
    explicit PictureLookUps(std::function<bool()> held = {}, QObject *parent = nullptr);
    ~PictureLookUps() override;

    // `inner`, with every picture card it makes recorded for a look.
    DocumentAdapter::CardMaker recording(DocumentAdapter::CardMaker inner);
    // The downloader whose announcements bring the editor's cards up to date; an attachment
    // it announces while the files are checked is not taken as missing.
    void followDownloads(const AttachmentDownloader *downloader);

    // Looks for the recorded cards on the next turn of the event loop, unless held.
    void resume();
    // Nothing more, for good: the editor is torn down.
    void stop();

    // Cards recorded and not looked for yet, and whether a look is under way (for the tests
    // and the benchmark).
    qsizetype waiting() const { return qsizetype(m_made.size()); }
    bool isChecking() const { return bool(m_work); }
    // The cards that take their findings in one turn of the event loop.
    static constexpr size_t kTakenPerTurn = 64;
    // While held, the check waits before each file (a test acts while one is under way).
    static void setChecksHeld(bool held);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Work;
    void record(const BlockCardPtr &card);
    void start();
    void take();

    std::function<bool()> m_held;
    std::vector<std::weak_ptr<ImageAttachment>> m_made;
    std::vector<std::weak_ptr<ImageAttachment>> m_checking;
    std::shared_ptr<Work> m_work;
    // The findings taken so far; the rest wait for the next turn.
    size_t m_taken = 0;
    bool m_checked = false;
    std::unique_ptr<BackgroundRunner> m_runner;
    QSet<QString> m_arrived;
    QMetaObject::Connection m_arrivals;
    QBasicTimer m_next;
    bool m_stopped = false;
};
