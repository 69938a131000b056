/*
 * Converts block kinds and image alignments to and from their stored raw values and names. Both
 * name tables are indexed by the enum's integer value, so each table's order must follow its
 * enum's declaration. blockKindFromVariant accepts only integer-typed variants and passes them
 * through blockKindFromRaw's range check.
 */
#include "markdown/BlockKind.h"

#include <array>

namespace {

// Entry n names the kind with raw value n, so a new kind needs its name at that same index.
constexpr std::array<QLatin1String, kBlockKindCount> kCaseNames{
    QLatin1String("bullet"),   QLatin1String("numbered"), QLatin1String("checkbox"),
    QLatin1String("checkboxChecked"), QLatin1String("quote"), QLatin1String("divider"),
    QLatin1String("noteBreak"), QLatin1String("image"),   QLatin1String("file"),
    QLatin1String("table"),    QLatin1String("code"),     QLatin1String("tearLine"),
    QLatin1String("toggle"),   QLatin1String("task"),     QLatin1String("wish"),
    QLatin1String("schedule"),
};

constexpr std::array<QLatin1String, 3> kAlignmentNames{
    QLatin1String("left"), QLatin1String("center"), QLatin1String("right")};

} // namespace

std::optional<BlockKind> blockKindFromRaw(qint64 raw)
{
    // For example, 16 or -1 give no kind.
    if (raw < 0 || raw >= kBlockKindCount)
        return std::nullopt;
    return static_cast<BlockKind>(raw);
}

std::optional<BlockKind> blockKindFromVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        return blockKindFromRaw(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: {
        const qulonglong raw = value.toULongLong();
        // The unsigned value is range-checked before it is narrowed to qint64.
        return raw < qulonglong(kBlockKindCount) ? blockKindFromRaw(qint64(raw)) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

QLatin1String caseName(BlockKind kind)
{
    return kCaseNames[static_cast<size_t>(rawValue(kind))];
}

std::optional<ImageAlignment> imageAlignmentFromRaw(QStringView raw)
{
    // Exact, case-sensitive comparison; a name's position in kAlignmentNames is its enum value.
    for (size_t i = 0; i < kAlignmentNames.size(); ++i) {
        if (raw == kAlignmentNames[i])
            return static_cast<ImageAlignment>(i);
    }
    return std::nullopt;
}

QLatin1String rawValue(ImageAlignment alignment)
{
    return kAlignmentNames[static_cast<size_t>(alignment)];
}
