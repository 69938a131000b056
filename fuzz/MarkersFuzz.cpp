// The note's marker lines, line by line: a tear-line or note-break that reads is written
// back by the writers into a line that reads back to the same values, and the id
// strippers leave a line that still reads (without its id).

#include "FuzzCheck.h"

#include "model/NoteBreak.h"
#include "model/SectionId.h"
#include "model/TearLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > FuzzCheck::kMaxInput)
        return 0;
    const QStringList lines = FuzzCheck::text(data, size).split(u'\n');
    for (const QString &line : lines) {
        if (const std::optional<TearLine::Parsed> tear = TearLine::parse(line)) {
            const QString written = TearLine::marker(tear->date, tear->id, TearLine::normalizedTags(tear->tags));
            const std::optional<TearLine::Parsed> again = TearLine::parse(written);
            FUZZ_CHECK(again && again->date == tear->date && again->id == tear->id,
                       QStringLiteral("line: ") + line + QStringLiteral("\nwritten: ") + written);
            FUZZ_CHECK(again->tags == TearLine::normalizedTags(tear->tags), QStringLiteral("tags of ") + line);
            const std::optional<TearLine::Parsed> stripped = TearLine::parse(TearLine::strippingId(line));
            FUZZ_CHECK(stripped && !stripped->id && stripped->date == tear->date,
                       QStringLiteral("stripped: ") + TearLine::strippingId(line));
        }
        if (const std::optional<QDateTime> date = NoteBreak::date(line)) {
            const std::optional<QString> id = NoteBreak::id(line);
            FUZZ_CHECK(!id || SectionId::isValid(*id), QStringLiteral("id of ") + line);
            const QString written = NoteBreak::marker(*date, id);
            FUZZ_CHECK(NoteBreak::date(written) == date && NoteBreak::id(written) == id,
                       QStringLiteral("line: ") + line + QStringLiteral("\nwritten: ") + written);
            const QString stripped = NoteBreak::strippingId(line);
            FUZZ_CHECK(NoteBreak::date(stripped) && !NoteBreak::id(stripped), QStringLiteral("stripped: ") + stripped);
        }
        // A tag list cleaned for writing is clean: cleaning it again changes nothing.
        const QStringList tags = line.split(u',');
        const QStringList clean = TearLine::normalizedTags(tags);
        FUZZ_CHECK(TearLine::normalizedTags(clean) == clean, QStringLiteral("tags: ") + line);
    }
    return 0;
}
