#pragma once

#include "model/NoteStore.h"

#include <QString>

// The user's explanation of a note store error: a Japanese reason for the kinds of trouble
// the store recognises, followed by the store's own technical text for whoever needs it.
namespace StoreErrorText {

// The Japanese reason, empty for a kind the store could not tell.
QString reason(NoteStore::Problem problem);

// "<reason>\n詳細: <technical>", or the technical text alone when there is no reason.
QString describe(NoteStore::Problem problem, const QString &technical);

} // namespace StoreErrorText
