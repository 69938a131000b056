#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

// The sheet that hands the credentials to another device: the pairing string's QR code at
// 240 × 240 with hard module edges, a red warning, two captions, "ペアリング文字列をコピー"
// and "閉じる". Window-modal to the settings window, opened with open(): no event loop of
// its own. Without a pairing string there is no image and the copy does nothing.
class PairingSheet : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kCodeSide = 240;

    // `copy` puts the pairing string on the clipboard (the concealed clipboard).
    PairingSheet(const QString &pairingString, std::function<void(const QString &)> copy, QWidget *parent = nullptr);

    // The QR image shown; null without one.
    QPixmap codePixmap() const;

private:
    void showCode();

    QString m_pairingString;
    std::function<void(const QString &)> m_copy;
    QLabel *m_code = nullptr;
};
