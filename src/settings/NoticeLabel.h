#pragma once

#include "theme/SystemColors.h"

#include <QWidget>

class QLabel;

// A symbol and a wrapped message in one colour: the orange folder warning and the red
// error of the backup and mirror tabs. Hidden while its text is empty.
class NoticeLabel : public QWidget
{
    Q_OBJECT
public:
    NoticeLabel(const QString &symbol, SemanticColor color, QWidget *parent = nullptr);

    // Shows `text`, or hides when it is empty.
    void setMessage(const QString &text);
    QString message() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void recolor();

    QString m_symbol;
    SemanticColor m_color;
    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
};
