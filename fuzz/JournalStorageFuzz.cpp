// The journal storage: loading a stored note and saving it again. The first save is a
// fixed point, and every paragraph that is not blank keeps the date and id it was loaded
// with (a blank line inside a dated run reads with the run's date, which it does not
// show); from the second load on, the dates and ids of every paragraph stay. The save,
// written in one pass over the writer's text, is the writer's lines combined with the
// dates and ids, as the lines are joined one by one.

#include "FuzzCheck.h"

#include "foundation/Text.h"
#include "markdown/JournalStorage.h"
#include "markdown/MarkdownWriter.h"
#include "model/JournalLines.h"

namespace {

QString describe(const MdDoc &doc)
{
    QString out;
    for (const MdParagraph &p : doc.paragraphs) {
        out += (p.date ? p.date->toString(Qt::ISODate) : QStringLiteral("-")) + u' '
            + p.sectionId.value_or(QStringLiteral("-")) + u' ' + p.text() + u'\n';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > FuzzCheck::kMaxInput)
        return 0;
    const QString stored = FuzzCheck::text(data, size);
    const MdDoc first = JournalStorage::load(stored);
    const QString once = JournalStorage::save(first);
    const MdDoc second = JournalStorage::load(once);
    const QString twice = JournalStorage::save(second);
    FUZZ_CHECK(twice == once, QStringLiteral("once:\n") + once + QStringLiteral("\ntwice:\n") + twice);
    const auto dates = JournalStorage::paragraphDates(first);
    const auto ids = JournalStorage::paragraphIds(first);
    const QString combined = JournalLines::combine(MarkdownAppKit::markdownLines(first), dates, ids);
    FUZZ_CHECK(combined == once, QStringLiteral("saved:\n") + once + QStringLiteral("\ncombined:\n") + combined);
    const auto datesAgain = JournalStorage::paragraphDates(second);
    const auto idsAgain = JournalStorage::paragraphIds(second);
    FUZZ_CHECK(datesAgain.size() == dates.size(), QStringLiteral("paragraph count changed"));
    for (qsizetype k = 0; k < dates.size(); ++k) {
        if (Text::trimSpacesTabs(first.paragraphs[k].text()).isEmpty())
            continue;
        FUZZ_CHECK(datesAgain[k] == dates[k] && idsAgain[k] == ids[k],
                   QStringLiteral("paragraph %1 loaded:\n").arg(k) + describe(first) + QStringLiteral("reloaded:\n")
                       + describe(second));
    }
    const MdDoc third = JournalStorage::load(twice);
    FUZZ_CHECK(JournalStorage::paragraphDates(third) == datesAgain && JournalStorage::paragraphIds(third) == idsAgain,
               QStringLiteral("reloaded:\n") + describe(second) + QStringLiteral("again:\n") + describe(third));
    return 0;
}
