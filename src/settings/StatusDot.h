#pragma once

#include "theme/SystemColors.h"

#include <QWidget>

// A filled 7 × 7 circle in a semantic colour of the current scheme: the sync state's dot.
class StatusDot : public QWidget
{
    Q_OBJECT
public:
    explicit StatusDot(QWidget *parent = nullptr);

    void setRole(SemanticColor role);
    SemanticColor role() const { return m_role; }

    QSize sizeHint() const override { return {7, 7}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SemanticColor m_role = SemanticColor::secondaryLabel;
};
