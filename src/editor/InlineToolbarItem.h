#pragma once

#include <QHashFunctions>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// One button of the inline formatting toolbar. The settings window keeps the ordered list
// of enabled items under kSettingKey as the raw values joined with ",".
class InlineToolbarItem
{
public:
    // In declaration order, the order of the default list and of the disabled tail.
    enum Case : quint8 { bold, italic, code };

    static constexpr int kCaseCount = 3;
    static constexpr QLatin1String kSettingKey{"editor.inlineToolbarItems"};

    constexpr InlineToolbarItem(Case c = bold) : m_case(c) {}

    static const std::array<InlineToolbarItem, kCaseCount> &allCases();

    // Exact, case-sensitive match of a raw value; no trimming.
    static std::optional<InlineToolbarItem> fromRaw(QStringView raw);

    // The raw values in the given order joined with "," (no spaces; repeats are kept).
    static QString encode(const QList<InlineToolbarItem> &items);
    // The items a stored text names, in its order: pieces between commas, each trimmed of
    // spaces and tabs only, matched exactly; empty and unknown pieces and repeats dropped.
    static QList<InlineToolbarItem> decode(QStringView text);
    // decode(text) followed by every case it does not hold, in declaration order.
    static QList<InlineToolbarItem> decodeIncludingDisabled(QStringView text);
    // The stored text when nothing is stored: every case in declaration order.
    static QString defaultEncoding();

    Case value() const { return m_case; }
    QString toRaw() const;
    QString id() const { return toRaw(); }

    friend constexpr bool operator==(InlineToolbarItem a, InlineToolbarItem b) { return a.m_case == b.m_case; }
    friend size_t qHash(InlineToolbarItem item, size_t seed = 0) { return ::qHash(int(item.m_case), seed); }

private:
    Case m_case;
};
