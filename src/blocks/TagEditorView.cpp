/*
 * Builds the tag popover's content and keeps its chips in step with one TagEditSession. The
 * field's Return and every chip click call the session's apply or remove. The session then emits
 * changed, and rebuild recreates both chip rows from the session's lists. It then shows or hides
 * the rows and caption, makes the layout measure again and emits rebuilt. The session is held by
 * reference and used in the chips' handlers, so it must outlive the view.
 */
#include "blocks/TagEditorView.h"

#include "blocks/FlowLayout.h"
#include "blocks/SheetStyle.h"
#include "blocks/TagChip.h"
#include "blocks/TagEditSession.h"
#include "theme/SystemColors.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TagEditorView::TagEditorView(TagEditSession &session, ColorScheme scheme, QWidget *parent)
    : QWidget(parent), m_session(session), m_scheme(scheme)
{
    setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);

    m_tagFlow = new QWidget(this);
    m_tagFlow->setObjectName(QStringLiteral("tagEditor.tags"));
    // The flow layout installs itself on the widget; fillFlow later reaches it through
    // flow->layout().
    new FlowLayout(kChipSpacing, m_tagFlow);
    column->addWidget(m_tagFlow);

    m_field = SheetStyle::lineField(QString(), QStringLiteral("タグを追加（Enter で確定）"), scheme, this);
    m_field->setObjectName(QStringLiteral("tagEditor.field"));
    column->addWidget(m_field);
    connect(m_field, &QLineEdit::returnPressed, this, &TagEditorView::submit);

    m_caption = new QLabel(QStringLiteral("既存のタグ"), this);
    m_caption->setFont(SheetStyle::font(10));
    QPalette captionPalette = m_caption->palette();
    captionPalette.setColor(QPalette::WindowText, SystemColors::color(SemanticColor::tertiaryLabel, scheme));
    m_caption->setPalette(captionPalette);
    column->addWidget(m_caption);
    m_suggestionFlow = new QWidget(this);
    m_suggestionFlow->setObjectName(QStringLiteral("tagEditor.suggestions"));
    new FlowLayout(kChipSpacing, m_suggestionFlow);
    column->addWidget(m_suggestionFlow);

    // Connected before the first rebuild, which is also run directly here, so the chips exist as
    // soon as the view is built.
    connect(&m_session, &TagEditSession::changed, this, &TagEditorView::rebuild);
    rebuild();
}

void TagEditorView::submit()
{
    // Appended as typed. Example: tags [a] and field text "b" apply [a, b]; the write decides what
    // an empty or repeated entry does.
    m_session.apply(m_session.tags() + QStringList{m_field->text()});
    // Cleared even when the write changed nothing.
    m_field->clear();
}

void TagEditorView::rebuild()
{
    fillFlow(m_tagFlow, m_tagChips, m_session.tags(), true);
    fillFlow(m_suggestionFlow, m_suggestionChips, m_session.suggestions(), false);
    // Visibility follows the chip lists just built, which hold one chip per tag.
    m_tagFlow->setVisible(!m_tagChips.isEmpty());
    m_caption->setVisible(!m_suggestionChips.isEmpty());
    m_suggestionFlow->setVisible(!m_suggestionChips.isEmpty());
    // The sizes the layouts keep are dropped now, so the popup measures the new rows.
    layout()->invalidate();
    updateGeometry();
    emit rebuilt();
}

void TagEditorView::fillFlow(QWidget *flow, QList<TagChip *> &chips, const QStringList &tags, bool removable)
{
    // A chip may be the one whose click is running now: it leaves the layout at once and is
    // deleted when the event loop comes back.
    for (TagChip *chip : std::as_const(chips)) {
        // The chip is taken out of the layout and hidden at once, so the rebuilt row never shows
        // it beside its replacement.
        flow->layout()->removeWidget(chip);
        chip->hide();
        chip->deleteLater();
    }
    chips.clear();
    for (const QString &tag : tags) {
        auto *chip = new TagChip(tag, removable, m_scheme, flow);
        // The tag and kind are copied into the handler, so it does not depend on the chip's text
        // or on the list it came from.
        connect(chip, &QAbstractButton::clicked, this, [this, tag, removable] {
            if (removable)
                m_session.remove(tag);
            else
                m_session.apply(m_session.tags() + QStringList{tag});
        });
        flow->layout()->addWidget(chip);
        // A widget added to a parent that is already visible stays hidden until it is shown.
        chip->show();
        chips.append(chip);
    }
    // Lets the column recompute the row's height for the new chips.
    flow->updateGeometry();
}
