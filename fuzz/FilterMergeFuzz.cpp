// The filtered views: a note prepared the way the timeline prepares it before it shows a
// filter, filtered by each of its first tags and by its open tasks, merges back byte for
// byte when the view comes back unedited.

#include "FuzzCheck.h"

#include "model/JournalLogic.h"

namespace {

// Fresh valid section ids in a fixed order, so a failing input reproduces.
std::function<QString()> counterIds()
{
    auto next = std::make_shared<int>(0);
    return [next] { return QStringLiteral("Fz%1").arg(++*next, 6, 10, QLatin1Char('0')); };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > FuzzCheck::kMaxInput)
        return 0;
    const auto generator = counterIds();
    const QString note = JournalLogic::prepareForFilter(FuzzCheck::text(data, size), generator).content;

    // Every section, then the sections of each of the first few tags.
    QList<QStringList> filters{JournalLogic::allSectionIds(note)};
    const QStringList tags = JournalLogic::allTags(note);
    for (qsizetype i = 0; i < std::min<qsizetype>(tags.size(), 3); ++i)
        filters.append(JournalLogic::sectionIds(note, tags.at(i)));
    for (const QStringList &ids : std::as_const(filters)) {
        const QString view = JournalLogic::extractSections(note, ids);
        const JournalLogic::FilteredMerge merged = JournalLogic::mergeFilteredEdit(note, view, ids, generator);
        FUZZ_CHECK(merged.content == note, QStringLiteral("ids: ") + ids.join(u',') + QStringLiteral("\nmerged:\n")
                                               + merged.content);
        FUZZ_CHECK(!merged.reidentified, QStringLiteral("an unedited view was given new ids"));
    }

    const JournalLogic::TaskFilterSnapshot snapshot = JournalLogic::taskFilterSnapshot(note);
    const QString tasks = JournalLogic::extractTaskLines(note, snapshot);
    const JournalLogic::TaskMerge merged = JournalLogic::mergeTaskFilteredEdit(note, tasks, snapshot);
    FUZZ_CHECK(merged.content == note, QStringLiteral("task view:\n") + tasks + QStringLiteral("\nmerged:\n")
                                           + merged.content);
    return 0;
}
