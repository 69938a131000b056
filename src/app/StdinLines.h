#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

// The standard input as lines (without their line break), read between the window's events
// as they arrive, for the drivers a test or bench attaches to the running binary. Nothing
// reads the standard input unless one is made.
class StdinLines : public QObject
{
    Q_OBJECT
public:
    explicit StdinLines(QObject *parent = nullptr);

signals:
    void lineRead(const QByteArray &line);

private:
    void readInput();

    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_pending;
};
