#include "settings/ConcealedClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

ConcealedClipboard::ConcealedClipboard(OneShotTimerFactory makeTimer, std::chrono::milliseconds delay,
                                       QObject *parent)
    : QObject(parent)
    , m_timer(makeTimer ? makeTimer() : OneShotTimer::create())
    , m_delay(delay)
{
}

ConcealedClipboard::~ConcealedClipboard() = default;

namespace {
ConcealedClipboard *g_shared = nullptr;
}

ConcealedClipboard &ConcealedClipboard::shared()
{
    if (!g_shared) {
        g_shared = new ConcealedClipboard({}, kDefaultDelay, qApp);
        QObject::connect(g_shared, &QObject::destroyed, [] { g_shared = nullptr; });
    }
    return *g_shared;
}

void ConcealedClipboard::clearSharedIfStillOurs()
{
    if (g_shared)
        g_shared->clearIfStillOurs();
}

void ConcealedClipboard::copy(const QString &secret)
{
    auto *data = new QMimeData();
    data->setText(secret);
    data->setData(kConcealedType, QByteArray());
    data->setData(kPasswordHint, QByteArrayLiteral("secret"));
    QGuiApplication::clipboard()->setMimeData(data);
    m_secret = secret;
    const quint64 generation = ++m_generation;
    // A second copy restarts the wait: the earlier one can no longer fire.
    m_timer->start(m_delay, [this, generation] {
        if (generation == m_generation)
            clearIfStillOurs();
    });
}

void ConcealedClipboard::clearIfStillOurs()
{
    m_timer->stop();
    if (m_secret.isEmpty())
        return;
    // Qt keeps no change count of the clipboard: another copy (here or in another program)
    // replaces the data and with it our marker, which is what tells the two apart.
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard->mimeData();
    if (data && data->hasFormat(kConcealedType) && data->text() == m_secret)
        clipboard->clear();
    m_secret.clear();
}

bool ConcealedClipboard::isWaiting() const
{
    return m_timer->isActive();
}
