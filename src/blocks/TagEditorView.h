#pragma once

#include "theme/ColorScheme.h"

#include <QList>
#include <QWidget>

class QLabel;
class QLineEdit;
class TagChip;
class TagEditSession;

// The content of the tag popover, 260 wide, padded 12, its parts 10 apart: the card's tags
// as chips that remove their tag on a click (hidden while there is none), the field that
// adds what is typed on Return, and under the caption "既存のタグ" the document's other
// tags as chips that add theirs (hidden while there is none). The chips are built again
// whenever the session changes.
class TagEditorView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 260;
    static constexpr int kPadding = 12;
    static constexpr int kSpacing = 10;
    static constexpr int kChipSpacing = 5;

    TagEditorView(TagEditSession &session, ColorScheme scheme, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QWidget *tagFlow() const { return m_tagFlow; }
    QWidget *suggestionFlow() const { return m_suggestionFlow; }
    QLabel *caption() const { return m_caption; }
    const QList<TagChip *> &tagChips() const { return m_tagChips; }
    const QList<TagChip *> &suggestionChips() const { return m_suggestionChips; }

    // Adds the field's text to the card's tags as typed (the write normalises it: an empty
    // or repeated tag changes nothing) and empties the field.
    void submit();

signals:
    // The chips were built again; the popup sizes itself to them.
    void rebuilt();

private:
    void rebuild();
    void fillFlow(QWidget *flow, QList<TagChip *> &chips, const QStringList &tags, bool removable);

    TagEditSession &m_session;
    ColorScheme m_scheme;
    QWidget *m_tagFlow = nullptr;
    QLineEdit *m_field = nullptr;
    QLabel *m_caption = nullptr;
    QWidget *m_suggestionFlow = nullptr;
    QList<TagChip *> m_tagChips;
    QList<TagChip *> m_suggestionChips;
};
