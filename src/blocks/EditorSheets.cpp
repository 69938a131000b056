#include "blocks/EditorSheets.h"

#include "blocks/BlockEditor.h"
#include "blocks/InlineSessions.h"
#include "blocks/TableEditSheet.h"

EditorSheets::EditorSheets(BlockEditor &blocks)
    : QObject(&blocks)
    , m_blocks(&blocks)
{
}

void EditorSheets::install()
{
    if (!m_blocks)
        return;
    QPointer<EditorSheets> self(this);
    m_blocks->presentTableEditor = [self](const BlockCardPtr &card) {
        if (self)
            self->presentTableEditor(card);
    };
}

EditorSheets *EditorSheets::of(const BlockEditor &blocks)
{
    return blocks.findChild<EditorSheets *>(QString(), Qt::FindDirectChildrenOnly);
}

void EditorSheets::endInlineSessions()
{
    if (InlineSessions *sessions = m_blocks ? InlineSessions::of(*m_blocks) : nullptr)
        sessions->commitAll();
}

namespace {

ColorScheme schemeOf(const BlockEditor &blocks)
{
    return blocks.coordinator() ? blocks.coordinator()->inputs().theme.colorScheme() : ColorScheme::light;
}

// Shows `sheet` through the block editor; the sheet while it is the one shown, else null.
template <typename Sheet>
Sheet *shown(BlockEditor &blocks, Sheet *sheet, const BlockCardPtr &card, const QString &undoName,
             std::function<std::optional<MdCard>()> result)
{
    QPointer<Sheet> watched(sheet);
    blocks.presentEditorSheet(sheet, card, undoName, std::move(result));
    return watched && blocks.editorSheetWindow() == watched ? watched.data() : nullptr;
}

} // namespace

TableEditSheet *EditorSheets::presentTableEditor(const BlockCardPtr &card)
{
    if (!m_blocks || !card || !std::holds_alternative<TableModel>(card->model()))
        return nullptr;
    endInlineSessions();
    QList<QStringList> rows = std::get<TableModel>(card->model()).rows;
    if (rows.isEmpty())
        rows = {{QString(), QString()}, {QString(), QString()}};
    auto *sheet = new TableEditSheet(rows, schemeOf(*m_blocks));
    QPointer<TableEditSheet> watched(sheet);
    return shown(*m_blocks, sheet, card, QStringLiteral("テーブルを編集"), [watched]() -> std::optional<MdCard> {
        if (!watched)
            return std::nullopt;
        return TableModel{watched->rows()};
    });
}
