#pragma once

#include <QAbstractButton>

// An on/off switch: a rounded track with a round knob, the accent when on. Checkable;
// a click flips it and emits clicked(bool) with the new state. Two sizes: small (the
// switches of the tabs' first cards) and mini (the toolbar rows).
class SwitchToggle : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Size { small, mini };

    explicit SwitchToggle(Size size = Size::small, QWidget *parent = nullptr);

    // Shows `on` without emitting anything (for following a stored value).
    void showState(bool on);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Size m_size;
};
