#include "model/WishModel.h"

#include <QStringBuilder>

std::optional<WishModel> WishModel::parse(const QString &line)
{
    const bool achieved = line.startsWith(kDoneBox);
    if (!achieved && !line.startsWith(kOpenBox))
        return std::nullopt;
    if (!line.endsWith(kSuffix))
        return std::nullopt;
    const qsizetype length = line.size() - kOpenBox.size() - kSuffix.size();
    if (length < 0)
        return std::nullopt;
    return WishModel{line.mid(kOpenBox.size(), length), achieved};
}

QString WishModel::markdown() const
{
    return (achieved ? kDoneBox : kOpenBox) % title % kSuffix;
}
