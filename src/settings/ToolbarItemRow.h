#pragma once

#include "editor/InlineToolbarItem.h"
#include "settings/SettingsCardBackground.h"
#include "settings/ToolbarItemsLogic.h"

class QGraphicsOpacityEffect;
class QLabel;
class QToolButton;
class SwitchToggle;

// One item of the toolbar tab on its card: a tile with the item's symbol (in the accent
// when enabled), its title, ↑ and ↓ (dimmed to 40 % while the item is off) and a switch.
class ToolbarItemRow : public SettingsCardBackground
{
    Q_OBJECT
public:
    explicit ToolbarItemRow(InlineToolbarItem item, QWidget *parent = nullptr);

    InlineToolbarItem item() const { return m_item; }
    // Shows the row's state; emits nothing.
    void showRow(const ToolbarItemsLogic::Row &row);

    static QString title(InlineToolbarItem item);
    static QString symbol(InlineToolbarItem item);

    SwitchToggle &toggle() const { return *m_toggle; }
    QToolButton &upButton() const { return *m_up; }
    QToolButton &downButton() const { return *m_down; }
    // The opacity the arrows are drawn at.
    qreal arrowOpacity() const;

signals:
    void toggled(bool on);
    void moveRequested(int offset);

protected:
    void changeEvent(QEvent *event) override;

private:
    void recolor();

    InlineToolbarItem m_item;
    bool m_enabled = false;
    QLabel *m_tile = nullptr;
    QToolButton *m_up = nullptr;
    QToolButton *m_down = nullptr;
    QGraphicsOpacityEffect *m_arrowOpacity = nullptr;
    SwitchToggle *m_toggle = nullptr;
};
