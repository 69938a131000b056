#pragma once

#include "app/EditorPort.h"
#include "foundation/AppSettings.h"
#include "model/Note.h"
#include "model/NoteStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <deque>
#include <ostream>
#include <memory>

// Readable failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// A note in a real store in a fresh folder, and settings in their own INI file.
struct NoteWorld
{
    NoteWorld()
        : dir(TestSupport::freshDir(QStringLiteral("app")))
        , settings(dir + QStringLiteral("/settings.ini"))
        , store(std::make_unique<NoteStore>(dir + QStringLiteral("/notes.sqlite")))
        , note(store->loadOrCreate())
    {
    }

    QString dir;
    AppSettings settings;
    std::unique_ptr<NoteStore> store;
    Note *note;
};

// Records what the timeline asks of the editor.
class FakeEditorPort final : public EditorPort
{
public:
    void flushPendingSave() override { calls << QStringLiteral("flush"); }
    void commitPendingEdits() override { calls << QStringLiteral("commit"); }
    qreal currentScrollOffset() const override { return offset; }
    void restoreScrollOffset(qreal value) override { calls << QStringLiteral("restore:%1").arg(value); }
    void scrollToTop() override { calls << QStringLiteral("top"); }
    void scrollToBottom() override { calls << QStringLiteral("bottom"); }
    void scrollToNote(int index) override { calls << QStringLiteral("note:%1").arg(index); }
    int applyHighlight(const QString &query, int activeIndex, bool scroll) override
    {
        calls << QStringLiteral("highlight:%1:%2:%3").arg(query).arg(activeIndex).arg(scroll ? "true" : "false");
        if (hitCounts.empty())
            return 0;
        const int count = hitCounts.front();
        if (hitCounts.size() > 1)
            hitCounts.pop_front();
        return count;
    }
    // Hit `index`'s row ("hit N" with the match "hit"), noting which rows were asked for.
    EditorSearchHit searchHit(int index) const override
    {
        rowsAsked << index;
        return EditorSearchHit{index, QStringLiteral("hit %1").arg(index), 0, 3, std::nullopt};
    }
    void showSearchResult(int index) override { calls << QStringLiteral("show:%1").arg(index); }
    void prepareSearch() override { calls << QStringLiteral("prepare"); }
    void focus() override { calls << QStringLiteral("focus"); }
    void newNote() override { calls << QStringLiteral("newNote"); }

    qreal offset = 0;
    // The hit counts applyHighlight answers, one per call; the last one repeats.
    std::deque<int> hitCounts;
    mutable QStringList calls;
    mutable QList<int> rowsAsked;
};

inline void runEventLoopTurn()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}
