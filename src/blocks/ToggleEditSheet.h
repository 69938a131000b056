#pragma once

#include "blocks/CardSheetDialog.h"
#include "theme/ColorScheme.h"

class QLineEdit;
class QPlainTextEdit;

// A toggle card's title ("タイトル", optional) and body. The body has the focus when the
// sheet shows; both are handed on as typed.
class ToggleEditSheet : public CardSheetDialog
{
    Q_OBJECT
public:
    ToggleEditSheet(const QString &title, const QString &body, ColorScheme scheme, QWidget *parent = nullptr);

    // The title on one line (a pasted line break becomes a space), otherwise untrimmed.
    QString titleText() const;
    // The body exactly as it stands, blank lines and U+00A0 included.
    QString bodyText() const;

    QLineEdit *titleField() const { return m_title; }
    QPlainTextEdit *bodyEditor() const { return m_body; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_title = nullptr;
    QPlainTextEdit *m_body = nullptr;
};
