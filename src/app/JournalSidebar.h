#pragma once

#include "model/JournalLogic.h"
#include "theme/NarveloTheme.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class ChipButton;
class QAbstractButton;
class QFrame;
class QLabel;
class QVBoxLayout;
class SidebarLogo;
class SidebarRowButton;
class SymbolButton;

// The fixed left column of the timeline, 168 px wide, top to bottom: the logo, "Jump to"
// (the search), the timeline rail ("Now" and one row per note marker), the open-task chip,
// the tag chips, "Timeline" (the oldest note), and a footer with the settings gear, the
// light/dark switch and the keyboard-shortcut help.
//
// It owns no note state: it shows the values it is given and every control calls one of
// its actions. Its only state of its own is whether the shortcut help is open.
class JournalSidebar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 168;
    static constexpr int kPaddingX = 16;
    static constexpr int kPaddingY = 20;
    // The tag section's distance from what stands above it: the task section, or the rail.
    static constexpr int kTagTopAfterTasks = 12;
    static constexpr int kSectionTop = 18;
    static inline const QString kShortcutHelpTooltip = QStringLiteral("キーボードショートカット");

    struct Values
    {
        NarveloTheme theme;
        QList<JournalLogic::JournalNoteMarker> markers;
        QStringList tags;
        // The tag of the active tag filter.
        std::optional<QString> selectedTag;
        // Open tasks in the whole note.
        int taskCount = 0;
        bool isTasksSelected = false;

        bool operator==(const Values &) const = default;
    };

    struct Actions
    {
        std::function<void()> onJumpToSearch;
        std::function<void()> onJumpToNow;
        std::function<void()> onJumpToOldest;
        // The marker's 1-based note index.
        std::function<void(int)> onJumpToNote;
        // A tag to filter by, or none to clear the tag filter.
        std::function<void(const std::optional<QString> &)> onSelectTag;
        std::function<void()> onSelectTasks;
        std::function<void()> onToggleDarkMode;
    };

    explicit JournalSidebar(Actions actions, QWidget *parent = nullptr);
    ~JournalSidebar() override;

    void setValues(const Values &values);
    const Values &values() const { return m_values; }

    bool shortcutHelpOpen() const { return m_helpOpen; }
    void setShortcutHelpOpen(bool open);

    // The parts, for the screen's tests.
    SidebarRowButton *jumpToButton() const { return m_jumpTo; }
    SidebarRowButton *nowRow() const { return m_now; }
    const QList<SidebarRowButton *> &markerRows() const { return m_markerRows; }
    QWidget *taskSection() const { return m_taskSection; }
    ChipButton *taskChip() const { return m_taskChip; }
    QWidget *tagSection() const { return m_tagSection; }
    // The tag section's top margin: 12 below the task section, else 18.
    int tagSectionTop() const;
    const QList<ChipButton *> &tagChips() const { return m_tagChips; }
    ChipButton *tagChip(const QString &tag) const;
    SidebarRowButton *timelineButton() const { return m_timeline; }
    SymbolButton *settingsButton() const { return m_settings; }
    SymbolButton *darkModeButton() const { return m_darkMode; }
    SymbolButton *keyboardButton() const { return m_keyboard; }
    // The open shortcut help, or null.
    QFrame *shortcutHelpPopup() const { return m_popup; }

signals:
    // The gear: the settings window is wanted.
    void settingsRequested();
    void shortcutHelpOpenChanged(bool open);

private:
    class Middle;
    class Rail;

    void rebuildRail();
    void rebuildTags();
    void applyValues();
    void placePopup();
    QLabel *heading(const QString &text, QWidget *parent);
    // A click on `button` calls that action, when it is set.
    void connectAction(QAbstractButton *button, std::function<void()> Actions::*action);

    Actions m_actions;
    Values m_values;
    bool m_helpOpen = false;

    SidebarLogo *m_logo = nullptr;
    SidebarRowButton *m_jumpTo = nullptr;
    Middle *m_middle = nullptr;
    Rail *m_rail = nullptr;
    QVBoxLayout *m_railLayout = nullptr;
    SidebarRowButton *m_now = nullptr;
    QList<SidebarRowButton *> m_markerRows;
    QWidget *m_taskSection = nullptr;
    QLabel *m_taskHeading = nullptr;
    ChipButton *m_taskChip = nullptr;
    QWidget *m_tagSection = nullptr;
    QLabel *m_tagHeading = nullptr;
    QWidget *m_tagFlow = nullptr;
    QList<ChipButton *> m_tagChips;
    SidebarRowButton *m_timeline = nullptr;
    SymbolButton *m_settings = nullptr;
    SymbolButton *m_darkMode = nullptr;
    SymbolButton *m_keyboard = nullptr;
    QPointer<QFrame> m_popup;
};
