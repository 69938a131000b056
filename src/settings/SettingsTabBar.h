#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>

// The row of tabs at the top of the settings window: each a symbol over its title, the
// current one on a rounded fill with its symbol in the accent. Exactly one is current.
class SettingsTabBar : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsTabBar(QWidget *parent = nullptr);

    void addTab(const QString &title, const QString &symbol);
    int count() const { return int(m_buttons.size()); }
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    QString tabTitle(int index) const;
    QAbstractButton *tabButton(int index) const { return m_buttons.value(index); }

signals:
    void currentChanged(int index);

private:
    QList<QAbstractButton *> m_buttons;
    int m_current = -1;
};

// One tab of the bar.
class SettingsTabButton : public QAbstractButton
{
    Q_OBJECT
public:
    SettingsTabButton(const QString &title, const QString &symbol, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
};
