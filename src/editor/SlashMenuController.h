#pragma once

#include "editor/SlashMenuModel.h"
#include "editor/SlashMenuView.h"
#include "model/InsertBlock.h"
#include "theme/NarveloTheme.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <functional>
#include <optional>

class QWidget;

// Shows, refreshes and hides the slash menu's panel. The panel is made when the menu
// opens and dropped when it closes; while it is up it sits just below the caret (above it
// when there is no room below), kept on the caret's screen. It follows the editor's
// window only by closing: a move, resize or deactivation of that window hides it.
class SlashMenuController : public QObject
{
    Q_OBJECT
public:
    static constexpr int menuWidth = 260;
    static constexpr int rowHeight = 30;
    static constexpr int verticalPadding = 12;
    static constexpr int separatorHeight = 9;
    // The gap between the caret and the panel.
    static constexpr int caretGap = 4;

    explicit SlashMenuController(QObject *parent = nullptr);
    ~SlashMenuController() override;

    SlashMenuModel &model() { return m_model; }
    const SlashMenuModel &model() const { return m_model; }
    // The shown panel; null while the menu is closed.
    SlashMenuView *panel() const { return m_panel; }
    bool isShown() const { return m_panel != nullptr; }

    // Opens the menu or refreshes the open one with `items` at the caret (a rectangle in
    // global coordinates), over `parent`'s window, in the theme's colours. An empty list
    // closes it.
    void present(const QList<InsertBlock> &items, const QRect &caretScreenRect, QWidget *parent,
                 const NarveloTheme &theme, std::function<void(InsertBlock)> onSelect);
    void hide();
    void moveSelection(int delta) { m_model.moveSelection(delta); }
    std::optional<InsertBlock> selectedItem() const { return m_model.selectedItem(); }

    // The panel's height for a list.
    static int panelHeight(const QList<InsertBlock> &items);
    // The panel's top-left corner for a caret rectangle and panel height, in y-down
    // global coordinates: 4 px below the caret, or 4 px above it when it does not fit
    // below; kept inside `visible` (the screen's available area); unclamped below the
    // caret without a screen.
    static QPoint placePanel(const QRect &caret, int height, const std::optional<QRect> &visible);

    // Runs when the panel was hidden because its window moved, resized, lost activation
    // or closed (not for hide()).
    std::function<void()> onClosedByWindow;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SlashMenuModel m_model;
    QPointer<SlashMenuView> m_panel;
    QPointer<QWidget> m_window;
};
