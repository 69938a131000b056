/*
 * Turns lines from standard input into input for the target widget, which m_target is asked for
 * afresh on each line. Plain lines become key press and release pairs, "ime " lines an
 * input-method composition and its commit, and "copy" the Ctrl+A and Ctrl+C shortcuts. Each
 * command answers one flushed line on standard output, with a count of 0 when there is no target
 * yet.
 */
#include "app/StdinTyping.h"

#include "app/StdinLines.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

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
    connect(new StdinLines(this), &StdinLines::lineRead, this,
            [this](const QByteArray &line) {
                // The text after "ime " is taken as it stands, not trimmed; any other line, an
                // empty one included, is typed, so an empty line answers "typed 0".
                if (line.startsWith("ime "))
                    compose(QString::fromUtf8(line.mid(4)));
                else if (line == "copy")
                    copyAll();
                else
                    type(QString::fromUtf8(line));
            });
    // A zero-delay shot runs only once the event loop processes events, so "ready" means the loop
    // is up.
    QTimer::singleShot(0, this, [] { say("ready"); });
}

void StdinTyping::compose(const QString &text)
{
    QWidget *widget = m_target ? m_target() : nullptr;
    if (!widget) {
        say("typed 0");
        return;
    }
    widget->setFocus();
    // The same text is first shown as a preedit with no attributes, then committed in its place.
    QInputMethodEvent composing(text, {});
    QApplication::sendEvent(widget, &composing);
    QInputMethodEvent committed;
    committed.setCommitString(text);
    QApplication::sendEvent(widget, &committed);
    say("typed " + QByteArray::number(text.size()));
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
    // Iterates UTF-16 units: a character outside the basic plane goes as two surrogate halves,
    // each its own key event, and counts twice.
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

void StdinTyping::copyAll()
{
    QWidget *widget = m_target ? m_target() : nullptr;
    if (!widget) {
        say("copied 0");
        return;
    }
    widget->setFocus();
    for (const Qt::Key key : {Qt::Key_A, Qt::Key_C}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier);
        QApplication::sendEvent(widget, &release);
    }
    // Reports the clipboard's text length after the shortcuts, 0 if the widget copied nothing.
    say("copied " + QByteArray::number(QGuiApplication::clipboard()->text().size()));
}
