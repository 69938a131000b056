#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The blocks the user can insert, in slash-menu order. Each kind has a Japanese menu
// title, an icon name, the Markdown snippet inserted for text kinds (empty for kinds that
// are inserted as a card or attachment, and for plain text) and the keywords the menu
// searches.
class InsertBlock
{
public:
    enum Kind {
        tearLine,
        heading1,
        heading2,
        text,
        bullet,
        numbered,
        todo,
        task,
        wish,
        quote,
        toggle,
        divider,
        image,
        file,
        table,
        code,
        schedule,
    };
    static constexpr int kCount = schedule + 1;

    constexpr InsertBlock(Kind kind) : m_kind(kind) {}

    constexpr Kind kind() const { return m_kind; }

    // The case name, which is also the id.
    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString title() const;
    // An icon name from the symbol set the menu maps to bundled icons.
    QString systemImage() const;
    QString snippet() const;
    QStringList searchKeywords() const;

    // All 17 kinds, tearLine first and schedule last.
    static QList<InsertBlock> allCases();
    // Exactly one of the 17 case names, case-sensitive; anything else gives nothing.
    static std::optional<InsertBlock> fromRawValue(QStringView raw);

    friend constexpr bool operator==(InsertBlock a, InsertBlock b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

size_t qHash(InsertBlock block, size_t seed = 0);
