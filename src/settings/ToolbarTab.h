#pragma once

#include <QWidget>

class AppSettings;
class QPushButton;
class QVBoxLayout;
class ToolbarItemRow;

// The second tab: which items the formatting toolbar shows and in which order. One row per
// item (enabled ones first, in their order), each with a switch and ↑/↓, and a button that
// restores the default. Every control writes "editor.inlineToolbarItems" at once; the rows
// follow the stored value, whoever writes it.
class ToolbarTab : public QWidget
{
    Q_OBJECT
public:
    explicit ToolbarTab(AppSettings &settings, QWidget *parent = nullptr);

    // The rows in the order shown.
    QList<ToolbarItemRow *> rows() const;
    QPushButton &resetButton() const { return *m_reset; }

private:
    QString stored() const;
    void store(const QString &value);
    void showStored();

    AppSettings &m_settings;
    QList<ToolbarItemRow *> m_rows; // by item, in declaration order
    QVBoxLayout *m_list = nullptr;
    QPushButton *m_reset = nullptr;
};
