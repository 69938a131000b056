/*
 * Reads and writes wish lines. A line that parses writes back unchanged.
 */
#include "model/WishModel.h"

#include "foundation/Text.h"

#include <QStringBuilder>

std::optional<WishModel> WishModel::parse(QStringView line)
{
    const bool achieved = Text::startsWithAscii(line, kDoneBox);
    if (!achieved && !Text::startsWithAscii(line, kOpenBox))
        return std::nullopt;
    if (!Text::endsWithAscii(line, kSuffix))
        return std::nullopt;
    // The box and the suffix can share a space. "- [ ] <!-- wish -->" passes both tests, but its
    // length is -1, so it is no wish.
    const qsizetype length = line.size() - kOpenBox.size() - kSuffix.size();
    if (length < 0)
        return std::nullopt;
    return WishModel{line.mid(kOpenBox.size(), length).toString(), achieved};
}

QString WishModel::markdown() const
{
    return (achieved ? kDoneBox : kOpenBox) % title % kSuffix;
}
