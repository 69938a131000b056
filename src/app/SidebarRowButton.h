#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

// A flat row of the sidebar: a leading mark and a text, the whole row being the hit area.
// Two kinds: a symbol row ("Jump to", "Timeline": a symbol 16 wide, 10 apart from a 13 px
// text) and a rail row (an 8 × 8 dot, 12 apart from a 12 px text, 6 above and below, the
// text semibold when bold). Texts are shown as given.
class SidebarRowButton : public QAbstractButton
{
    Q_OBJECT
public:
    static SidebarRowButton *symbolRow(const QString &symbol, const QString &text, QWidget *parent = nullptr);
    static SidebarRowButton *railRow(const QString &text, bool bold, QWidget *parent = nullptr);

    bool isRailRow() const { return m_symbol.isEmpty(); }
    QString symbol() const { return m_symbol; }
    bool isBold() const { return m_bold; }
    // The dot's or the symbol's colour, and the text's.
    void setColors(const QColor &lead, const QColor &text);
    QColor leadColor() const { return m_lead; }
    QColor textColor() const { return m_text; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SidebarRowButton(const QString &symbol, const QString &text, bool bold, QWidget *parent);
    int leadWidth() const;
    int spacing() const;
    int verticalPadding() const;

    QString m_symbol;
    bool m_bold = false;
    QColor m_lead;
    QColor m_text;
};
