#include "sync/MarkerMemo.h"

#include "model/NoteBreak.h"
#include "model/TearLine.h"

#include <QHash>

namespace MarkerMemo {

namespace {

constexpr qsizetype kMaxLines = 32768;

struct Reading
{
    std::optional<QString> id;
    QString withoutId;
};

const Reading &read(QStringView line)
{
    thread_local QHash<QString, Reading> memo;
    const QString key = line.toString();
    const auto found = memo.constFind(key);
    if (found != memo.cend())
        return *found;
    if (memo.size() >= kMaxLines)
        memo.clear();
    Reading reading;
    if (const auto parsed = TearLine::parse(key))
        reading.id = parsed->id;
    reading.withoutId = TearLine::strippingId(NoteBreak::strippingId(key));
    return *memo.insert(key, reading);
}

// Only lines that open like a marker are worth remembering.
bool mayBeMarker(QStringView line)
{
    return line.startsWith(QLatin1String("<!-- "));
}

} // namespace

std::optional<QString> tearLineId(QStringView line)
{
    if (!line.startsWith(TearLine::kOpening))
        return std::nullopt;
    return read(line).id;
}

QString withoutId(QStringView line)
{
    if (!mayBeMarker(line))
        return line.toString();
    return read(line).withoutId;
}

} // namespace MarkerMemo
