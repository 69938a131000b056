#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractScrollArea;

// Lets the start-up bench watch the real application from outside. Only made when the
// environment variable NARVELO_BENCH_START is "1"; nothing is watched otherwise.
//
// It writes on the standard output:
//   "painted <monotonic ns> <rss kB>"  when the editor first paints a note with text
//   "closed <monotonic ns>"           when the editor's window is hidden (the quit)
//   "walked <rss kB> <ms>"             after the line "walk" was read on the standard input:
//                                      the whole note scrolled through page by page, each
//                                      page painted, then a few letters typed at the top
//                                      (keys and an input-method commit)
class StartReport : public QObject
{
    Q_OBJECT
public:
    static bool isRequested();

    // `editor` answers the editor's text view once there is one.
    explicit StartReport(std::function<QAbstractScrollArea *()> editor, QObject *parent = nullptr);

    // The resident memory of this process, in kB.
    static qint64 residentKilobytes();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void walk();

    std::function<QAbstractScrollArea *()> m_editor;
    bool m_painted = false;
    bool m_closed = false;
    QPointer<QWidget> m_window;
};
