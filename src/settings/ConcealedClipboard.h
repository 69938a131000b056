#pragma once

#include "foundation/OneShotTimer.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

// Puts a secret (the pairing string) on the clipboard marked as concealed, so clipboard
// managers leave it out of their history, and takes it off again after a while unless
// something else was copied meanwhile. One for the application: the wait outlives the
// sheet that copied, and the quit sequence clears a secret still waiting.
class ConcealedClipboard : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultDelay{90'000};
    // The marker formats: the empty concealed type clipboard managers look for, and the
    // password hint of the desktop's own clipboard history.
    static inline const QString kConcealedType = QStringLiteral("org.nspasteboard.ConcealedType");
    static inline const QString kPasswordHint = QStringLiteral("x-kde-passwordManagerHint");

    explicit ConcealedClipboard(OneShotTimerFactory makeTimer = {},
                                std::chrono::milliseconds delay = kDefaultDelay, QObject *parent = nullptr);
    ~ConcealedClipboard() override;

    // The application's one; made on first use with real timers and the 90 s wait.
    static ConcealedClipboard &shared();
    // The quit's step: clears the application's secret when one was copied and is still
    // there; makes nothing when nothing was ever copied.
    static void clearSharedIfStillOurs();

    // Replaces the clipboard with `secret` and its markers and (re)starts the wait.
    void copy(const QString &secret);
    // Clears the clipboard when it still holds the secret this object put there last (our
    // marker and the same text); leaves anything else alone. Ends the wait either way.
    void clearIfStillOurs();

    bool isWaiting() const;

private:
    std::unique_ptr<OneShotTimer> m_timer;
    std::chrono::milliseconds m_delay;
    QString m_secret;
    quint64 m_generation = 0;
};
