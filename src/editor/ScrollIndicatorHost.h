#pragma once

#include "editor/ScrollIndicator.h"
#include "theme/NarveloTheme.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAbstractScrollArea;
class QWidget;

// Keeps one scroll indicator over the editor column: the indicator fills the column and
// stays above the text view. When the editor is rebuilt with a new scroll area the host
// replaces the indicator; a theme change recolours the indicator in place.
class ScrollIndicatorHost : public QObject
{
    Q_OBJECT
public:
    using TimerFactory = std::function<std::unique_ptr<OneShotTimer>()>;

    explicit ScrollIndicatorHost(QWidget *column, TimerFactory makeTimer = {});
    ~ScrollIndicatorHost() override;

    // Tracks `scrollArea` (null removes the indicator). The same area again changes nothing.
    void setScrollArea(QAbstractScrollArea *scrollArea);
    void setTheme(const NarveloTheme &theme);

    ScrollIndicator *indicator() const { return m_indicator; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_column;
    TimerFactory m_makeTimer;
    NarveloTheme m_theme;
    QPointer<ScrollIndicator> m_indicator;
};
