#pragma once

#include <QLabel>

// One line of text shortened in the middle to the width it is given, with the whole text
// as its tooltip, in the secondary label colour: for folder paths, whose beginning and end
// both matter.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return m_full; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();
    void recolor();

    QString m_full;
};
