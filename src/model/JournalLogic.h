#pragma once

#include <QString>

#include <functional>

// Stateless functions over the whole note text: how it falls into lines and identified
// sections, and the repairs the timeline and the sync engine make to it.
namespace JournalLogic {

struct BackfillResult
{
    QString content;
    bool changed = false;

    bool operator==(const BackfillResult &) const = default;
};

// Gives every tear-line that carries no id " id:" plus one new generator value right after
// its date (before any tags). Line terminators ("\n", "\r\n", none) are kept byte for
// byte. When no tear-line lacked an id the text comes back unchanged, changed is false and
// the generator is never called.
BackfillResult backfillSectionIds(const QString &content, const std::function<QString()> &generator);

} // namespace JournalLogic
