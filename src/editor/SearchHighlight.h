#pragma once

#include "editor/NotePaintPlan.h"
#include "markdown/MdDoc.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>

class QPainter;
class QTextDocument;
class QTextEdit;

// The search hits' backgrounds in a text view: painted behind the glyphs from a sorted list
// of ranges, only for the hits in the visible part of the document. It never touches the
// document, its undo stack or the note's Markdown; nothing is laid out beyond what the view
// shows. The ranges follow edits: a hit that an edit touches is dropped, later hits move.
//
// The ranges are asked of a source for the stretch of text a paint needs (with a margin
// around it), so that a query with a great many hits keeps only those near the view. An edit ends the source: the ranges asked for so far follow the
// edit, and the next search brings a new source.
//
// Attached to a view it paints on the view's viewport just before the view paints its text.
class SearchHighlight : public QObject
{
    Q_OBJECT
public:
    // The fill of every hit but the active one.
    static QColor hitColor() { return QColor(255, 204, 0, qRound(0.45 * 255)); }
    // The active hit's fill for an accent colour.
    static QColor activeColor(const QColor &accent);

    explicit SearchHighlight(QObject *parent = nullptr);
    ~SearchHighlight() override;

    // Paints on `view`'s viewport from now on and follows its document; null detaches.
    void attach(QTextEdit *view);
    QTextEdit *view() const { return m_view; }

    // The hits starting in [from, to) of the document, ascending and not overlapping; `first`
    // receives the number of the first of them among all hits.
    using Source = std::function<QList<TextRange>(qsizetype from, qsizetype to, qsizetype *first)>;

    // Shows the hits of `source`, `count` of them, with hit `activeIndex` (or none, -1),
    // whose range is `active`, in the active colour.
    void setHits(Source source, qsizetype count, int activeIndex, TextRange active, const QColor &accent);
    void setAccent(const QColor &accent);
    void clear();

    // Every hit shown (asked of the source, when there is one, now).
    QList<TextRange> ranges() const;
    int activeIndex() const;
    bool isEmpty() const { return !m_source && m_ranges.isEmpty(); }
    // How many ranges are kept now (with a source, those asked for near the view).
    qsizetype keptRanges() const { return m_ranges.size(); }

    // One painted rectangle: viewport coordinates, its colour and the hit it belongs to.
    struct Primitive
    {
        QRectF rect;
        QColor color;
        int hit = -1;
    };
    // What a paint of the viewport now draws: the visible hits' line pieces.
    QList<Primitive> visiblePrimitives() const;
    // The pieces inside `area` (viewport coordinates) of the paragraphs it crosses.
    QList<Primitive> primitivesIn(const QRectF &area) const;
    // Paints the pieces inside the painter's clip (the whole viewport without one).
    void paint(QPainter &painter) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(QTextDocument *document);
    void contentsChanged(int position, int removed, int added);
    void repaint();
    // Repaints where the hits are painted now: called before and after a change of the
    // hits, it repaints what they covered and what they cover, not the whole view.
    void repaintHits();
    // Asks the source for the hits of [from, to) and a margin around it, unless the ranges
    // kept already cover it.
    void cover(qsizetype from, qsizetype to) const;

    QPointer<QTextEdit> m_view;
    QPointer<QTextDocument> m_document;
    QMetaObject::Connection m_changeConnection;
    Source m_source;
    qsizetype m_count = 0;
    // The ranges kept: those of [m_from, m_to), the first of them hit number m_first; once an
    // edit ended the source, the ones it left, moved with the edit.
    mutable QList<TextRange> m_ranges;
    mutable qsizetype m_from = 0;
    mutable qsizetype m_to = 0;
    mutable qsizetype m_first = 0;
    // The active hit: its number and where it lies (start -1: none).
    int m_active = -1;
    TextRange m_activeRange{-1, 0};
    // Where the last paint found the first paragraph on screen.
    mutable NotePaintPlan::BlockHint m_visibleHint;
    QColor m_accent;
};
