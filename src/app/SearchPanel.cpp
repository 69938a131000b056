/*
 * Builds the floating search panel: a query row with magnifier, field, counter and navigation
 * buttons, then a divider and a hit list fed by SearchHitModel and drawn by SearchHitDelegate.
 * User input goes to TimelineController, and its searchChanged signal returns to refresh. refresh
 * brings the field, counter, list size and visibility in line with the timeline. applyTheme
 * recolours every part and drops the cached backdrop. paintEvent draws that backdrop, a rounded
 * panel with a hand-drawn shadow, rendered at a fixed height and stretched to the panel's height.
 */
#include "app/SearchPanel.h"

#include "app/SearchHitDelegate.h"
#include "app/SearchHitModel.h"
#include "app/SearchHitText.h"
#include "app/TimelineController.h"
#include "theme/SymbolIcon.h"
#include "theme/SystemColors.h"
#include "theme/ThemeService.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRowMarginX = 10;
constexpr int kRowMarginY = 8;
constexpr int kRowSpacing = 6;
constexpr int kMagnifierSize = 12;
constexpr int kFieldPixelSize = 13;
constexpr int kCounterPixelSize = 11;
constexpr int kNavButtonSize = 20;
constexpr int kNavSymbolSize = 11;

QFont pixelFont(const QFont &base, int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QToolButton *navButton(const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFixedSize(kNavButtonSize, kNavButtonSize);
    button->setIconSize(QSize(kNavSymbolSize, kNavSymbolSize));
    // The query field keeps the keyboard while the buttons are clicked.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    return button;
}

} // namespace

SearchPanel::SearchPanel(TimelineController &timeline, ThemeService &themes, QWidget *parent)
    : QFrame(parent), m_timeline(timeline), m_themes(themes)
{
    setObjectName(QStringLiteral("search.panel"));
    // The widget is wider than the visible panel by the shadow margins, which the outer layout
    // leaves empty for the backdrop's shadow.
    setFixedWidth(kPanelWidth + kShadowMargins.left() + kShadowMargins.right());

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(kShadowMargins);
    outer->setSpacing(0);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(kRowMarginX, kRowMarginY, kRowMarginX, kRowMarginY);
    row->setSpacing(kRowSpacing);

    m_magnifier = new QLabel(this);
    m_magnifier->setFixedSize(kMagnifierSize, kMagnifierSize);
    row->addWidget(m_magnifier);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("search.field"));
    m_field->setFrame(false);
    m_field->setPlaceholderText(QStringLiteral("検索"));
    m_field->setFont(pixelFont(font(), kFieldPixelSize));
    m_field->installEventFilter(this);
    row->addWidget(m_field, 1);

    m_counter = new QLabel(this);
    m_counter->setObjectName(QStringLiteral("search.counter"));
    m_counter->setFont(pixelFont(font(), kCounterPixelSize));
    row->addWidget(m_counter);

    m_previous = navButton(QStringLiteral("search.previous"), this);
    m_previous->setToolTip(QStringLiteral("前の結果"));
    m_next = navButton(QStringLiteral("search.next"), this);
    m_next->setToolTip(QStringLiteral("次の結果"));
    m_close = navButton(QStringLiteral("search.close"), this);
    m_close->setToolTip(QStringLiteral("閉じる"));
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_close);
    outer->addLayout(row);

    m_divider = new QFrame(this);
    m_divider->setFixedHeight(1);
    m_divider->setAutoFillBackground(true);
    outer->addWidget(m_divider);

    m_model = new SearchHitModel(this);
    // The lambda captures this; the model is a child of the panel, so it is destroyed with it.
    m_model->setRowSource([this](int index) { return m_timeline.searchHit(index); });
    m_delegate = new SearchHitDelegate(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("search.list"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    // Every row is as high as the first, so only the rows in sight are ever asked for.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setMouseTracking(false);
    // The rows lie on the panel's own fill.
    QPalette listPalette = m_list->palette();
    listPalette.setColor(QPalette::Base, Qt::transparent);
    m_list->setPalette(listPalette);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setFixedWidth(kPanelWidth);
    outer->addWidget(m_list);
    // Room below the last row, so an active row's wash stays clear of the rounded corners.
    m_listBottom = new QWidget(this);
    m_listBottom->setFixedHeight(kCornerRadius / 2);
    outer->addWidget(m_listBottom);

    // Every edit of the query goes straight to the timeline. refresh blocks this signal while
    // writing the timeline's text back, so no loop forms.
    connect(m_field, &QLineEdit::textChanged, &m_timeline, &TimelineController::setSearchText);
    connect(m_previous, &QToolButton::clicked, &m_timeline, [this] { m_timeline.advanceSearch(-1); });
    connect(m_next, &QToolButton::clicked, &m_timeline, [this] { m_timeline.advanceSearch(1); });
    connect(m_close, &QToolButton::clicked, &m_timeline, &TimelineController::closeSearch);
    // The row number is the hit index, since the model offers hits in order from the first.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        m_timeline.chooseSearchHit(index.row());
    });
    connect(&m_timeline, &TimelineController::searchChanged, this, &SearchPanel::refresh);
    connect(&m_timeline, &TimelineController::searchFocusRequested, this, &SearchPanel::focusField);
    connect(&m_themes, &ThemeService::themeChanged, this, &SearchPanel::applyTheme);

    // The theme comes first, so the delegate has its colours before the first rows are measured.
    applyTheme();
    refresh();
}

void SearchPanel::refresh()
{
    if (m_field->text() != m_timeline.searchText()) {
        // The timeline cleared the query (closing): the field follows without a search.
        const QSignalBlocker block(m_field);
        m_field->setText(m_timeline.searchText());
    }
    const int count = m_timeline.searchCount();
    const int active = m_timeline.searchActiveIndex();
    m_counter->setText(SearchHitText::counter(active, count));
    m_previous->setEnabled(count > 0);
    m_next->setEnabled(count > 0);

    // Other hits: the list goes back to its top first. Kept scrolled far down, the shorter
    // list's first layout would pin it to its end, which reads as scrolling there and asks
    // for more rows.
    if (count != m_model->hitCount())
        m_list->scrollToTop();
    // setHits comes before rowCount, which reads the offered rows it sets.
    m_model->setHits(count, m_timeline.searchRevision(), active);
    const int rows = m_model->rowCount();
    m_divider->setVisible(rows > 0);
    m_list->setVisible(rows > 0);
    m_listBottom->setVisible(rows > 0);
    if (rows > 0) {
        // With uniform item sizes, row 0 stands for every row: 20 rows of 29 px give 580, capped
        // at kListMaxHeight.
        const int rowHeight = m_list->sizeHintForRow(0);
        m_list->setFixedHeight(std::min(kListMaxHeight, rows * rowHeight));
        // Clamped so an active index of -1, or one past the end, still names a real row; count is
        // above 0 here because rows is.
        const int activeRow = std::clamp(active, 0, count - 1);
        // The active hit may lie beyond the offered rows, so the rows are extended first;
        // otherwise index(activeRow) would be invalid.
        m_model->showRow(activeRow);
        m_list->scrollTo(m_model->index(activeRow), QAbstractItemView::EnsureVisible);
    }
    // The height follows the layout, so hiding the list parts shrinks the panel to the query row
    // alone.
    setFixedHeight(layout()->sizeHint().height());
    setVisible(m_timeline.searchOpen());
}

void SearchPanel::focusField()
{
    if (!m_timeline.searchOpen())
        return;
    if (!m_warmedUp) {
        // Once the panel is on screen, before the first character can be typed.
        m_warmedUp = true;
        // Queued, so the warm-up runs on a later event-loop pass, after the show() below, and does
        // not delay this call.
        QMetaObject::invokeMethod(
            this, [this] { SearchHitDelegate::warmUp(m_list->font()); }, Qt::QueuedConnection);
    }
    show();
    m_field->setFocus(Qt::ShortcutFocusReason);
    // Selecting the existing query lets the next keystroke replace it.
    m_field->selectAll();
}

bool SearchPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Escape:
            m_timeline.closeSearch();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Shift with Return steps back; Return alone steps forward.
            m_timeline.advanceSearch(key->modifiers() & Qt::ShiftModifier ? -1 : 1);
            return true;
        default:
            break;
        }
    }
    // Escape closes the panel even where a window shortcut would take it first.
    if (watched == m_field && event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Accepting ShortcutOverride delivers the key to the field as a KeyPress instead of firing
        // a shortcut; Return and Enter are claimed alongside Escape.
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            event->accept();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void SearchPanel::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // A font change reapplies the theme, which repaints the list and drops the cached backdrop.
    if (event->type() == QEvent::FontChange)
        applyTheme();
}

void SearchPanel::applyTheme()
{
    const NarveloTheme theme = m_themes.theme();
    const ColorScheme scheme = theme.colorScheme();
    const QColor label = SystemColors::color(SemanticColor::label, scheme);
    const QColor secondary = SystemColors::color(SemanticColor::secondaryLabel, scheme);
    const QColor tertiary = SystemColors::color(SemanticColor::tertiaryLabel, scheme);
    // Icons are rendered at the panel's device pixel ratio so they stay sharp on dense screens.
    const qreal dpr = devicePixelRatioF();

    QPalette fieldPalette = m_field->palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    fieldPalette.setColor(QPalette::Text, label);
    fieldPalette.setColor(QPalette::PlaceholderText, tertiary);
    m_field->setPalette(fieldPalette);

    QPalette counterPalette = m_counter->palette();
    counterPalette.setColor(QPalette::WindowText, secondary);
    m_counter->setPalette(counterPalette);

    QPalette dividerPalette = m_divider->palette();
    dividerPalette.setColor(QPalette::Window, SystemColors::color(SemanticColor::separator, scheme));
    m_divider->setPalette(dividerPalette);

    m_magnifier->setPixmap(SymbolIcon::pixmap(QStringLiteral("magnifyingglass"), kMagnifierSize, secondary, dpr));
    const QColor accent = theme.accent();
    m_previous->setIcon(SymbolIcon::icon(QStringLiteral("chevron.up"), kNavSymbolSize, accent, tertiary, dpr));
    m_next->setIcon(SymbolIcon::icon(QStringLiteral("chevron.down"), kNavSymbolSize, accent, tertiary, dpr));
    m_close->setIcon(SymbolIcon::icon(QStringLiteral("xmark"), kNavSymbolSize, accent, tertiary, dpr));

    m_delegate->setTheme(theme);
    m_list->viewport()->update();
    // A null pixmap makes backdrop() render again with the new colours on the next paint.
    m_backdrop = QPixmap();
    update();
}

QRegion SearchPanel::coveredRegion() const
{
    // One pixel in from the outline, whose stroke is blended; the corners' arcs lie inside
    // the radius.
    const QRect inner = panelRect().adjusted(1, 1, -1, -1);
    // Two overlapping rectangles, one trimmed top and bottom by the radius and one trimmed left
    // and right, form a cross that leaves out the four rounded corners.
    return QRegion(inner.adjusted(0, kCornerRadius, 0, -kCornerRadius)) + QRegion(inner.adjusted(kCornerRadius, 0, -kCornerRadius, 0));
}

void SearchPanel::paintEvent(QPaintEvent *)
{
    // The backdrop of a short panel in three slices: its top and bottom as they are, and
    // the row between them, where every edge runs straight down, stretched over the rest.
    const QPixmap source = backdrop();
    const qreal dpr = source.devicePixelRatio();
    // The top slice is the first middle rows, one row at middle is stretched over the panel's
    // middle, and the last bottom rows follow. A backdrop of 101 rows gives middle 50, one
    // stretched row, and bottom 50.
    const int middle = kBackdropHeight / 2;
    const int bottom = kBackdropHeight - middle - 1;
    const qreal w = width();
    QPainter painter(this);
    auto slice = [&](qreal y, qreal h, int from, int rows) {
        // Source rectangles are in device pixels, so each is multiplied by the pixmap's ratio.
        painter.drawPixmap(QRectF(0, y, w, h), source, QRectF(0, from * dpr, w * dpr, rows * dpr));
    };
    slice(0, middle, 0, middle);
    // Clamped at 0, so a panel shorter than the two end slices draws no middle.
    slice(middle, std::max(0, height() - middle - bottom), middle, 1);
    slice(height() - bottom, bottom, middle + 1, bottom);
}

QPixmap SearchPanel::backdrop() const
{
    const qreal dpr = devicePixelRatioF();
    // The cache is reused only while the device ratio matches; moving to a screen with another
    // ratio renders it again.
    if (!m_backdrop.isNull() && m_backdrop.devicePixelRatio() == dpr)
        return m_backdrop;
    QPixmap pixmap(QSize(width(), kBackdropHeight) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);

    const NarveloTheme theme = m_themes.theme();
    const ColorScheme scheme = theme.colorScheme();
    const QRectF panel = QRectF(QRect(0, 0, width(), kBackdropHeight).marginsRemoved(kShadowMargins));

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    // The shadow: thin rings that fade out over the blur distance, black at 0.22 at the
    // panel's edge, offset downwards.
    const QRectF shadow = panel.translated(0, kShadowOffsetY);
    painter.setPen(Qt::NoPen);
    constexpr qreal kEdgeOpacity = 0.22;
    // Every ring covers the panel's footprint, so kShadowBlur rings stack there to 1 − (1 −
    // ringOpacity)^blur = 0.22. With a blur of 10, each ring is about 0.0245.
    const qreal ringOpacity = 1.0 - std::pow(1.0 - kEdgeOpacity, 1.0 / kShadowBlur);
    // Drawn largest first, each ring one pixel wider than the next with a matching corner radius,
    // so the shadow thins outwards.
    for (int ring = kShadowBlur; ring >= 1; --ring) {
        QPainterPath path;
        const qreal grow = ring;
        path.addRoundedRect(shadow.adjusted(-grow, -grow, grow, grow), kCornerRadius + grow, kCornerRadius + grow);
        painter.setBrush(QColor(0, 0, 0, int(255 * ringOpacity)));
        painter.drawPath(path);
    }

    QPainterPath outline;
    outline.addRoundedRect(panel, kCornerRadius, kCornerRadius);
    // The fill covers the shadow inside the outline, so only the shadow beyond the panel's edge,
    // heavier below, shows.
    painter.fillPath(outline, SystemColors::color(SemanticColor::windowBackground, scheme));
    QColor stroke = SystemColors::color(SemanticColor::separator, scheme);
    stroke.setAlphaF(0.6f);
    // A half-pixel stroke at 0.6 alpha draws the edge; coveredRegion stays one pixel inside this
    // blended line.
    painter.setPen(QPen(stroke, 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.end();
    m_backdrop = pixmap;
    return m_backdrop;
}
