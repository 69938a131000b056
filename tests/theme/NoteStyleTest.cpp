/*
 * Checks NoteStyle, which turns a colour scheme and a layout DPI into Qt text formats for note
 * paragraphs. Sizes are given in logical points and converted to Qt points at that DPI. Each
 * paragraph kind or heading level maps to a block format, a text format and a prefix format.
 * Inline bold, italic and code marks are layered onto a run's format, and list kinds get glyph
 * prefixes ending in a tab. Some tests lay out real QTextDocuments to check the hanging indent and
 * that line height does not change with the script of the text.
 */
#include "theme/NoteStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Marks a paragraph with no kind. The out-of-range kind 16 in the table below is styled the same
// way.
constexpr int kNoKind = -1;

TEST(NoteStyle, SizesAreLogicalPointsAtTheLayoutDpi)
{
    struct Row
    {
        qreal dpi;
        qreal logical;
        qreal qtPoints;
    };
    // Qt points are logical × 72 / dpi. For example, at 96 dpi 16 logical points give 16 × 0.75 =
    // 12, and 14.5 give 10.875. At 144 dpi 18 give 9, and at 72 dpi the two are equal.
    const Row rows[] = {
        {72, 16, 16}, {96, 16, 12}, {96, 14.5, 10.875}, {96, 28, 21}, {120, 16, 9.6}, {144, 18, 9},
    };
    for (const Row &row : rows) {
        const NoteStyle style(ColorScheme::light, row.dpi);
        EXPECT_DOUBLE_EQ(style.pointSize(row.logical), row.qtPoints) << row.dpi << " " << row.logical;
    }
    const NoteStyle at96(ColorScheme::light, 96);
    // Body text is 16 logical points and inline code 14.5, shown here as 12 and 10.875 at 96 dpi.
    EXPECT_DOUBLE_EQ(at96.baseText().fontPointSize(), 12);
    EXPECT_DOUBLE_EQ(at96.inlineCode(at96.baseText()).fontPointSize(), 10.875);

    // At the DPI Qt lays text out with, 16 logical points are 16 pixels, not 21.
    const NoteStyle screen(ColorScheme::light);
    EXPECT_EQ(QFontInfo(screen.textFont()).pixelSize(), 16);
    EXPECT_EQ(QFontInfo(screen.textFont(28, QFont::Bold)).pixelSize(), 28);
}

// The look of every paragraph kind: font size and weight, colour, strike-through and
// paragraph geometry, in both schemes.
TEST(NoteStyle, ParagraphLooks)
{
    struct Row
    {
        const char *name;
        int kind;
        int level;
        qreal size;
        int weight;
        SemanticColor text;
        SemanticColor prefix;
        bool struck;
        qreal top, bottom, left, indent;
        std::vector<qreal> tabs;
    };
    const auto L = SemanticColor::label;
    const auto S = SemanticColor::secondaryLabel;
    const auto D = SemanticColor::separator;
    // Kinds are numbers: 0 bullet, 1 numbered, 2 checkbox, 3 ticked, 4 quote, 5 divider, 6
    // note-break, 7 image, 9 and 15 cards. List kinds use a 22 left margin with a −22 indent and a
    // tab at 22, so the glyph hangs at 0. Heading 4 looks like plain text, and a kind overrides a
    // heading level.
    const Row rows[] = {
        {"plain", kNoKind, 0, 16, QFont::Normal, L, L, false, 0, 4, 0, 0, {}},
        {"out-of-range kind", 16, 0, 16, QFont::Normal, L, L, false, 0, 4, 0, 0, {}},
        {"heading 1", kNoKind, 1, 28, QFont::Bold, L, L, false, 16, 6, 0, 0, {}},
        {"heading 2", kNoKind, 2, 22, QFont::Bold, L, L, false, 12, 6, 0, 0, {}},
        {"heading 3", kNoKind, 3, 18, QFont::DemiBold, L, L, false, 12, 6, 0, 0, {}},
        {"heading 4", kNoKind, 4, 16, QFont::Normal, L, L, false, 0, 4, 0, 0, {}},
        {"bullet", 0, 0, 16, QFont::Normal, L, S, false, 0, 4, 22, -22, {22}},
        {"numbered", 1, 0, 16, QFont::Normal, L, S, false, 0, 4, 22, -22, {22}},
        {"checkbox", 2, 0, 16, QFont::Normal, L, S, false, 0, 4, 22, -22, {22}},
        {"ticked", 3, 0, 16, QFont::Normal, S, S, true, 0, 4, 22, -22, {22}},
        {"quote", 4, 0, 16, QFont::Normal, S, S, false, 0, 4, 18, 0, {}},
        {"divider", 5, 0, 16, QFont::Normal, D, D, false, 0, 4, 0, 0, {}},
        {"note-break", 6, 0, 16, QFont::Normal, D, D, false, 0, 4, 0, 0, {}},
        {"image", 7, 0, 16, QFont::Normal, L, L, false, 6, 6, 0, 0, {}},
        {"table card", 9, 0, 16, QFont::Normal, L, L, false, 0, 4, 0, 0, {}},
        {"schedule card", 15, 0, 16, QFont::Normal, L, L, false, 0, 4, 0, 0, {}},
        {"kind wins over level", 0, 1, 16, QFont::Normal, L, S, false, 0, 4, 22, -22, {22}},
    };
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const NoteStyle style(scheme, 72); // at 72 dpi Qt points equal logical points
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name);
            const NoteStyle::Paragraph p = style.paragraph(row.kind, row.level);
            EXPECT_DOUBLE_EQ(p.text.fontPointSize(), row.size);
            EXPECT_EQ(p.text.fontWeight(), row.weight);
            EXPECT_FALSE(p.text.fontItalic());
            EXPECT_EQ(p.text.foreground().color(), SystemColors::color(row.text, scheme));
            EXPECT_EQ(p.text.fontStrikeOut(), row.struck);
            EXPECT_EQ(p.prefix.foreground().color(), SystemColors::color(row.prefix, scheme));
            // Relies on bullet to checkboxChecked forming one contiguous range. Only these kinds
            // get a separate prefix format, which is 16 points and never struck; every other kind
            // reuses the text format for its prefix.
            if (row.kind >= NoteStyle::bullet && row.kind <= NoteStyle::checkboxChecked) {
                EXPECT_DOUBLE_EQ(p.prefix.fontPointSize(), 16);
                EXPECT_FALSE(p.prefix.fontStrikeOut()); // a ticked box's glyph is not struck
            } else {
                EXPECT_EQ(p.prefix, p.text);
            }

            // LineDistanceHeight adds 4 between lines in every paragraph kind.
            EXPECT_EQ(p.block.lineHeightType(), int(QTextBlockFormat::LineDistanceHeight));
            EXPECT_DOUBLE_EQ(p.block.lineHeight(), 4);
            EXPECT_DOUBLE_EQ(p.block.topMargin(), row.top);
            EXPECT_DOUBLE_EQ(p.block.bottomMargin(), row.bottom);
            EXPECT_DOUBLE_EQ(p.block.leftMargin(), row.left);
            EXPECT_DOUBLE_EQ(p.block.textIndent(), row.indent);
            const QList<QTextOption::Tab> tabs = p.block.tabPositions();
            ASSERT_EQ(std::size_t(tabs.size()), row.tabs.size());
            for (std::size_t i = 0; i < row.tabs.size(); ++i) {
                EXPECT_DOUBLE_EQ(tabs[qsizetype(i)].position, row.tabs[i]);
                EXPECT_EQ(tabs[qsizetype(i)].type, QTextOption::LeftTab);
            }

            // Looks only: the document's keys are set by whoever builds the document.
            for (const QTextFormat &format : {QTextFormat(p.block), QTextFormat(p.text), QTextFormat(p.prefix)}) {
                // Every property must be a built-in Qt key below UserProperty, and HeadingLevel
                // must be absent.
                for (const int key : format.properties().keys())
                    EXPECT_LT(key, int(QTextFormat::UserProperty)) << key;
                EXPECT_FALSE(format.hasProperty(QTextFormat::HeadingLevel));
            }
        }
    }
    EXPECT_NE(NoteStyle(ColorScheme::light).baseText().foreground().color(),
              NoteStyle(ColorScheme::dark).baseText().foreground().color());
    // Built from a theme, the style takes that theme's scheme; cairo is a dark theme.
    EXPECT_EQ(NoteStyle(NarveloTheme(NarveloTheme::cairo)).scheme(), ColorScheme::dark);
}

TEST(NoteStyle, ImageAlignment)
{
    const NoteStyle style(ColorScheme::light, 72);
    // The third argument ends up as the image block's alignment, for each of the three values.
    for (const Qt::Alignment alignment : {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight})
        EXPECT_EQ(style.paragraph(NoteStyle::image, 0, alignment).block.alignment(), alignment);
}

TEST(NoteStyle, InlineMarksKeepTheRunsLook)
{
    const NoteStyle style(ColorScheme::dark, 72);

    // Code inside a ticked item: monospaced 14.5 regular on the code fill, still
    // struck through and secondary.
    const QTextCharFormat ticked = style.paragraph(NoteStyle::checkboxChecked).text;
    // Bold is applied first, and code then resets the weight to normal and the size to 14.5. The
    // ticked item's strike-through and secondary colour carry over onto the code fill.
    const QTextCharFormat code = style.inlineCode(NoteStyle::withBold(ticked));
    EXPECT_DOUBLE_EQ(code.fontPointSize(), 14.5);
    EXPECT_EQ(code.fontWeight(), QFont::Normal);
    EXPECT_TRUE(code.fontFixedPitch());
    EXPECT_EQ(code.background().color(), SystemColors::color(SemanticColor::secondaryFill, ColorScheme::dark));
    EXPECT_TRUE(code.fontStrikeOut());
    EXPECT_EQ(code.foreground().color(), ticked.foreground().color());
    // Compares against the code font's families, or against its single family when the list is
    // empty, so either way of naming the font passes.
    EXPECT_EQ(code.fontFamilies(), QVariant(QStringList(style.codeFont().families().isEmpty()
                                                             ? QStringList{style.codeFont().family()}
                                                             : style.codeFont().families())));

    // Bold and italic keep the size; bold lifts a semibold heading to bold.
    const QTextCharFormat h3 = style.headingText(3);
    EXPECT_EQ(NoteStyle::withBold(h3).fontWeight(), QFont::Bold);
    EXPECT_EQ(NoteStyle::withBold(style.headingText(1)).fontWeight(), QFont::Bold);
    EXPECT_DOUBLE_EQ(NoteStyle::withBold(h3).fontPointSize(), 18);
    EXPECT_TRUE(NoteStyle::withItalic(h3).fontItalic());
    // Italic leaves heading 3 at DemiBold, while bold lifts it to Bold.
    EXPECT_EQ(NoteStyle::withItalic(h3).fontWeight(), QFont::DemiBold);
    EXPECT_DOUBLE_EQ(NoteStyle::withItalic(h3).fontPointSize(), 18);
}

TEST(NoteStyle, GlyphPrefixesAndDividers)
{
    EXPECT_EQ(NoteStyle::glyphPrefix(NoteStyle::bullet), QStringLiteral("\u2022\t"));
    // Each list prefix ends in a tab, which the 22 tab stop aligns; numbered prefixes use the
    // number passed in.
    EXPECT_EQ(NoteStyle::glyphPrefix(NoteStyle::numbered, 12), QStringLiteral("12.\t"));
    EXPECT_EQ(NoteStyle::glyphPrefix(NoteStyle::numbered, 1), QStringLiteral("1.\t"));
    EXPECT_EQ(NoteStyle::glyphPrefix(NoteStyle::checkbox), QStringLiteral("\u2610\t"));
    EXPECT_EQ(NoteStyle::glyphPrefix(NoteStyle::checkboxChecked), QStringLiteral("\u2611\t"));
    // Quote, divider, the image-free kinds shown and out-of-range values get no prefix.
    for (const int kind : {kNoKind, int(NoteStyle::quote), int(NoteStyle::divider), 13, 16})
        EXPECT_TRUE(NoteStyle::glyphPrefix(kind).isEmpty()) << kind;
    // Thirteen copies of U+2014.
    EXPECT_EQ(NoteStyle::dividerGlyphs(), QString(13, QChar(0x2014)));
}

// Laid out by Qt: the text after a list glyph's tab starts at 22, and so do wrapped lines.
TEST(NoteStyle, ListItemsHangAt22)
{
    const NoteStyle style(ColorScheme::light);
    QTextDocument document;
    // A zero margin puts line x positions in block coordinates, so the expected offsets are
    // exactly 0 and 22.
    document.setDocumentMargin(0);
    // The narrow width forces the long text to wrap onto at least two lines.
    document.setTextWidth(220);
    QTextCursor cursor(&document);
    const NoteStyle::Paragraph p = style.paragraph(NoteStyle::bullet);
    cursor.setBlockFormat(p.block);
    cursor.setBlockCharFormat(p.text);
    const QString prefix = NoteStyle::glyphPrefix(NoteStyle::bullet);
    cursor.insertText(prefix, p.prefix);
    cursor.insertText(QStringLiteral("a line long enough to wrap at least once in this narrow column"), p.text);
    document.documentLayout()->documentSize(); // lays the document out

    const QTextLayout *layout = document.begin().layout();
    ASSERT_GE(layout->lineCount(), 2);
    // The first line starts at 0 because the −22 indent cancels the 22 margin. The tab after the
    // glyph then carries the text to 22, and wrapped lines begin at the margin, 22.
    EXPECT_DOUBLE_EQ(layout->lineAt(0).x(), 0);
    EXPECT_DOUBLE_EQ(layout->lineAt(0).cursorToX(prefix.size()), 22);
    for (int i = 1; i < layout->lineCount(); ++i)
        EXPECT_DOUBLE_EQ(layout->lineAt(i).x(), 22) << "line " << i;
}

} // namespace

namespace {

// The height of a one-line paragraph of `text` in `format`, laid out as the editor does.
qreal lineHeight(const QString &text, const QTextCharFormat &format)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertText(text, format);
    // The wide width keeps even the longest sample on one line, which the check below expects.
    document.setTextWidth(2000);
    // Asking for the block's rectangle forces layout, so the QTextLayout holds lines.
    document.documentLayout()->blockBoundingRect(document.begin()); // lays the block out
    const QTextLayout *layout = document.begin().layout();
    EXPECT_EQ(layout->lineCount(), 1);
    return layout->lineAt(0).height();
}

TEST(NoteStyle, LinesOfOneStyleHaveOneHeightWhateverScriptTheyHold)
{
    const NoteStyle style(ColorScheme::light);
    const struct
    {
        const char *name;
        QTextCharFormat format;
    } styles[] = {
        {"body", style.baseText()},
        {"heading 1", style.headingText(1)},
        {"heading 3", style.headingText(3)},
        {"code", style.inlineCode(style.baseText())},
    };
    for (const auto &row : styles) {
        SCOPED_TRACE(row.name);
        // Latin, Japanese and mixed text must give equal line heights in each style, so fallback
        // fonts never grow a line.
        const qreal latin = lineHeight(QStringLiteral("Morning walk, 7 km"), row.format);
        EXPECT_DOUBLE_EQ(lineHeight(QStringLiteral("朝の散歩、七キロ"), row.format), latin);
        EXPECT_DOUBLE_EQ(lineHeight(QStringLiteral("Walk 散歩 ok"), row.format), latin);
    }
    // The family that covers Japanese comes first when it is installed (the scripts do).
    EXPECT_EQ(NoteStyle::primaryFont().families().value(0), QStringLiteral("Noto Sans CJK JP"));
    EXPECT_EQ(style.baseText().fontFamilies().toStringList().value(0), QStringLiteral("Noto Sans CJK JP"));
}

} // namespace
