// The light/dark switch redraws the note's colours without touching the document: every
// colour the document builder writes must be known in the other appearance.
#include "cards/DocumentAdapter.h"
#include "editor/ThemeRecolor.h"
#include "markdown/MarkdownReader.h"
#include "theme/SystemColors.h"

#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// Every colour of a built document's text: foregrounds and backgrounds.
QList<QColor> colorsOf(const QTextDocument &document)
{
    QList<QColor> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.hasProperty(QTextFormat::ForegroundBrush))
                out << format.foreground().color();
            if (format.hasProperty(QTextFormat::BackgroundBrush))
                out << format.background().color();
        }
    }
    return out;
}

TEST(ThemeRecolorTest, everyColourTheBuilderWritesIsShownInTheOtherAppearance)
{
    const MdDoc doc = MarkdownAppKit::toAttributed(
        QStringLiteral("# 見出し\n## 小見出し\nplain **bold** *italic* `code` after\n- item\n1. one\n- [ ] task\n- [x] done\n"
                       "> quote\n---\n<!-- note-break -->\n```\ncode block\n```\n| a | b |\n| --- | --- |\n| 1 | 2 |"));
    for (const NarveloTheme theme : {NarveloTheme(NarveloTheme::tokyo), NarveloTheme(NarveloTheme::newYork)}) {
        SCOPED_TRACE(theme.rawValue().toStdString());
        DocumentAdapter::BuildOptions options;
        options.theme = theme;
        const std::unique_ptr<QTextDocument> document = DocumentAdapter::build(doc, options);
        const ColorScheme built = theme.colorScheme();
        const ColorScheme shown = built == ColorScheme::light ? ColorScheme::dark : ColorScheme::light;
        const QList<QColor> colors = colorsOf(*document);
        ASSERT_FALSE(colors.isEmpty());
        for (const QColor &color : colors) {
            // Shown in the other appearance as that appearance's colour of the same role,
            // and left alone in its own.
            EXPECT_TRUE(ThemeRecolor::inScheme(color, shown)) << color.name(QColor::HexArgb).toStdString();
            EXPECT_FALSE(ThemeRecolor::inScheme(color, built)) << color.name(QColor::HexArgb).toStdString();
        }
    }
}

} // namespace
