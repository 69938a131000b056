#pragma once

#include "blocks/CardSheetDialog.h"
#include "theme/ColorScheme.h"

class QLineEdit;
class QPlainTextEdit;

// A code card as a whole: its language ("言語") and its code in a monospaced editor, which
// has the focus when the sheet shows. Return is a line break in the code; Ctrl+Return
// confirms from anywhere in the sheet.
class CodeEditSheet : public CardSheetDialog
{
    Q_OBJECT
public:
    CodeEditSheet(const QString &text, const QString &language, ColorScheme scheme, QWidget *parent = nullptr);

    // The code exactly as it stands, blank lines and U+00A0 included.
    QString text() const;
    // The language on one line, trimmed of spaces and tabs.
    QString language() const;

    QLineEdit *languageField() const { return m_language; }
    QPlainTextEdit *codeEditor() const { return m_code; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_language = nullptr;
    QPlainTextEdit *m_code = nullptr;
};
