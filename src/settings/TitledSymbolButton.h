#pragma once

#include <QPushButton>

// A small push button with a symbol before its title, the symbol kept in the label colour
// of the current scheme.
class TitledSymbolButton : public QPushButton
{
    Q_OBJECT
public:
    // An empty `symbol` gives a plain small button.
    TitledSymbolButton(const QString &title, const QString &symbol, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void recolor();

    QString m_symbol;
};
