#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractScrollArea;

// Lets the start-up bench watch the real application from outside. Only made when the
// environment variable NARVELO_BENCH_START is "1"; nothing is watched otherwise.
//
// It writes on the standard output:
//   "painted <monotonic ns> <rss kB>"  when the editor first paints a note with text
//   "searched <ms>"                    after "search <text>": the search panel opened, the
//                                      text typed into its field as keys, until its hit list
//                                      was painted
//   "closed <monotonic ns>"           when the editor's window is hidden (the quit)
//   "walked <rss kB> <ms>"             after the line "walk" was read on the standard input:
//                                      the whole note scrolled through page by page, each
//                                      page painted, then a few letters typed at the top
//                                      (keys and an input-method commit)
//   "edited <rss kB>"                  after the line "edit": those letters typed at the top
//                                      alone
class StartReport : public QObject
{
    Q_OBJECT
public:
    static bool isRequested();

    // `editor` answers the editor's text view once there is one.
    explicit StartReport(std::function<QAbstractScrollArea *()> editor, QObject *parent = nullptr);

    // How "search" opens the search panel (the application's; a program without one answers
    // "searched -1").
    void setSearchOpener(std::function<void()> open) { m_openSearch = std::move(open); }

    // The resident memory of this process, in kB.
    static qint64 residentKilobytes();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void walk();
    // Types a few letters at the top of the note; false without an editor.
    bool edit();
    void search(const QString &query);

    std::function<QAbstractScrollArea *()> m_editor;
    std::function<void()> m_openSearch;
    bool m_painted = false;
    bool m_closed = false;
    QPointer<QWidget> m_window;
};
