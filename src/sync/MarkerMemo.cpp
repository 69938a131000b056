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

// A remembered line with its hash. Marker lines all have about the same length, so a
// table probe that compared the texts would read a stranger's characters at nearly every
// step; comparing the kept hashes first leaves that to the one entry that matches.
struct LineKey
{
    QString line;
    size_t hash = 0;

    bool operator==(const LineKey &other) const { return hash == other.hash && line == other.line; }
};

size_t qHash(const LineKey &key, size_t = 0)
{
    return key.hash;
}

const Reading &read(QStringView line)
{
    thread_local QHash<LineKey, Reading> memo;
    // The lookup key borrows the note's characters: nothing is copied unless the line is new.
    const size_t hash = ::qHash(line);
    const auto found = memo.constFind(LineKey{QString::fromRawData(line.data(), line.size()), hash});
    if (found != memo.cend())
        return *found;
    if (memo.size() >= kMaxLines)
        memo.clear();
    const QString key = line.toString();
    Reading reading;
    if (const auto parsed = TearLine::parse(key))
        reading.id = parsed->id;
    reading.withoutId = TearLine::strippingId(NoteBreak::strippingId(key));
    return *memo.insert(LineKey{key, hash}, std::move(reading));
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
