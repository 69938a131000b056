#pragma once

#include "cards/CardRenderContext.h"
#include "foundation/Clock.h"
#include "theme/NarveloTheme.h"

#include <QObject>
#include <QTextObjectInterface>

class QTextDocument;

// The one render handler of a document's cards, registered on its layout for the card
// object type. It sizes a card by the common rule for the width of the card's line and
// draws it pixel-aligned from the card's cached bitmap at the painter's pixel ratio. An
// object of the card type that holds no card gets 200 × 80 and draws nothing.
class CardObjectHandler : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit CardObjectHandler(NarveloTheme theme, const Clock &clock = Clock::system(), QObject *parent = nullptr);

    // Creates a handler owned by `document` and registers it on the document's layout
    // (creating the layout when there is none yet).
    static CardObjectHandler *install(QTextDocument &document, NarveloTheme theme,
                                      const Clock &clock = Clock::system());

    // The theme cards are drawn for; a change shows on each card's next draw.
    NarveloTheme theme() const { return m_theme; }
    void setTheme(NarveloTheme theme) { m_theme = theme; }

    // Theme, its appearance and today's local day, as of now.
    CardRenderContext context() const;

    // The width of the line the character at `position` stands in: the text area's width
    // less the block's side margins and its first-line indent; 0 when the document does
    // not wrap.
    static qreal lineWidth(const QTextDocument &document, int position);
    // The width of the text area: the text width less the root frame's side margins,
    // border and padding; 0 when the document does not wrap.
    static qreal containerWidth(const QTextDocument &document);

    // The pixel ratio of what `painter` draws on; 2.0 when that is unknown.
    static qreal scaleOf(const QPainter *painter);

    QSizeF intrinsicSize(QTextDocument *document, int position, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int position,
                    const QTextFormat &format) override;

private:
    NarveloTheme m_theme;
    const Clock &m_clock;
};
