#include "EditorHostFixture.h"

#include <QAction>
#include <QMenu>
#include <QMetaObject>

// A menu's undo and redo reach the focused view by slot name. They must take the editor's
// path, as the keys do: a redo of the last step leaves no redo step behind, so only the
// editor knows that the change is not typing to convert again.
using MenuUndoTest = EditorHostFixture;

TEST_F(MenuUndoTest, undoAndRedoByNameGoThroughTheEditor)
{
    open(QString(), false);
    int blockShortcutRuns = 0;
    coordinator->applyBlockShortcut = [&blockShortcutRuns](NoteTextView &) { ++blockShortcutRuns; };
    type(QStringLiteral("**x**"));
    ASSERT_EQ(text(), QStringLiteral("x"));
    const int runs = blockShortcutRuns;

    // The slot found by name is the view's own, not QTextEdit's.
    const int undoSlot = view->metaObject()->indexOfMethod("undo()");
    ASSERT_GE(undoSlot, 0);
    EXPECT_EQ(view->metaObject()->method(undoSlot).enclosingMetaObject(), &NoteTextView::staticMetaObject);

    ASSERT_TRUE(QMetaObject::invokeMethod(view, "undo"));
    const QString undone = text();
    EXPECT_TRUE(undone.contains(u'*')) << undone.toStdString();
    EXPECT_EQ(blockShortcutRuns, runs);

    ASSERT_TRUE(QMetaObject::invokeMethod(view, "redo"));
    EXPECT_EQ(text(), QStringLiteral("x"));
    EXPECT_EQ(blockShortcutRuns, runs);
    EXPECT_FALSE(view->document()->isRedoAvailable());
    EXPECT_TRUE(coordinator->hasPendingLocalEdits());

    // The same redo past the editor is taken for typing; the handler is what prevents it.
    view->redoHandler = nullptr;
    coordinator->undo();
    ASSERT_TRUE(QMetaObject::invokeMethod(view, "redo"));
    EXPECT_GT(blockShortcutRuns, runs);
    host.reset(); // the hook holds this test's local
}

TEST_F(MenuUndoTest, standardContextMenuStepsThroughTheEditor)
{
    open(QString(), false);
    int blockShortcutRuns = 0;
    coordinator->applyBlockShortcut = [&blockShortcutRuns](NoteTextView &) { ++blockShortcutRuns; };
    type(QStringLiteral("**x**"));
    const int runs = blockShortcutRuns;
    const auto choose = [this](const char *name) {
        const std::unique_ptr<QMenu> menu(view->contextMenuAt(QPoint(5, 5)));
        QAction *action = menu->findChild<QAction *>(QLatin1String(name));
        ASSERT_NE(action, nullptr) << name;
        ASSERT_TRUE(action->isEnabled()) << name;
        action->trigger();
    };
    choose("edit-undo");
    EXPECT_TRUE(text().contains(u'*'));
    choose("edit-redo");
    EXPECT_EQ(text(), QStringLiteral("x"));
    EXPECT_EQ(blockShortcutRuns, runs);
    host.reset(); // the hook holds this test's local
}

TEST_F(MenuUndoTest, namedStepsStayNamedThroughTheView)
{
    open(QStringLiteral("old"));
    ASSERT_TRUE(coordinator->programmaticEdit(QStringLiteral("コードを編集"), [](QTextCursor &cursor) {
        cursor.setPosition(0);
        cursor.insertText(QStringLiteral("new"));
        return EditorCoordinator::EditResult{{0, 3}, -1};
    }));
    ASSERT_TRUE(QMetaObject::invokeMethod(view, "undo"));
    EXPECT_EQ(text(), QStringLiteral("old"));
    EXPECT_EQ(coordinator->redoActionName(), QStringLiteral("コードを編集"));
    ASSERT_TRUE(QMetaObject::invokeMethod(view, "redo"));
    EXPECT_EQ(text(), QStringLiteral("newold"));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("コードを編集"));
}

TEST_F(MenuUndoTest, viewWithoutEditorUndoesOnItsOwn)
{
    NoteTextView view;
    view.setPlainText(QStringLiteral("a"));
    QTextCursor cursor(view.document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("b"));
    ASSERT_TRUE(QMetaObject::invokeMethod(&view, "undo"));
    EXPECT_EQ(view.toPlainText(), QStringLiteral("a"));
    ASSERT_TRUE(QMetaObject::invokeMethod(&view, "redo"));
    EXPECT_EQ(view.toPlainText(), QStringLiteral("ab"));

    // A handler that steps the document through the view again gets the standard undo,
    // not itself.
    int calls = 0;
    view.undoHandler = [&view, &calls] {
        ++calls;
        view.undo();
    };
    view.undo();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("a"));
}
