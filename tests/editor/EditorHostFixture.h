#pragma once

#include "EditorTestSupport.h"

#include "editor/Debouncer.h"
#include "editor/EditorController.h"
#include "editor/EditorCoordinator.h"
#include "editor/EditorHost.h"
#include "editor/EditorText.h"
#include "editor/NoteTextView.h"
#include "foundation/Clock.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <memory>

#include <gtest/gtest.h>

// An editor host bound to an in-memory note the way the timeline binds it: a write sets
// the note and hands the inputs back to the host at once. Time stands still unless a test
// moves the clock, and the save waits until the test fires it.
class EditorHostFixture : public ::testing::Test
{
protected:
    void TearDown() override { host.reset(); }

    EditorInputs inputs()
    {
        EditorInputs in;
        in.content.get = [this] { return note; };
        in.content.set = [this](const QString &text) {
            note = text;
            ++writes;
            if (host)
                host->update(inputs());
        };
        in.content.keepsNoteBreaks = keepsNoteBreaks;
        in.theme = theme;
        in.controller = &controller;
        in.journalMode = journalMode;
        in.isEditable = editable;
        return in;
    }

    EditorEnvironment environment()
    {
        EditorEnvironment env;
        env.clock = &clock;
        env.makeDebouncer = makeDebouncer ? makeDebouncer : [this](int ms) -> std::unique_ptr<Debouncer> {
            delayMs = ms;
            auto made = std::make_unique<ManualDebouncer>();
            debouncer = made.get();
            return made;
        };
        env.makeSectionId = [this] { return QStringLiteral("Id%1").arg(++ids, 6, 10, QLatin1Char('0')); };
        env.installBlockEditing = blockEditing;
        if (makeCard)
            env.makeCard = makeCard;
        env.downloader = downloader;
        return env;
    }

    void open(const QString &content, bool journal = true)
    {
        note = content;
        journalMode = journal;
        host = std::make_unique<EditorHost>(inputs(), environment());
        host->resize(800, 600);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        view = host->textView();
        coordinator = host->coordinator();
    }

    // The timeline hands the inputs again after an outside change of the note.
    void changeNoteFromOutside(const QString &content)
    {
        note = content;
        host->update(inputs());
    }

    void type(const QString &text) { QTest::keyClicks(view, text); }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(view, k, modifiers); }

    void placeCaret(int position)
    {
        QTextCursor cursor = view->textCursor();
        cursor.setPosition(position);
        view->setTextCursor(cursor);
    }

    QString text() const { return EditorText::rawText(*view->document()); }

    // The save after the pause.
    bool pause() { return debouncer->fire(); }

    // The block editing the host installs; none in the editor core's own tests.
    std::function<void(EditorCoordinator &, const EditorEnvironment &)> blockEditing;
    QString note;
    int writes = 0;
    int ids = 0;
    int delayMs = 0;
    bool journalMode = true;
    bool keepsNoteBreaks = true;
    bool editable = true;
    NarveloTheme theme = NarveloTheme::tokyo;
    ManualClock clock{1740900000000};
    // The last manual wait made (the save's pause); unused when a test sets makeDebouncer.
    ManualDebouncer *debouncer = nullptr;
    DebouncerFactory makeDebouncer;
    // The cards and the downloader the editor uses; the application's own when unset.
    DocumentAdapter::CardMaker makeCard;
    const AttachmentDownloader *downloader = nullptr;
    EditorController controller;
    std::unique_ptr<EditorHost> host;
    NoteTextView *view = nullptr;
    EditorCoordinator *coordinator = nullptr;
};
