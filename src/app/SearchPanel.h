#pragma once

#include <QFrame>
#include <QPixmap>
#include <QRegion>

class QLabel;
class QLineEdit;
class QListView;
class QToolButton;
class SearchHitDelegate;
class SearchHitModel;
class ThemeService;
class TimelineController;

// The floating search panel over the top-right corner of the editor column: the query
// field, the hit counter, previous / next / close, and the list of hits with their dates
// and snippets. It is a view over the timeline's search state: it writes the query and
// the user's choices to the timeline and redraws from the timeline's state.
//
// The widget is larger than the panel it draws by the margins its shadow needs; `panelRect`
// is the panel itself.
class SearchPanel : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 420;
    static constexpr int kListMaxHeight = 300;
    static constexpr int kCornerRadius = 10;
    static constexpr int kShadowBlur = 14;
    static constexpr int kShadowOffsetY = 4;
    static constexpr QMargins kShadowMargins{kShadowBlur, kShadowBlur - kShadowOffsetY, kShadowBlur,
                                             kShadowBlur + kShadowOffsetY};

    SearchPanel(TimelineController &timeline, ThemeService &themes, QWidget *parent = nullptr);

    QRect panelRect() const { return rect().marginsRemoved(kShadowMargins); }
    // What the panel's paint covers opaquely: the panel inside its outline, less the
    // rounded corners.
    QRegion coveredRegion() const;

    QLineEdit *field() const { return m_field; }
    QLabel *counter() const { return m_counter; }
    QToolButton *previousButton() const { return m_previous; }
    QToolButton *nextButton() const { return m_next; }
    QToolButton *closeButton() const { return m_close; }
    QListView *list() const { return m_list; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void applyTheme();
    void focusField();
    // The shadow, fill and outline of a panel just tall enough that its middle row runs
    // straight (the corners and the shadow's offset above and below it), drawn once per
    // theme; a paint stretches that row.
    static constexpr int kBackdropHeight =
        kShadowMargins.top() + kShadowMargins.bottom() + 2 * (kCornerRadius + kShadowOffsetY) + 3;
    QPixmap backdrop() const;

    TimelineController &m_timeline;
    ThemeService &m_themes;
    QLabel *m_magnifier = nullptr;
    QLineEdit *m_field = nullptr;
    QLabel *m_counter = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QToolButton *m_close = nullptr;
    QFrame *m_divider = nullptr;
    QListView *m_list = nullptr;
    QWidget *m_listBottom = nullptr;
    SearchHitModel *m_model = nullptr;
    SearchHitDelegate *m_delegate = nullptr;
    mutable QPixmap m_backdrop;
    bool m_warmedUp = false;
};
