#pragma once

#include "editor/SlashContext.h"
#include "editor/SlashMenuController.h"
#include "markdown/MdDoc.h"
#include "model/InsertBlock.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <optional>

class EditorCoordinator;
class NoteTextView;

// The editor's slash menu: typing "/" at the start of a word opens a menu of the
// insertable kinds at the caret; the letters typed after the slash filter it, Up and Down
// move the selection, Return, Tab or a click insert the chosen kind in place of the slash
// and its query, and Escape closes it. The menu also closes when the caret leaves the
// query, when the note loses the focus, and when its window moves, resizes or is
// deactivated. The note keeps the keyboard focus throughout.
//
// It lives as a child of the coordinator, which routes the keys to it through its slash
// menu hooks while the menu is shown.
class SlashMenu : public QObject
{
    Q_OBJECT
public:
    explicit SlashMenu(EditorCoordinator &coordinator, QObject *parent = nullptr);
    ~SlashMenu() override;

    // Takes the coordinator's slash menu hooks and follows the view's focus and scrolling.
    void install();
    // The slash menu that lives as a child of `coordinator`, when there is one.
    static SlashMenu *of(const EditorCoordinator &coordinator);

    SlashMenuController &controller() { return m_controller; }
    bool isShown() const { return m_controller.isShown(); }

    // Shows, refreshes or closes the menu for the text and caret as they are now.
    void updateSlashMenu(NoteTextView &view);
    // The slash query at the view's caret, in the view's text coordinates.
    std::optional<SlashContext> slashContext(const NoteTextView &view) const;
    // The caret rectangle at `at` (clamped to the text) in global coordinates; a caret
    // lower than 1 px is given the height 22. None when the view shows no document.
    std::optional<QRect> caretScreenRect(const NoteTextView &view, int at) const;
    // Removes the slash and its query and inserts `block` there, as one undo step: the
    // deletion and the text the insertion makes. An editor, picker or sheet the insertion
    // opens comes up after that step is closed. Nothing without an active query.
    void commitSlash(InsertBlock block);
    void dismissSlashMenu();
    const std::optional<TextRange> &activeSlashRange() const { return m_activeSlashRange; }

    // The insertion; the coordinator's insertion hook when unset.
    std::function<void(InsertBlock)> insert;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void insertBlock(InsertBlock block);
    void followScroll();

    QPointer<EditorCoordinator> m_coordinator;
    QPointer<NoteTextView> m_view;
    SlashMenuController m_controller;
    std::optional<TextRange> m_activeSlashRange;
};
