/*
 * Builds the sidebar's widget tree once in the constructor, then only recolours or rebuilds parts
 * of it. setValues stores new values, rebuilds the marker rows and tag chips only when those lists
 * changed, and always runs applyValues, which recolours every part and shows or hides the task and
 * tag sections. After that it drops the cached layout heights so the Middle scroll area measures
 * its content again. Every button reaches its action through m_actions when clicked. The shortcut
 * help popup is made anew each time it opens, and its hide is reported back through a callback.
 */
#include "app/JournalSidebar.h"

#include "app/ChipButton.h"
#include "app/ShortcutHelpView.h"
#include "app/SidebarLogo.h"
#include "app/SidebarRowButton.h"
#include "app/SymbolButton.h"
#include "blocks/FlowLayout.h"
#include "theme/SystemColors.h"
#include "theme/TagColor.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Symbol size handed to each of the three footer buttons.
constexpr int kFooterSymbol = 16;
// Gap in pixels between the keyboard button's trailing edge and the help popup.
constexpr int kPopupGap = 8;

// Replaces the alpha rather than scaling it: secondary at 0.18 gives the same line whatever alpha
// secondary had. The colour is taken by value, so the caller's copy is untouched.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

QColor systemColor(SemanticColor role, const NarveloTheme &theme)
{
    return SystemColors::color(role, theme.colorScheme());
}

// QLabel draws its text with the WindowText role, so setting that role recolours the headings.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    widget->setPalette(pal);
}

// The shortcut help's popup: closes on a click outside it (that click goes nowhere else,
// so a click on the keyboard button closes it rather than opening it again) and says so.
class HelpPopup : public QFrame
{
public:
    HelpPopup(ColorScheme scheme, std::function<void()> hidden, QWidget *parent)
        : QFrame(parent, Qt::Popup), m_scheme(scheme), m_hidden(std::move(hidden))
    {
        setObjectName(QStringLiteral("sidebar.shortcutHelp"));
        // With Qt::Popup, a click outside closes the popup; this attribute stops that click from
        // being replayed to the widget under it.
        setAttribute(Qt::WA_NoMouseReplay);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, SystemColors::color(SemanticColor::textBackground, scheme));
        setPalette(pal);
        setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(this);
        // The 1 px margin leaves room for the outline that paintEvent draws over the edge.
        layout->setContentsMargins(1, 1, 1, 1);
        layout->addWidget(new ShortcutHelpView(scheme, this));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QFrame::paintEvent(event);
        QPainter painter(this);
        painter.setPen(SystemColors::color(SemanticColor::separator, m_scheme));
        // Shrinking by one pixel keeps the right and bottom strokes of the 1 px outline inside the
        // widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    void hideEvent(QHideEvent *event) override
    {
        QFrame::hideEvent(event);
        // Runs on every hide, including the one that setShortcutHelpOpen(false) starts itself; the
        // callback checks m_helpOpen, so that path does not report twice.
        if (m_hidden)
            m_hidden();
        // Created anew each time the help opens.
        deleteLater();
    }

private:
    ColorScheme m_scheme;
    std::function<void()> m_hidden;
};

} // namespace

// The middle of the column (rail, tasks, tags) as tall as its content while the window
// has room, and scrolled with the wheel when it has not: a long month of notes never
// pushes "Timeline" and the footer out of the window or makes the window taller.
class JournalSidebar::Middle : public QScrollArea
{
public:
    // Both scroll bars stay off, yet the wheel still scrolls. A resizable widget keeps the content
    // exactly as wide as the viewport, which heightForWidth below relies on.
    explicit Middle(QWidget *parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        setBackgroundRole(QPalette::Window);
        viewport()->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    // Asks the content for its height at the viewport's current width. At a narrower width the
    // tags wrap into more rows, so the hint grows.
    QSize sizeHint() const override
    {
        const QWidget *content = widget();
        if (!content)
            return QSize();
        const int height = content->hasHeightForWidth() ? content->heightForWidth(viewport()->width())
                                                        : content->sizeHint().height();
        return QSize(content->sizeHint().width(), height);
    }
    // Lets the column squeeze the middle down to 48 px, or to the content's own height if that is
    // smaller, and scroll the rest. Its width is 0.
    QSize minimumSizeHint() const override { return QSize(0, std::min(sizeHint().height(), 48)); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        // The height wanted depends on the width (the tags wrap): asked again at a new one.
        if (event->size().width() != event->oldSize().width())
            updateGeometry();
    }
};

// The rail: the rows over a hairline that runs through the centres of their dots.
class JournalSidebar::Rail : public QWidget
{
public:
    using QWidget::QWidget;
    // Set by applyValues, which also repaints the rail after each change.
    QColor lineColor;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // A 1 px wide line starting 10 px below the top and ending 10 px above the bottom. The max
        // keeps the height at 0 when the rail is shorter than 20 px.
        painter.fillRect(QRectF(3.5, 10, 1, std::max(0, height() - 20)), lineColor);
    }
};

// Builds the parts from top to bottom and ends with applyValues, so the parts have colours and
// visibility before the first setValues.
JournalSidebar::JournalSidebar(Actions actions, QWidget *parent) : QWidget(parent), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    // Width is pinned to kWidth, while the height follows the window.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPaddingX, kPaddingY, kPaddingX, kPaddingY);
    column->setSpacing(0);

    m_logo = new SidebarLogo(this);
    column->addWidget(m_logo, 0, Qt::AlignLeft);
    column->addSpacing(22);

    m_jumpTo = SidebarRowButton::symbolRow(QStringLiteral("bookmark"), QStringLiteral("Jump to"), this);
    m_jumpTo->setObjectName(QStringLiteral("sidebar.jumpTo"));
    connectAction(m_jumpTo, &Actions::onJumpToSearch);
    column->addWidget(m_jumpTo);
    column->addSpacing(18);

    // After setWidget the scroll area holds this content widget with the rail, task and tag
    // sections stacked inside it.
    m_middle = new Middle(this);
    auto *middle = new QWidget(m_middle);
    middle->setObjectName(QStringLiteral("sidebar.middle"));
    middle->setAutoFillBackground(false);
    auto *middleColumn = new QVBoxLayout(middle);
    middleColumn->setContentsMargins(0, 0, 0, 0);
    middleColumn->setSpacing(0);

    m_rail = new Rail(middle);
    m_rail->setObjectName(QStringLiteral("sidebar.rail"));
    // "Now" is added first; rebuildRail appends the marker rows after it, so they always sit below
    // "Now".
    m_railLayout = new QVBoxLayout(m_rail);
    m_railLayout->setContentsMargins(0, 0, 0, 0);
    m_railLayout->setSpacing(0);
    m_now = SidebarRowButton::railRow(QStringLiteral("Now"), true, m_rail);
    m_now->setObjectName(QStringLiteral("sidebar.now"));
    connectAction(m_now, &Actions::onJumpToNow);
    m_railLayout->addWidget(m_now);
    middleColumn->addWidget(m_rail);

    m_taskSection = new QWidget(middle);
    m_taskSection->setObjectName(QStringLiteral("sidebar.taskSection"));
    auto *tasks = new QVBoxLayout(m_taskSection);
    // The tag section's top margin starts at kSectionTop too; applyValues switches it to
    // kTagTopAfterTasks when the task section is shown.
    tasks->setContentsMargins(2, kSectionTop, 0, 0);
    tasks->setSpacing(8);
    m_taskHeading = heading(QStringLiteral("タスク"), m_taskSection);
    tasks->addWidget(m_taskHeading);
    m_taskChip = new ChipButton(QString(), m_taskSection);
    m_taskChip->setObjectName(QStringLiteral("sidebar.tasks"));
    m_taskChip->setSymbol(QStringLiteral("checkmark.circle"));
    connectAction(m_taskChip, &Actions::onSelectTasks);
    tasks->addWidget(m_taskChip, 0, Qt::AlignLeft);
    middleColumn->addWidget(m_taskSection);

    m_tagSection = new QWidget(middle);
    m_tagSection->setObjectName(QStringLiteral("sidebar.tagSection"));
    auto *tags = new QVBoxLayout(m_tagSection);
    tags->setContentsMargins(2, kSectionTop, 0, 0);
    tags->setSpacing(8);
    m_tagHeading = heading(QStringLiteral("タグ"), m_tagSection);
    tags->addWidget(m_tagHeading);
    m_tagFlow = new QWidget(m_tagSection);
    m_tagFlow->setObjectName(QStringLiteral("sidebar.tagFlow"));
    // rebuildTags adds chips through m_tagFlow->layout(), so that layout must be this FlowLayout.
    new FlowLayout(5, m_tagFlow);
    tags->addWidget(m_tagFlow);
    middleColumn->addWidget(m_tagSection);
    // The trailing stretch keeps the sections at the top when the viewport is taller than they
    // are.
    middleColumn->addStretch(1);
    m_middle->setWidget(middle);
    column->addWidget(m_middle);

    column->addSpacing(16);
    // This stretch takes the spare height, which pushes "Timeline" and the footer to the bottom of
    // the column.
    column->addStretch(1);

    m_timeline = SidebarRowButton::symbolRow(QStringLiteral("calendar"), QStringLiteral("Timeline"), this);
    m_timeline->setObjectName(QStringLiteral("sidebar.timeline"));
    connectAction(m_timeline, &Actions::onJumpToOldest);
    column->addWidget(m_timeline);
    column->addSpacing(14);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(2, 0, 0, 0);
    footer->setSpacing(14);
    m_settings = new SymbolButton(QStringLiteral("gearshape"), kFooterSymbol, this);
    m_settings->setObjectName(QStringLiteral("sidebar.settings"));
    m_settings->setAccessibleName(QStringLiteral("設定"));
    // The gear emits a signal rather than calling an action.
    connect(m_settings, &QAbstractButton::clicked, this, &JournalSidebar::settingsRequested);
    m_darkMode = new SymbolButton(QStringLiteral("moon"), kFooterSymbol, this);
    m_darkMode->setObjectName(QStringLiteral("sidebar.darkMode"));
    connectAction(m_darkMode, &Actions::onToggleDarkMode);
    m_keyboard = new SymbolButton(QStringLiteral("keyboard"), kFooterSymbol, this);
    m_keyboard->setObjectName(QStringLiteral("sidebar.keyboard"));
    m_keyboard->setToolTip(kShortcutHelpTooltip);
    m_keyboard->setAccessibleName(kShortcutHelpTooltip);
    // While the help is open, a click on this button first closes the popup as an outside click
    // and is then swallowed, so this toggle only runs to open it.
    connect(m_keyboard, &QAbstractButton::clicked, this, [this] { setShortcutHelpOpen(!m_helpOpen); });
    footer->addWidget(m_settings);
    footer->addWidget(m_darkMode);
    footer->addWidget(m_keyboard);
    footer->addStretch(1);
    column->addLayout(footer);

    applyValues();
}

// m_popup is a QPointer and turns null once the popup has deleted itself after hiding, so only a
// live popup is deleted here.
JournalSidebar::~JournalSidebar()
{
    if (m_popup)
        delete m_popup.data();
}

// The lambda keeps a pointer to a member, not a copy of the function, so each click reads the
// action currently stored in m_actions; an empty one does nothing.
void JournalSidebar::connectAction(QAbstractButton *button, std::function<void()> Actions::*action)
{
    connect(button, &QAbstractButton::clicked, this, [this, action] {
        if (const std::function<void()> &call = m_actions.*action)
            call();
    });
}

QLabel *JournalSidebar::heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

void JournalSidebar::setValues(const Values &values)
{
    // Compares before assigning, so rebuilds happen only when markers or tags really change. A
    // change of theme or selection keeps the existing buttons.
    const bool markersChanged = values.markers != m_values.markers;
    const bool tagsChanged = values.tags != m_values.tags;
    m_values = values;
    if (markersChanged)
        rebuildRail();
    if (tagsChanged)
        rebuildTags();
    applyValues();
    // The scroll area does not hear of its content's new height by itself: the cached
    // heights of the content's layouts are dropped and the column asks again.
    QWidget *middle = m_middle->widget();
    // findChildren searches the whole tree, so the rail, task, tag and flow layouts are all
    // invalidated, not just the top one.
    for (QLayout *layout : middle->findChildren<QLayout *>())
        layout->invalidate();
    middle->layout()->invalidate();
    m_middle->updateGeometry();
}

void JournalSidebar::rebuildRail()
{
    // Deleting the rows also takes them out of m_railLayout, so the rebuilt rows follow "Now" in
    // marker order.
    qDeleteAll(m_markerRows);
    m_markerRows.clear();
    for (const JournalLogic::JournalNoteMarker &marker : m_values.markers) {
        SidebarRowButton *row = SidebarRowButton::railRow(marker.label, false, m_rail);
        row->setObjectName(QStringLiteral("sidebar.marker.") + marker.id);
        // The note index is captured by value, while the action is read at click time.
        connect(row, &QAbstractButton::clicked, this, [this, index = marker.noteIndex] {
            if (m_actions.onJumpToNote)
                m_actions.onJumpToNote(index);
        });
        m_railLayout->addWidget(row);
        m_markerRows.append(row);
    }
}

void JournalSidebar::rebuildTags()
{
    qDeleteAll(m_tagChips);
    m_tagChips.clear();
    for (const QString &tag : m_values.tags) {
        auto *chip = new ChipButton(tag, m_tagFlow);
        chip->setObjectName(QStringLiteral("sidebar.tag.") + tag);
        // The tag is compared with m_values.selectedTag when clicked, not when built, so the
        // toggle follows the latest values without a rebuild.
        connect(chip, &QAbstractButton::clicked, this, [this, tag] {
            if (!m_actions.onSelectTag)
                return;
            // The chosen chip again clears the tag filter.
            if (m_values.selectedTag == tag)
                m_actions.onSelectTag(std::nullopt);
            else
                m_actions.onSelectTag(tag);
        });
        m_tagFlow->layout()->addWidget(chip);
        // Children added to a parent that is already visible stay hidden until shown.
        chip->show();
        m_tagChips.append(chip);
    }
    // Asks the parent layouts to fetch the flow's new height.
    m_tagFlow->updateGeometry();
}

ChipButton *JournalSidebar::tagChip(const QString &tag) const
{
    // Returns the first chip whose text equals the tag, or null if none matches.
    for (ChipButton *chip : m_tagChips) {
        if (chip->text() == tag)
            return chip;
    }
    return nullptr;
}

int JournalSidebar::tagSectionTop() const
{
    return m_tagSection->layout()->contentsMargins().top();
}

void JournalSidebar::applyValues()
{
    const NarveloTheme &theme = m_values.theme;
    const ColorScheme scheme = theme.colorScheme();
    const QColor accent = theme.accent();
    const QColor label = systemColor(SemanticColor::label, theme);
    const QColor secondary = systemColor(SemanticColor::secondaryLabel, theme);
    const QColor tertiary = systemColor(SemanticColor::tertiaryLabel, theme);

    QPalette pal = palette();
    pal.setColor(QPalette::Window, systemColor(SemanticColor::windowBackground, theme));
    setPalette(pal);
    m_logo->setScheme(scheme);

    m_jumpTo->setColors(secondary, secondary);
    m_timeline->setColors(secondary, secondary);
    m_rail->lineColor = withAlpha(secondary, 0.18);
    m_rail->update();
    m_now->setColors(accent, label);
    for (SidebarRowButton *row : m_markerRows)
        row->setColors(withAlpha(secondary, 0.40), secondary);

    // The section stays up while tasks are selected even if the count falls to 0, so the selected
    // chip does not vanish. For example, count 0 and selected shows the section; count 0 and not
    // selected hides it.
    const bool showTasks = m_values.taskCount > 0 || m_values.isTasksSelected;
    m_taskSection->setVisible(showTasks);
    setTextColor(m_taskHeading, tertiary);
    // The text changes width, for example from "タスク (9)" to "タスク (10)", so the chip asks for a new
    // size.
    m_taskChip->setText(QStringLiteral("タスク (%1)").arg(m_values.taskCount));
    m_taskChip->updateGeometry();
    m_taskChip->setFill(withAlpha(accent, 0.14));
    m_taskChip->setForeground(accent);
    m_taskChip->setOutline(m_values.isTasksSelected ? accent : QColor());

    m_tagSection->setVisible(!m_values.tags.isEmpty());
    QMargins margins = m_tagSection->layout()->contentsMargins();
    // With the task section shown the tag section sits 12 px below it; without it, 18 px below the
    // rail.
    margins.setTop(showTasks ? kTagTopAfterTasks : kSectionTop);
    m_tagSection->layout()->setContentsMargins(margins);
    setTextColor(m_tagHeading, tertiary);
    for (ChipButton *chip : m_tagChips) {
        const bool selected = m_values.selectedTag == chip->text();
        chip->setFill(TagColor::background(chip->text(), scheme));
        chip->setForeground(label);
        chip->setOutline(selected ? accent : QColor());
        // With no tag filter every chip is opaque. With a filter, only the selected chip stays at
        // 1.0 and the others drop to 0.45.
        chip->setChipOpacity(!m_values.selectedTag || selected ? 1.0 : 0.45);
    }

    for (SymbolButton *button : {m_settings, m_darkMode, m_keyboard})
        button->setColor(secondary);
    // A dark theme shows the sun and a light one shows the moon.
    m_darkMode->setSymbol(theme.isDark() ? QStringLiteral("sun.max") : QStringLiteral("moon"));
}

void JournalSidebar::setShortcutHelpOpen(bool open)
{
    // Asking for the state already in place does nothing and emits nothing.
    if (open == m_helpOpen)
        return;
    m_helpOpen = open;
    if (open) {
        // The guard makes the callback do nothing once the sidebar is gone. When the popup is
        // closed by an outside click, m_helpOpen is still true, so the callback clears it and
        // emits.
        QPointer<JournalSidebar> self(this);
        auto *popup = new HelpPopup(
            m_values.theme.colorScheme(),
            [self] {
                if (self && self->m_helpOpen) {
                    self->m_helpOpen = false;
                    emit self->shortcutHelpOpenChanged(false);
                }
            },
            this);
        m_popup = popup;
        // The popup is sized to its content before placePopup measures it and before it is shown.
        popup->adjustSize();
        placePopup();
        popup->show();
    } else if (m_popup) {
        m_popup->hide();
    }
    emit shortcutHelpOpenChanged(open);
}

void JournalSidebar::placePopup()
{
    // Beside the keyboard button, on its trailing side, kept on the screen.
    const QSize size = m_popup->sizeHint();
    // Starts gap pixels to the right of the keyboard button, at its vertical middle, in global
    // coordinates.
    QPoint at = m_keyboard->mapToGlobal(QPoint(m_keyboard->width() + kPopupGap, m_keyboard->height() / 2));
    // Raises the popup so that it ends above the button. With a 300 px popup and a 20 px button at
    // global y 500, the start of 510 becomes 230; the popup then spans 230 to 530 and ends half a
    // button below the button's bottom.
    at.ry() -= size.height() - m_keyboard->height();
    if (const QScreen *screen = m_keyboard->screen()) {
        const QRect area = screen->availableGeometry();
        // Keeps the popup inside the screen's available area. The max keeps the upper bound no
        // lower than the lower one when the popup is wider or taller than the area, which pins it
        // to the left or top edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    }
    m_popup->move(at);
}
