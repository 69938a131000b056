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
//                                      and in the middle of the note (keys, an input-method
//                                      composition committed, one cancelled) and the save
//                                      that follows them waited for
//   "edited <rss kB>"                  after the line "edit": that typing alone
//   "memory rss=.. heap=.. used=.."    after the line "memory": the resident memory, the
//                                      allocator's heap, what of it is in use and free
//                                      (kB), the card bitmaps (kB) and the drawn lines the
//                                      note's layout keeps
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
    // Types a few letters at the top and in the middle of the note, then lets the save due
    // after them run; false without an editor.
    bool edit();
    void typeAt(QAbstractScrollArea *area, int position);
    void search(const QString &query);
    QByteArray memoryCensus() const;

    std::function<QAbstractScrollArea *()> m_editor;
    std::function<void()> m_openSearch;
    bool m_painted = false;
    bool m_closed = false;
    QPointer<QWidget> m_window;
};
