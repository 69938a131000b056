#pragma once

#include "theme/SystemColors.h"

#include <QLabel>

// A symbol alone, in a semantic colour of the current scheme.
class SymbolLabel : public QLabel
{
    Q_OBJECT
public:
    SymbolLabel(const QString &symbol, int pixels, SemanticColor color, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void recolor();

    QString m_symbol;
    int m_pixels;
    SemanticColor m_color;
};
