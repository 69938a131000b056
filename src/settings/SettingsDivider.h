#pragma once

#include <QWidget>

// A horizontal hairline in the separator colour of the current scheme.
class SettingsDivider : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
