/*
 * Looks up each insertable block kind in a static table of UTF-16 literals holding its id, menu
 * title, icon name, snippet and search keywords. Each accessor turns one of these fields into a
 * new QString on every call. Lookups index the table by the enum value, so its rows must stay in
 * enum order. `fromRawValue` searches the rows in order for an exact match, and the hash is taken
 * from the id.
 */
#include "model/InsertBlock.h"

#include <QHashFunctions>

#include <array>
#include <initializer_list>

namespace {

// One table row; the strings are null-terminated literals that `QString::fromUtf16` reads up to
// the terminator.
struct Entry
{
    const char16_t *rawValue;
    const char16_t *title;
    const char16_t *systemImage;
    const char16_t *snippet;
    std::initializer_list<const char16_t *> keywords;
};

// Index = InsertBlock::Kind.
const std::array<Entry, InsertBlock::kCount> &entryTable()
{
    // Built once, on the first call.
    static const std::array<Entry, InsertBlock::kCount> entries{{
        {u"tearLine", u"切り取り線", u"scissors", u"",
         {u"tearline", u"tear", u"note", u"new", u"切り取り線", u"切り取り", u"きりとり", u"新規ノート", u"ノート"}},
        {u"heading1", u"見出し1", u"textformat.size.larger", u"# ",
         {u"heading1", u"h1", u"midashi", u"title", u"大見出し"}},
        {u"heading2", u"見出し2", u"textformat.size", u"## ",
         {u"heading2", u"h2", u"subheading", u"中見出し"}},
        {u"text", u"テキスト", u"text.alignleft", u"",
         {u"text", u"honbun", u"plain", u"paragraph", u"p", u"段落", u"本文"}},
        {u"bullet", u"箇条書き", u"list.bullet", u"- ",
         {u"bullet", u"list", u"ul", u"箇条書き", u"リスト"}},
        {u"numbered", u"番号付き", u"list.number", u"1. ",
         {u"numbered", u"number", u"ordered", u"ol", u"番号付き", u"番号"}},
        {u"todo", u"ToDo", u"checklist", u"- [ ] ",
         {u"todo", u"task", u"check", u"checkbox", u"チェック", u"やること", u"タスク"}},
        {u"task", u"タスク", u"checkmark.circle", u"",
         {u"task", u"due", u"deadline", u"タスク", u"期限", u"やること"}},
        {u"wish", u"したい・欲しい", u"star", u"",
         {u"wish", u"want", u"hoshii", u"したい", u"欲しい", u"ほしい", u"願望", u"ウィッシュ"}},
        {u"quote", u"引用", u"text.quote", u"> ",
         {u"quote", u"blockquote", u"引用"}},
        {u"toggle", u"トグル", u"chevron.right.circle", u"",
         {u"toggle", u"details", u"fold", u"collapse", u"accordion", u"トグル", u"折りたたみ", u"おりたたみ", u"詳細"}},
        {u"divider", u"区切り線", u"minus", u"---",
         {u"divider", u"line", u"separator", u"hr", u"rule", u"区切り線", u"区切り"}},
        {u"image", u"画像", u"photo", u"",
         {u"image", u"img", u"photo", u"picture", u"画像", u"写真"}},
        {u"file", u"ファイル", u"doc", u"",
         {u"file", u"attachment", u"doc", u"document", u"ファイル", u"添付", u"資料"}},
        {u"table", u"テーブル", u"tablecells",
         u"| 列1 | 列2 | 列3 |\n| --- | --- | --- |\n|  |  |  |",
         {u"table", u"grid", u"表", u"テーブル", u"ひょう"}},
        {u"code", u"コード", u"chevron.left.forwardslash.chevron.right", u"```\n\n```",
         {u"code", u"codeblock", u"pre", u"コード", u"```"}},
        {u"schedule", u"スケジュール表", u"calendar.day.timeline.left", u"",
         {u"schedule", u"timeline", u"agenda", u"スケジュール", u"予定", u"予定表", u"タイムライン"}},
    }};
    return entries;
}

const Entry &entry(InsertBlock block)
{
    // No bounds check is made: the kind must be one of the enumerators, whose values run from 0 to
    // `kCount - 1`.
    return entryTable()[static_cast<size_t>(block.kind())];
}

} // namespace

QString InsertBlock::rawValue() const
{
    // Each call copies the literal into a new string; callers that need the value in a loop should
    // keep it.
    return QString::fromUtf16(entry(*this).rawValue);
}

QString InsertBlock::title() const
{
    return QString::fromUtf16(entry(*this).title);
}

QString InsertBlock::systemImage() const
{
    return QString::fromUtf16(entry(*this).systemImage);
}

QString InsertBlock::snippet() const
{
    // Empty for kinds that have no snippet.
    return QString::fromUtf16(entry(*this).snippet);
}

QStringList InsertBlock::searchKeywords() const
{
    QStringList out;
    for (const char16_t *keyword : entry(*this).keywords)
        out.append(QString::fromUtf16(keyword));
    return out;
}

QList<InsertBlock> InsertBlock::allCases()
{
    QList<InsertBlock> out;
    out.reserve(kCount);
    // The enumerators run from 0 to `kCount - 1`, so casting each index gives every kind in menu
    // order.
    for (int i = 0; i < kCount; ++i)
        out.append(InsertBlock(static_cast<Kind>(i)));
    return out;
}

std::optional<InsertBlock> InsertBlock::fromRawValue(QStringView raw)
{
    for (int i = 0; i < kCount; ++i) {
        // An exact comparison, so "Bullet" or " bullet" gives nothing.
        if (raw == QStringView(entryTable()[static_cast<size_t>(i)].rawValue))
            return InsertBlock(static_cast<Kind>(i));
    }
    return std::nullopt;
}

size_t qHash(InsertBlock block, size_t seed)
{
    // Hashing the id stays consistent with `==`, because each kind has exactly one id.
    return qHash(block.rawValue(), seed);
}
