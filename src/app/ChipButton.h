#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

// A capsule button: an optional symbol and a short text on a filled capsule, with an
// optional outline (the selected look) and an opacity of its own (dimmed chips of a
// filter that is not theirs). Text 11 px medium, padding 8 × 3, symbol and text 5 apart.
class ChipButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(qreal chipOpacity READ chipOpacity WRITE setChipOpacity)
public:
    static constexpr int kPaddingX = 8;
    static constexpr int kPaddingY = 3;
    static constexpr int kSpacing = 5;
    static constexpr qreal kOutlineWidth = 1.5;

    explicit ChipButton(const QString &text, QWidget *parent = nullptr);

    // The symbol drawn before the text (SymbolIcon names); empty for none.
    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }
    void setFill(const QColor &fill);
    QColor fill() const { return m_fill; }
    void setForeground(const QColor &color);
    QColor foreground() const { return m_foreground; }
    // An invalid colour draws no outline.
    void setOutline(const QColor &color);
    QColor outline() const { return m_outline; }
    bool hasOutline() const { return m_outline.isValid(); }
    void setChipOpacity(qreal opacity);
    qreal chipOpacity() const { return m_opacity; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int symbolSize() const;

    QString m_symbol;
    QColor m_fill;
    QColor m_foreground;
    QColor m_outline;
    qreal m_opacity = 1.0;
};
