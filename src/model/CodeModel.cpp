#include "model/CodeModel.h"

QString CodeModel::markdown() const
{
    return kFence + language + u'\n' + text + u'\n' + kFence;
}
