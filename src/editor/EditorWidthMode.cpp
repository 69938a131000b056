/*
 * Maps each width case to its stored raw text and its column cap; kRaw is indexed by the case
 * value, so its order must follow the enum.
 */
#include "editor/EditorWidthMode.h"

namespace {

constexpr std::array<QLatin1String, EditorWidthMode::kCaseCount> kRaw{
    QLatin1String("standard"), QLatin1String("wide"), QLatin1String("full")};

} // namespace

const std::array<EditorWidthMode, EditorWidthMode::kCaseCount> &EditorWidthMode::allCases()
{
    static const std::array<EditorWidthMode, kCaseCount> cases{standard, wide, full};
    return cases;
}

std::optional<EditorWidthMode> EditorWidthMode::fromRaw(QStringView raw)
{
    for (const EditorWidthMode mode : allCases()) {
        if (raw == kRaw[mode.m_case])
            return mode;
    }
    return std::nullopt;
}

EditorWidthMode EditorWidthMode::fromStored(QStringView stored)
{
    // Any text fromRaw rejects, whatever its case or spacing, falls back to standard.
    return fromRaw(stored).value_or(EditorWidthMode(standard));
}

QString EditorWidthMode::toRaw() const
{
    return kRaw[m_case];
}

std::optional<qreal> EditorWidthMode::maxColumnWidth() const
{
    // In points: 760 for standard and 1080 for wide; full leaves the switch and has no cap.
    switch (m_case) {
    case standard:
        return 760.0;
    case wide:
        return 1080.0;
    case full:
        break;
    }
    return std::nullopt;
}
