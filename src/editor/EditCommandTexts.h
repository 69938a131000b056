#pragma once

#include <QString>

// The names of the editing commands, one set for the menu bar's 編集 menu and the note's
// context menu, so both say the same thing.
namespace EditCommandTexts {

inline QString undo() { return QStringLiteral("取り消す"); }
inline QString redo() { return QStringLiteral("やり直す"); }
inline QString cut() { return QStringLiteral("カット"); }
inline QString copy() { return QStringLiteral("コピー"); }
inline QString paste() { return QStringLiteral("ペースト"); }
inline QString erase() { return QStringLiteral("削除"); }
inline QString selectAll() { return QStringLiteral("すべてを選択"); }

} // namespace EditCommandTexts
