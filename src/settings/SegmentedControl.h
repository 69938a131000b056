#pragma once

#include <QStringList>
#include <QWidget>

// A row of joined segments of which at most one is selected. Selection is set from
// outside, so a stored value that names no segment shows none selected. Clicking a
// segment emits activated() with its value; the owner stores it and selects it back.
class SegmentedControl : public QWidget
{
    Q_OBJECT
public:
    struct Segment
    {
        QString title;
        QString value;
    };

    explicit SegmentedControl(QList<Segment> segments, QWidget *parent = nullptr);

    // Selects the segment of `value`, or none when no segment has it.
    void setCurrentValue(const QString &value);
    // The selected segment's index; -1 when none.
    int currentIndex() const { return m_current; }
    int count() const { return int(m_segments.size()); }
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;

signals:
    void activated(const QString &value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int segmentWidth() const;

    QList<Segment> m_segments;
    int m_current = -1;
};
