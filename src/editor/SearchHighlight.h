#pragma once

#include "editor/NotePaintPlan.h"
#include "markdown/MdDoc.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>

class QPainter;
class QTextDocument;
class QTextEdit;

// The search hits' backgrounds in a text view: painted behind the glyphs from a sorted list
// of ranges, only for the hits in the visible part of the document. It never touches the
// document, its undo stack or the note's Markdown; nothing is laid out beyond what the view
// shows. The ranges follow edits: a hit that an edit touches is dropped, later hits move.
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

    // Shows `ranges` (ascending, not overlapping) with the one at `activeIndex` (or none,
    // -1) in the active colour.
    void setHits(QList<TextRange> ranges, int activeIndex, const QColor &accent);
    void clear();

    const QList<TextRange> &ranges() const { return m_ranges; }
    int activeIndex() const { return m_active; }
    bool isEmpty() const { return m_ranges.isEmpty(); }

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

    QPointer<QTextEdit> m_view;
    QPointer<QTextDocument> m_document;
    QMetaObject::Connection m_changeConnection;
    QList<TextRange> m_ranges;
    int m_active = -1;
    // Where the last paint found the first paragraph on screen.
    mutable NotePaintPlan::BlockHint m_visibleHint;
    QColor m_accent;
};
