#pragma once

#include <QString>
#include <QStringList>

// The attachment ids the note refers to, as the sync engine reports them to the relay.
namespace AttachmentRefs {

// Every distinct id that directly follows "narvelo://att/" anywhere in `text` (the 32
// characters after each occurrence, kept only when they form a valid id), sorted by plain
// string comparison.
QStringList extract(const QString &text);

} // namespace AttachmentRefs
