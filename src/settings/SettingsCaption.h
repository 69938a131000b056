#pragma once

#include <QLabel>

// The small explanatory text of every settings tab: 11 pixels, regular, in the secondary
// label colour of the current scheme, wrapping. Shown as given, never translated.
class SettingsCaption : public QLabel
{
    Q_OBJECT
public:
    explicit SettingsCaption(const QString &text, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void recolor();
};
