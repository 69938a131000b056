/*
 * Builds the Qt character and block formats of a note from fixed sizes in logical points,
 * converting each font size to Qt points with the style's DPI and taking colours from SystemColors
 * for the style's scheme. The two base fonts are resolved once per process and copied into every
 * style. Each format method then starts from textFormat or spacedBlock and adds its own margins,
 * indents or marks. paragraph() picks the block, text and prefix formats for a stored paragraph
 * kind, and the inline mark helpers layer on top of whichever run format they are given.
 */
#include "theme/NoteStyle.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QTextOption>

#include <initializer_list>

namespace {

constexpr qreal kHeadingSpacingAfter = 6;
constexpr qreal kImageSpacing = 6;

// Copies the font's families, style hint, pitch, point size, weight and italic into the format one
// property at a time; other QFont attributes are not carried over.
void setFont(QTextCharFormat &format, const QFont &font)
{
    QStringList families = font.families();
    // A font whose family list is empty still names its single family.
    if (families.isEmpty())
        families = QStringList{font.family()};
    format.setFontFamilies(families);
    format.setFontStyleHint(font.styleHint());
    format.setFontFixedPitch(font.fixedPitch());
    format.setFontPointSize(font.pointSizeF());
    format.setFontWeight(font.weight());
    format.setFontItalic(font.italic());
}

// `font` with the first installed of `families` put before its own family.
QFont coveringJapanese(QFont font, std::initializer_list<const char *> families)
{
    // Families are tried in the given order and only the first installed one is put in front; with
    // none installed the font comes back unchanged.
    for (const char *family : families) {
        const QString name = QString::fromLatin1(family);
        if (QFontDatabase::hasFamily(name)) {
            QStringList list{name};
            list += font.families().isEmpty() ? QStringList{font.family()} : font.families();
            font.setFamilies(list);
            break;
        }
    }
    return font;
}

bool isKind(int blockKind)
{
    // Kinds 0...15 are styled by kind; negative or larger values take the heading or base path in
    // paragraph().
    return blockKind >= 0 && blockKind <= NoteStyle::lastKind;
}

} // namespace

// A DPI of zero or below is replaced by 96, so pointSize never divides by zero or by a negative
// figure.
NoteStyle::NoteStyle(ColorScheme scheme, qreal logicalDpi)
    : m_scheme(scheme)
    , m_dpi(logicalDpi > 0 ? logicalDpi : 96)
    , m_generalFont(primaryFont())
    , m_fixedFont(primaryFixedFont())
{
    m_fixedFont.setStyleHint(QFont::Monospace);
    m_fixedFont.setFixedPitch(true);
}

// Both are found once: asking whether a family is installed goes to fontconfig each time,
// a fraction of a millisecond, and a style is made on every keystroke.
QFont NoteStyle::primaryFont()
{
    static const QFont font =
        coveringJapanese(QFontDatabase::systemFont(QFontDatabase::GeneralFont), {"Noto Sans CJK JP"});
    return font;
}

QFont NoteStyle::primaryFixedFont()
{
    static const QFont font =
        coveringJapanese(QFontDatabase::systemFont(QFontDatabase::FixedFont), {"Noto Sans Mono CJK JP"});
    return font;
}

qreal NoteStyle::layoutDpi()
{
    // The same figure Qt's text layout converts point sizes with, so a converted size
    // comes out at exactly the intended number of pixels.
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi))
        return 96;
    // Screens exist only under a QGuiApplication; a core-only application, or none at all, falls
    // back to 96.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            return qRound(screen->logicalDotsPerInchY());
    }
    return 96;
}

QFont NoteStyle::textFont(qreal logicalPoints, QFont::Weight weight) const
{
    QFont font = m_generalFont;
    // Converted with the style's DPI: 16 logical points at 96 dpi become 12 Qt points, and at 144
    // dpi they become 8.
    font.setPointSizeF(pointSize(logicalPoints));
    font.setWeight(weight);
    // Italic is cleared so that an italic system font never makes plain text italic.
    font.setItalic(false);
    return font;
}

QFont NoteStyle::codeFont() const
{
    QFont font = m_fixedFont;
    font.setPointSizeF(pointSize(kCodeSize));
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

qreal NoteStyle::headingSize(int level)
{
    switch (level) {
    case 1:
        return 28;
    case 2:
        return 22;
    case 3:
        return 18;
    // Level 0, 4 or any other value gets the base size 16.
    default:
        return kBaseSize;
    }
}

QFont::Weight NoteStyle::headingWeight(int level)
{
    switch (level) {
    case 1:
    case 2:
        return QFont::Bold;
    case 3:
        return QFont::DemiBold;
    default:
        return QFont::Normal;
    }
}

QTextCharFormat NoteStyle::textFormat(qreal logicalPoints, QFont::Weight weight,
                                      SemanticColor colorRole) const
{
    QTextCharFormat format;
    setFont(format, textFont(logicalPoints, weight));
    format.setForeground(color(colorRole));
    return format;
}

QTextBlockFormat NoteStyle::spacedBlock(qreal before, qreal after)
{
    QTextBlockFormat format;
    // Adds 4 pixels between the lines of a paragraph, on top of the font's own line height.
    format.setLineHeight(kLineSpacing, QTextBlockFormat::LineDistanceHeight);
    // A margin of 0 is the default: left unset, the many paragraph formats of a long note
    // (each dated paragraph has its own) carry one property less.
    if (before != 0)
        format.setTopMargin(before);
    format.setBottomMargin(after);
    return format;
}

NoteStyle::Paragraph NoteStyle::paragraph(int blockKind, int headingLevel,
                                          Qt::Alignment imageAlignment) const
{
    Paragraph p;
    // A valid kind wins over the heading level: kind 4 with level 2 is a quote, while kind 20 with
    // level 2 is a level-2 heading.
    if (!isKind(blockKind)) {
        const bool heading = headingLevel >= 1 && headingLevel <= 3;
        p.block = heading ? headingBlock(headingLevel) : baseBlock();
        p.text = heading ? headingText(headingLevel) : baseText();
        p.prefix = p.text;
        return p;
    }
    switch (blockKind) {
    case bullet:
    case numbered:
    case checkbox:
    case checkboxChecked:
        p.block = listBlock();
        // Only the content of a ticked box is struck through; the prefix keeps the list prefix
        // format, so the glyph is not.
        p.text = blockKind == checkboxChecked ? checkedText() : baseText();
        p.prefix = listPrefix();
        return p;
    case quote:
        p.block = quoteBlock();
        p.text = quoteText();
        break;
    case divider:
    case noteBreak:
        p.block = baseBlock();
        p.text = dividerText();
        break;
    case image:
        p.block = imageBlock(imageAlignment);
        p.text = baseText();
        break;
    default: // the other cards
        p.block = baseBlock();
        p.text = baseText();
        break;
    }
    p.prefix = p.text;
    return p;
}

QTextCharFormat NoteStyle::baseText() const
{
    return textFormat(kBaseSize, QFont::Normal, SemanticColor::label);
}

QTextBlockFormat NoteStyle::baseBlock() const
{
    return spacedBlock(0, kParagraphSpacing);
}

QTextCharFormat NoteStyle::headingText(int level) const
{
    return textFormat(headingSize(level), headingWeight(level), SemanticColor::label);
}

QTextBlockFormat NoteStyle::headingBlock(int level) const
{
    if (level < 1 || level > 3)
        return baseBlock();
    // Level 1 gets 16 pixels above, levels 2 and 3 get 12; each gets 6 below.
    return spacedBlock(level == 1 ? 16 : 12, kHeadingSpacingAfter);
}

QTextBlockFormat NoteStyle::listBlock() const
{
    // Hanging indent: the first line starts at 0 with the glyph, its tab reaches the one
    // stop at 22, and wrapped lines start at 22 under the text.
    QTextBlockFormat format = baseBlock();
    format.setLeftMargin(kListIndent);
    format.setTextIndent(-kListIndent);
    format.setTabPositions({QTextOption::Tab(kListIndent, QTextOption::LeftTab)});
    return format;
}

QTextCharFormat NoteStyle::listPrefix() const
{
    return textFormat(kBaseSize, QFont::Normal, SemanticColor::secondaryLabel);
}

QTextCharFormat NoteStyle::checkedText() const
{
    QTextCharFormat format = textFormat(kBaseSize, QFont::Normal, SemanticColor::secondaryLabel);
    format.setFontStrikeOut(true);
    return format;
}

QTextCharFormat NoteStyle::quoteText() const
{
    return textFormat(kBaseSize, QFont::Normal, SemanticColor::secondaryLabel);
}

QTextBlockFormat NoteStyle::quoteBlock() const
{
    QTextBlockFormat format = baseBlock();
    format.setLeftMargin(kQuoteIndent);
    return format;
}

QTextCharFormat NoteStyle::dividerText() const
{
    return textFormat(kBaseSize, QFont::Normal, SemanticColor::separator);
}

QList<QTextCharFormat> NoteStyle::textLooks() const
{
    const QTextCharFormat base = baseText();
    // Twelve formats: base, the three heading levels, list prefix, ticked content, quote and
    // divider, then bold, italic, bold italic and inline code on the base text.
    return {base,
            headingText(1),
            headingText(2),
            headingText(3),
            listPrefix(),
            checkedText(),
            quoteText(),
            dividerText(),
            withBold(base),
            withItalic(base),
            withBold(withItalic(base)),
            inlineCode(base)};
}

QTextBlockFormat NoteStyle::imageBlock(Qt::Alignment alignment) const
{
    QTextBlockFormat format = spacedBlock(kImageSpacing, kImageSpacing);
    // Only the horizontal flags are kept: AlignRight | AlignVCenter becomes AlignRight.
    format.setAlignment(alignment & Qt::AlignHorizontal_Mask);
    return format;
}

QTextCharFormat NoteStyle::inlineCode(const QTextCharFormat &run) const
{
    QTextCharFormat format = run;
    // Only the font properties that setFont copies are replaced, so the run's foreground and
    // strike-through survive.
    setFont(format, codeFont());
    format.setBackground(color(SemanticColor::secondaryFill));
    return format;
}

QTextCharFormat NoteStyle::withBold(const QTextCharFormat &run)
{
    QTextCharFormat format = run;
    // qMax never makes a run lighter: a DemiBold level-3 heading becomes Bold, while a heavier
    // weight stays as it is.
    format.setFontWeight(qMax(run.fontWeight(), int(QFont::Bold)));
    return format;
}

QTextCharFormat NoteStyle::withItalic(const QTextCharFormat &run)
{
    QTextCharFormat format = run;
    format.setFontItalic(true);
    return format;
}

QString NoteStyle::glyphPrefix(int blockKind, qint64 number)
{
    switch (blockKind) {
    case bullet:
        // Each glyph is followed by a tab that reaches the list block's single stop at 22.
        return QStringLiteral("\u2022\t");
    case numbered:
        // For number 3 this is "3." followed by a tab.
        return QString::number(number) + QStringLiteral(".\t");
    case checkbox:
        return QStringLiteral("\u2610\t");
    case checkboxChecked:
        return QStringLiteral("\u2611\t");
    default:
        return QString();
    }
}

QString NoteStyle::dividerGlyphs()
{
    return QString(kDividerDashes, QChar(0x2014));
}
