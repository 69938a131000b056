/*
 * Builds a fixed-size, window-modal dialog that shows a pairing string as a QR code, with a
 * warning, captions and two buttons, and hands the string to the injected copy callback on
 * request. The constructor lays out the column from top to bottom, renders the code once through
 * showCode, and sizes the dialog last from the finished column. codePixmap reads back what
 * showCode put on the label, or gives a null pixmap when the label was hidden for lack of a code.
 */
#include "settings/PairingSheet.h"

#include "settings/CloudSyncQRCode.h"
#include "settings/SettingsCaption.h"
#include "settings/SettingsStyle.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PairingSheet::PairingSheet(const QString &pairingString, std::function<void(const QString &)> copy, QWidget *parent)
    : QDialog(parent), m_pairingString(pairingString), m_copy(std::move(copy))
{
    setObjectName(QStringLiteral("cloudSync.pairingSheet"));
    setWindowTitle(QStringLiteral("ペアリング"));
    setWindowModality(Qt::WindowModal);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    m_code = new QLabel(this);
    m_code->setObjectName(QStringLiteral("pairing.code"));
    m_code->setFixedSize(kCodeSide, kCodeSide);
    column->addWidget(m_code, 0, Qt::AlignHCenter);
    // showCode runs after m_code exists and before the final sizing, so a label hidden here drops
    // out of the height computed at the end.
    showCode();

    auto *warning = new QLabel(QStringLiteral("この画面の撮影やペアリング文字列の共有で全ノートの読み書きが可能になります"), this);
    warning->setObjectName(QStringLiteral("pairing.warning"));
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);
    warning->setAlignment(Qt::AlignHCenter);
    warning->setFont(SettingsStyle::font(11));
    SettingsStyle::setTextColor(warning, SettingsStyle::color(this, SemanticColor::red));
    column->addWidget(warning);

    auto *scan = new SettingsCaption(
        QStringLiteral("Android版の「設定 > クラウド同期」のアプリ内スキャナで読み取ってください(OS標準カメラは使わない)。"), this);
    scan->setAlignment(Qt::AlignHCenter);
    column->addWidget(scan);

    auto *copyButton = new QPushButton(QStringLiteral("ペアリング文字列をコピー"), this);
    copyButton->setObjectName(QStringLiteral("pairing.copy"));
    // Not auto-default, so Enter goes to the close button set as default below and does not copy.
    copyButton->setAutoDefault(false);
    connect(copyButton, &QPushButton::clicked, this, [this] {
        // An empty pairing string or an empty callback turns the click into a no-op.
        if (!m_pairingString.isEmpty() && m_copy)
            m_copy(m_pairingString);
    });
    column->addWidget(copyButton, 0, Qt::AlignHCenter);

    auto *pass = new SettingsCaption(
        QStringLiteral("別の端末で参加する場合は、コピーした文字列を相手の「設定 > クラウド同期 > 既存の同期に参加」へ安全な経路で渡して貼り付けてください。"),
        this);
    pass->setAlignment(Qt::AlignHCenter);
    column->addWidget(pass);

    auto *close = new QPushButton(QStringLiteral("閉じる"), this);
    close->setObjectName(QStringLiteral("pairing.close"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    column->addWidget(close, 0, Qt::AlignHCenter);
    // The wrapped texts need their height at this width; the dialog would otherwise take
    // its height from one-line hints and squeeze the texts under the code.
    column->activate();
    // The height is taken for exactly kWidth, margins included, so the fixed size fits the wrapped
    // texts at that width.
    setFixedSize(kWidth, column->totalHeightForWidth(kWidth));
}

void PairingSheet::showCode()
{
    // An empty pairing string skips generation; that case and a generator that returns no image
    // both hide the label.
    const std::optional<QImage> image =
        m_pairingString.isEmpty() ? std::nullopt : CloudSyncQRCode::image(m_pairingString, 8);
    if (!image) {
        m_code->hide();
        return;
    }
    // Whole device pixels per module where the scale allows, and no smoothing: a scanner
    // needs hard edges.
    const qreal ratio = devicePixelRatioF();
    // For example, at ratio 1.5 the 240 pixel side becomes 360 device pixels; the pixmap then
    // carries ratio 1.5, so it still takes up 240 logical pixels.
    const int side = qRound(kCodeSide * ratio);
    // KeepAspectRatio keeps a non-square image inside the square, and FastTransformation picks
    // nearest pixels without blending module edges.
    QPixmap pixmap = QPixmap::fromImage(image->scaled(side, side, Qt::KeepAspectRatio, Qt::FastTransformation));
    pixmap.setDevicePixelRatio(ratio);
    m_code->setPixmap(pixmap);
}

QPixmap PairingSheet::codePixmap() const
{
    return m_code->isHidden() ? QPixmap() : m_code->pixmap();
}
