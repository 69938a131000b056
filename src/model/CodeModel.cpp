/*
 * Joins fence, language, code and closing fence in one pass.
 */
#include "model/CodeModel.h"

#include <QStringBuilder>

QString CodeModel::markdown() const
{
    return kFence % language % u'\n' % text % u'\n' % kFence;
}
