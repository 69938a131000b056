#pragma once

#include <QString>

// A byte count as a file manager shows it: decimal units (1 KB = 1000 bytes), one decimal
// at most ("1.5 KB", "3.4 MB", "2 GB"), whole bytes below 1000 ("999 バイト"). Every size
// shown to the user goes through here, so the file card and the settings agree.
namespace FileSizeText {

QString format(qint64 bytes);

} // namespace FileSizeText
