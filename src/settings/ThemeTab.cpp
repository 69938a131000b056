/*
 * Builds the theme tab as a scroll area over one column: a two-column grid of ThemeCells, an inset
 * divider, and a captioned SegmentedControl for the editor width. Clicks only write AppSettings.
 * The marks are set by showStored, which runs at construction and whenever AppSettings reports a
 * change to either key, so the view also follows writes made elsewhere.
 */
#include "settings/ThemeTab.h"

#include "editor/EditorWidthMode.h"
#include "foundation/AppSettings.h"
#include "settings/SegmentedControl.h"
#include "settings/SettingsCaption.h"
#include "settings/SettingsDivider.h"
#include "settings/ThemeCell.h"
#include "theme/NarveloTheme.h"

#include <QFrame>
#include <QGridLayout>
#include <QVBoxLayout>

namespace {

QString widthTitle(EditorWidthMode mode)
{
    switch (mode.value()) {
    case EditorWidthMode::standard:
        return QStringLiteral("標準");
    case EditorWidthMode::wide:
        return QStringLiteral("広め");
    case EditorWidthMode::full:
        return QStringLiteral("最大");
    }
    return QString();
}

} // namespace

ThemeTab::ThemeTab(AppSettings &settings, QWidget *parent) : QScrollArea(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("settings.themeTab"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The content widget resizes with the viewport and the horizontal scroll bar stays off, so
    // only vertical scrolling remains.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto *content = new QWidget(this);
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *grid = new QGridLayout();
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    int index = 0;
    for (const NarveloTheme theme : NarveloTheme::allCases()) {
        auto *cell = new ThemeCell(theme, content);
        connect(cell, &ThemeCell::clicked, this,
                [this, theme] { m_settings.setValue(NarveloTheme::kSettingKey, theme.rawValue()); });
        // Cells go two per row: the sixth theme, at index 5, lands in row 2, column 1.
        grid->addWidget(cell, index / 2, index % 2);
        m_cells << cell;
        ++index;
    }
    // Equal stretch keeps both columns the same width.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    auto *dividerRow = new QHBoxLayout();
    dividerRow->setContentsMargins(14, 0, 14, 0);
    auto *divider = new SettingsDivider(content);
    divider->setObjectName(QStringLiteral("theme.divider"));
    dividerRow->addWidget(divider);
    column->addLayout(dividerRow);

    auto *widthBlock = new QVBoxLayout();
    widthBlock->setContentsMargins(14, 14, 14, 14);
    widthBlock->setSpacing(8);
    widthBlock->addWidget(new SettingsCaption(QStringLiteral("エディタの横幅"), content));
    QList<SegmentedControl::Segment> segments;
    for (const EditorWidthMode mode : EditorWidthMode::allCases())
        segments.append({widthTitle(mode), mode.toRaw()});
    m_width = new SegmentedControl(segments, content);
    m_width->setObjectName(QStringLiteral("theme.width"));
    m_width->setAccessibleName(QStringLiteral("エディタの横幅"));
    connect(m_width, &SegmentedControl::activated, this,
            [this](const QString &value) { m_settings.setValue(EditorWidthMode::kSettingKey, value); });
    widthBlock->addWidget(m_width, 0, Qt::AlignLeft);
    column->addLayout(widthBlock);
    // The stretch keeps the blocks at the top when the viewport is taller than the content.
    column->addStretch(1);

    setWidget(content);
    // With neither the content nor the viewport filled, the window's themed background shows
    // through.
    viewport()->setAutoFillBackground(false);

    connect(&m_settings, &AppSettings::changed, this, [this](const QString &key) {
        if (key == NarveloTheme::kSettingKey || key == EditorWidthMode::kSettingKey)
            showStored();
    });
    showStored();
}

void ThemeTab::showStored()
{
    const NarveloTheme selected = NarveloTheme::current(m_settings);
    for (ThemeCell *cell : m_cells)
        cell->setSelected(cell->theme() == selected);
    // An absent key falls back to the default mode's raw value.
    m_width->setCurrentValue(m_settings.string(EditorWidthMode::kSettingKey, EditorWidthMode().toRaw()));
}
