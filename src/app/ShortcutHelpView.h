#pragma once

#include "theme/ColorScheme.h"

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QWidget>

// The keyboard-shortcut help: a heading and a fixed table of the application's ten
// shortcuts, each with its keys, the command's name and what it does. The keys are
// written the way the platform writes them ("Ctrl+N", "Ctrl+Shift+Z"), from the same key
// sequences the menu uses, so the help never names a key the user does not have.
class ShortcutHelpView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kHeading = QStringLiteral("キーボードショートカット");
    static constexpr int kWidth = 420;
    static constexpr int kPadding = 16;
    static constexpr int kKeysColumn = 96;
    static constexpr int kTitleColumn = 88;

    struct Shortcut
    {
        QKeySequence sequence;
        QString title;
        QString detail;
        // The key combination as shown: the sequence in the platform's own text.
        QString keys() const { return sequence.toString(QKeySequence::NativeText); }
    };

    // The ten rows, in the order shown; "終了" last.
    static const QList<Shortcut> &shortcuts();

    explicit ShortcutHelpView(ColorScheme scheme, QWidget *parent = nullptr);
};
