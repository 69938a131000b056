#pragma once

#include <QList>
#include <QScrollArea>

class AppSettings;
class SegmentedControl;
class ThemeCell;

// The first tab: the eight themes in a grid of two columns, a divider, and the editor width
// picker. A click writes "appearance.theme" or "editor.contentWidth" at once; the marks
// follow the stored values, whoever writes them. A stored value that names no theme marks
// tokyo, one that names no width marks none; neither is written back.
class ThemeTab : public QScrollArea
{
    Q_OBJECT
public:
    explicit ThemeTab(AppSettings &settings, QWidget *parent = nullptr);

    const QList<ThemeCell *> &cells() const { return m_cells; }
    SegmentedControl &widthPicker() const { return *m_width; }

private:
    void showStored();

    AppSettings &m_settings;
    QList<ThemeCell *> m_cells;
    SegmentedControl *m_width = nullptr;
};
