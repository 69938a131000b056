#include "app/StdinTyping.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

bool StdinTyping::isRequested()
{
    return qEnvironmentVariable("NARVELO_TYPE_FROM_STDIN") == QLatin1String("1");
}

StdinTyping::StdinTyping(std::function<QWidget *()> target, QObject *parent)
    : QObject(parent)
    , m_target(std::move(target))
{
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StdinTyping::readInput);
    QTimer::singleShot(0, this, [] { say("ready"); });
}

void StdinTyping::readInput()
{
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) {
        if (count < 0 && errno == EINTR)
            return;
        // End of input: nothing more will come.
        m_notifier->setEnabled(false);
        return;
    }
    m_pending.append(buffer, count);
    qsizetype newline;
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(newline));
        m_pending.remove(0, newline + 1);
        type(line);
    }
}

void StdinTyping::type(const QString &text)
{
    QWidget *widget = m_target ? m_target() : nullptr;
    if (!widget) {
        say("typed 0");
        return;
    }
    widget->setFocus();
    int typed = 0;
    for (const QChar ch : text) {
        const QString one(ch);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, one);
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, one);
        QApplication::sendEvent(widget, &release);
        ++typed;
    }
    say("typed " + QByteArray::number(typed));
}
