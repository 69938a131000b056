#pragma once

#include <QHashFunctions>
#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// How wide the timeline lays out the editor column. Stored by the settings window under
// kSettingKey as its raw value.
class EditorWidthMode
{
public:
    // In declaration order, which is also the order the settings list them in.
    enum Case : quint8 { standard, wide, full };

    static constexpr int kCaseCount = 3;
    static constexpr QLatin1String kSettingKey{"editor.contentWidth"};
    static constexpr Case kDefault = standard;

    constexpr EditorWidthMode(Case c = kDefault) : m_case(c) {}

    static const std::array<EditorWidthMode, kCaseCount> &allCases();

    // Exact, case-sensitive match of a raw value; no trimming.
    static std::optional<EditorWidthMode> fromRaw(QStringView raw);
    // What a stored preference means to the timeline: "wide" and "full" are themselves,
    // any other text (missing, unknown, differently cased) is the standard width.
    static EditorWidthMode fromStored(QStringView stored);

    Case value() const { return m_case; }
    QString toRaw() const;
    QString id() const { return toRaw(); }

    // The widest the column may be, in points; none for the full width.
    std::optional<qreal> maxColumnWidth() const;

    friend constexpr bool operator==(EditorWidthMode a, EditorWidthMode b) { return a.m_case == b.m_case; }
    friend size_t qHash(EditorWidthMode m, size_t seed = 0) { return ::qHash(int(m.m_case), seed); }

private:
    Case m_case;
};
