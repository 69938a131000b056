/*
 * Re-colours text formatted for one colour scheme while the other is shown, leaving the document
 * unchanged. inScheme() recognises a colour as one of a few semantic roles in the opposite scheme
 * and returns that role's colour in the shown scheme. overrides() turns each affected fragment of
 * a block range into an extra selection that carries only the replaced foreground or background.
 * Adjacent fragments with equal overrides are merged into one, and those that set a background are
 * moved to the end.
 */
#include "editor/ThemeRecolor.h"

#include "theme/SystemColors.h"

#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <array>

namespace ThemeRecolor {

namespace {

// The roles the document builder and the typing formats take colours from.
constexpr std::array kTextRoles{SemanticColor::label, SemanticColor::secondaryLabel, SemanticColor::tertiaryLabel,
                                SemanticColor::separator, SemanticColor::secondaryFill};

// Any scheme other than light maps to light.
ColorScheme other(ColorScheme scheme)
{
    return scheme == ColorScheme::light ? ColorScheme::dark : ColorScheme::light;
}

} // namespace

std::optional<QColor> inScheme(const QColor &color, ColorScheme scheme)
{
    // Roles are tried in array order and the first match wins, so two roles that share a colour in
    // the opposite scheme resolve to the earlier one.
    for (const SemanticColor role : kTextRoles) {
        if (color == SystemColors::color(role, other(scheme))) {
            const QColor shown = SystemColors::color(role, scheme);
            // There is no override when the role has the same colour in both schemes.
            return shown == color ? std::nullopt : std::optional(shown);
        }
    }
    // A colour that matches no role's opposite-scheme value is left alone.
    return std::nullopt;
}

QList<QTextEdit::ExtraSelection> overrides(const QTextBlock &first, const QTextBlock &last, ColorScheme scheme)
{
    QList<QTextEdit::ExtraSelection> out;
    if (!first.isValid())
        return out;
    // An invalid last limits the pass to first alone. A last that precedes first fails the loop
    // test at once and yields nothing.
    const int end = last.isValid() ? last.blockNumber() : first.blockNumber();
    for (QTextBlock block = first; block.isValid() && block.blockNumber() <= end; block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            std::optional<QColor> foreground;
            std::optional<QColor> background;
            // Only colours the fragment's format sets explicitly are examined.
            if (format.hasProperty(QTextFormat::ForegroundBrush))
                foreground = inScheme(format.foreground().color(), scheme);
            if (format.hasProperty(QTextFormat::BackgroundBrush))
                background = inScheme(format.background().color(), scheme);
            if (!foreground && !background)
                continue;
            // The override carries only the replaced brushes, so the other brush keeps the
            // fragment's own colour.
            QTextCharFormat override;
            if (foreground)
                override.setForeground(*foreground);
            if (background)
                override.setBackground(*background);
            // Example: fragments 10–14 and 14–20 with equal overrides become one selection from 10
            // to 20, since the previous cursor's position is its end.
            const int end = fragment.position() + fragment.length();
            // One override per stretch: the text layout draws a run of adjacent overrides
            // with equal formats correctly only as one.
            if (!out.isEmpty() && out.last().cursor.position() == fragment.position() && out.last().format == override) {
                out.last().cursor.setPosition(end, QTextCursor::KeepAnchor);
                continue;
            }
            QTextEdit::ExtraSelection selection;
            // The const_cast is only there to build a QTextCursor, which takes a non-const
            // document.
            selection.cursor = QTextCursor(const_cast<QTextDocument *>(block.document()));
            selection.cursor.setPosition(fragment.position());
            selection.cursor.setPosition(end, QTextCursor::KeepAnchor);
            selection.format = override;
            out.append(selection);
        }
    }
    // Those with a background last: the text layout leaves the text after a filled
    // override undrawn by any later override in the same line.
    std::stable_partition(out.begin(), out.end(), [](const QTextEdit::ExtraSelection &selection) {
        // stable_partition keeps document order within both groups.
        return !selection.format.hasProperty(QTextFormat::BackgroundBrush);
    });
    return out;
}

} // namespace ThemeRecolor
