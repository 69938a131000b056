#pragma once

#include "theme/ColorScheme.h"
#include "theme/NarveloTheme.h"
#include "theme/SystemColors.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>

// The standard look of the note's text: fonts, colours and paragraph formats for every
// paragraph kind, built fresh on each call. Editing code takes every format from here, so
// no colour or size is written anywhere else.
//
// Sizes are logical points (1/72 inch on a 72-dpi logical screen, i.e. device-independent
// pixels). Qt point sizes scale with the logical DPI, so every font size is converted with
// the DPI the text is laid out at: at 96 dpi "16" becomes 12 Qt points, 16 pixels high,
// instead of a third too large. Margins, indents and tab stops are already in pixels.
//
// The formats carry looks only. The document's own keys (paragraph kind, heading level,
// raw line, dates, inline-code and card markers) belong to the code that builds the
// document and are never set here.
class NoteStyle
{
public:
    // Paragraph kinds as stored in the document (0...15); anything else is plain text.
    enum Kind : int {
        bullet = 0,
        numbered = 1,
        checkbox = 2,
        checkboxChecked = 3,
        quote = 4,
        divider = 5,
        noteBreak = 6,
        image = 7,
        // 8...15 are the other cards.
        lastKind = 15,
    };

    // The formats of one paragraph.
    struct Paragraph
    {
        QTextBlockFormat block;
        QTextCharFormat text;   // the paragraph's text and its block character
        QTextCharFormat prefix; // the glyph prefix of list items; equal to `text` elsewhere
    };

    static constexpr qreal kBaseSize = 16;
    static constexpr qreal kCodeSize = 14.5;
    static constexpr qreal kLineSpacing = 4;
    static constexpr qreal kParagraphSpacing = 4;
    static constexpr qreal kListIndent = 22;
    static constexpr qreal kQuoteIndent = 18;
    static constexpr int kDividerDashes = 13;

    // `logicalDpi` is the DPI the document is laid out at; by default the one Qt's text
    // layout uses for a screen (the primary screen's logical DPI, rounded; 96 without one).
    explicit NoteStyle(ColorScheme scheme, qreal logicalDpi = layoutDpi());
    explicit NoteStyle(NarveloTheme theme, qreal logicalDpi = layoutDpi())
        : NoteStyle(theme.colorScheme(), logicalDpi)
    {
    }

    static qreal layoutDpi();

    // The fonts the note and the interface are set in: the system's general and fixed
    // fonts with a family that covers Japanese put first when it is installed. Japanese
    // glyphs from a fallback font would bring that font's taller metrics into the lines
    // that hold them; with one family every line of a style has one height.
    static QFont primaryFont();
    static QFont primaryFixedFont();

    ColorScheme scheme() const { return m_scheme; }
    qreal logicalDpi() const { return m_dpi; }

    // The one colour lookup for text, for the scheme of this style.
    QColor color(SemanticColor role) const { return SystemColors::color(role, m_scheme); }

    // The Qt point size that draws `logicalPoints` at this style's DPI.
    qreal pointSize(qreal logicalPoints) const { return logicalPoints * 72.0 / m_dpi; }

    QFont textFont(qreal logicalPoints = kBaseSize, QFont::Weight weight = QFont::Normal) const;
    QFont codeFont() const;

    // Headings of level 1...3: 28 bold, 22 bold, 18 semibold. Other levels: the base text.
    static qreal headingSize(int level);
    static QFont::Weight headingWeight(int level);

    // The formats of a paragraph of the given kind (a value outside 0...15 means none)
    // and heading level (used only when there is no kind; 0 for none). `imageAlignment`
    // places an image card.
    Paragraph paragraph(int blockKind, int headingLevel = 0,
                        Qt::Alignment imageAlignment = Qt::AlignLeft) const;

    // Base text: system font 16 in the label colour, line spacing 4, paragraph spacing 4.
    QTextCharFormat baseText() const;
    QTextBlockFormat baseBlock() const;
    QTextCharFormat headingText(int level) const;
    QTextBlockFormat headingBlock(int level) const;
    // Lists (kinds 0...3): wrapped lines and the text after the prefix's tab at 22.
    QTextBlockFormat listBlock() const;
    QTextCharFormat listPrefix() const;
    // The content of a ticked box: struck through, secondary colour (the glyph is not).
    QTextCharFormat checkedText() const;
    QTextCharFormat quoteText() const;
    QTextBlockFormat quoteBlock() const;
    QTextCharFormat dividerText() const;
    QTextBlockFormat imageBlock(Qt::Alignment alignment) const;

    // Every text format the note's paragraphs and inline marks are written in (some share
    // a font).
    QList<QTextCharFormat> textLooks() const;

    // Inline marks on top of a run's format. Code replaces the font by the monospaced
    // 14.5 and adds the code background; colour and strike-through stay.
    QTextCharFormat inlineCode(const QTextCharFormat &run) const;
    static QTextCharFormat withBold(const QTextCharFormat &run);
    static QTextCharFormat withItalic(const QTextCharFormat &run);

    // The literal glyph prefix of a list item ("•", the number and ".", "☐", "☑", each
    // followed by a tab); empty for other kinds.
    static QString glyphPrefix(int blockKind, qint64 number = 1);
    // What a divider or note-break paragraph shows: 13 em dashes.
    static QString dividerGlyphs();

private:
    QTextCharFormat textFormat(qreal logicalPoints, QFont::Weight weight, SemanticColor color) const;
    static QTextBlockFormat spacedBlock(qreal before, qreal after);

    ColorScheme m_scheme;
    qreal m_dpi;
    QFont m_generalFont;
    QFont m_fixedFont;
};
