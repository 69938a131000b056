/*
 * Builds the settings tab where the user picks and orders the formatting toolbar's items, and
 * keeps its rows in step with the stored setting. Each row's switch and arrows, and the reset
 * button, compute a new stored text through ToolbarItemsLogic and write it with store().
 * showStored() then reads the setting back and refreshes and reorders the same row widgets. A
 * change written elsewhere reaches showStored() through AppSettings::changed, so the rows show
 * what is stored, not what was clicked.
 */
#include "settings/ToolbarTab.h"

#include "editor/InlineToolbarItem.h"
#include "foundation/AppSettings.h"
#include "settings/SettingsCaption.h"
#include "settings/SettingsDivider.h"
#include "settings/TitledSymbolButton.h"
#include "settings/ToolbarItemRow.h"
#include "settings/ToolbarItemsLogic.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

ToolbarTab::ToolbarTab(AppSettings &settings, QWidget *parent) : QWidget(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("settings.toolbarTab"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *caption = new SettingsCaption(QStringLiteral("整形ツールバーに表示する項目と順序"), this);
    caption->setContentsMargins(14, 12, 14, 8);
    column->addWidget(caption);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *listHolder = new QWidget(scroll);
    m_list = new QVBoxLayout(listHolder);
    m_list->setContentsMargins(14, 0, 14, 0);
    m_list->setSpacing(4);
    // m_rows is filled in allCases() order, and showStored() indexes it by item.value(), so that
    // value must equal the item's position in allCases().
    for (const InlineToolbarItem item : InlineToolbarItem::allCases()) {
        auto *row = new ToolbarItemRow(item, listHolder);
        connect(row, &ToolbarItemRow::toggled, this,
                [this, item](bool on) { store(ToolbarItemsLogic::setEnabled(stored(), on, item)); });
        connect(row, &ToolbarItemRow::moveRequested, this, [this, item](int offset) {
            // move() gives nothing for a disabled item or for a step past either end of the
            // enabled list; then nothing is stored and the rows stay as they are.
            if (const auto moved = ToolbarItemsLogic::move(stored(), item, offset))
                store(*moved);
        });
        m_rows << row;
        m_list->addWidget(row);
    }
    // The stretch is the layout's last item. showStored() moves rows only within the first
    // positions, so the stretch stays below them, and rows() skips it because it has no widget.
    m_list->addStretch(1);
    scroll->setWidget(listHolder);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    column->addWidget(new SettingsDivider(this));
    auto *footer = new QHBoxLayout();
    footer->setContentsMargins(10, 10, 10, 10);
    footer->addStretch(1);
    m_reset = new TitledSymbolButton(QStringLiteral("初期設定に戻す"), QStringLiteral("arrow.counterclockwise"), this);
    m_reset->setObjectName(QStringLiteral("toolbar.reset"));
    connect(m_reset, &QPushButton::clicked, this, [this] { store(ToolbarItemsLogic::reset()); });
    footer->addWidget(m_reset);
    column->addLayout(footer);

    connect(&m_settings, &AppSettings::changed, this, [this](const QString &key) {
        if (key == InlineToolbarItem::kSettingKey)
            showStored();
    });
    showStored();
}

QList<ToolbarItemRow *> ToolbarTab::rows() const
{
    QList<ToolbarItemRow *> out;
    for (int i = 0; i < m_list->count(); ++i) {
        if (auto *row = qobject_cast<ToolbarItemRow *>(m_list->itemAt(i)->widget()))
            out << row;
    }
    return out;
}

QString ToolbarTab::stored() const
{
    // A missing setting reads as the default encoding, so the rows show that list until something
    // is stored.
    return m_settings.string(InlineToolbarItem::kSettingKey, InlineToolbarItem::defaultEncoding());
}

void ToolbarTab::store(const QString &value)
{
    m_settings.setValue(InlineToolbarItem::kSettingKey, value);
    // Storing an equal text announces nothing, and a switch flips itself when clicked.
    showStored();
}

void ToolbarTab::showStored()
{
    const QList<ToolbarItemsLogic::Row> rows = ToolbarItemsLogic::rows(stored());
    // The rows stay the same widgets (one may be sending the click being handled); only
    // their order and state change.
    for (int position = 0; position < rows.size(); ++position) {
        // The layout is shuffled in place: moving one row to its position shifts the others down,
        // and the later positions of this loop put them right.
        ToolbarItemRow *row = m_rows[rows[position].item.value()];
        row->showRow(rows[position]);
        if (m_list->indexOf(row) != position) {
            m_list->removeWidget(row);
            m_list->insertWidget(position, row);
        }
    }
}
