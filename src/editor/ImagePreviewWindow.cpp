#include "editor/ImagePreviewWindow.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The share of the screen a new preview may take.
constexpr qreal kScreenShare = 0.8;
constexpr int kMinimumSide = 120;

} // namespace

ImagePreviewWindow *ImagePreviewWindow::shared()
{
    static QPointer<ImagePreviewWindow> window;
    if (!window)
        window = new ImagePreviewWindow;
    return window;
}

ImagePreviewWindow::ImagePreviewWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_label(new QLabel(this))
{
    setWindowTitle(QStringLiteral("プレビュー"));
    // Closing the preview never counts as closing the application's last window.
    setAttribute(Qt::WA_QuitOnClose, false);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setMinimumSize(1, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
}

bool ImagePreviewWindow::preview(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    QImageReader reader(info.absoluteFilePath());
    reader.setAutoTransform(true);
    m_image = reader.read();
    m_path = info.absoluteFilePath();
    setWindowTitle(info.fileName());
    if (isVisible()) {
        showScaled();
        return true;
    }
    QSize size = m_image.isNull() ? QSize(kMinimumSide * 3, kMinimumSide * 2) : m_image.size();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QSize room = (QSizeF(screen->availableSize()) * kScreenShare).toSize();
        if (size.width() > room.width() || size.height() > room.height())
            size.scale(room, Qt::KeepAspectRatio);
    }
    resize(size.expandedTo(QSize(kMinimumSide, kMinimumSide)));
    show();
    raise();
    activateWindow();
    showScaled();
    return true;
}

void ImagePreviewWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ImagePreviewWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    showScaled();
}

void ImagePreviewWindow::showScaled()
{
    if (m_image.isNull()) {
        m_label->setPixmap(QPixmap());
        return;
    }
    const qreal ratio = devicePixelRatioF();
    const QSize room = m_label->size() * ratio;
    QImage scaled = m_image.size().width() > room.width() || m_image.size().height() > room.height()
                        ? m_image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        : m_image;
    QPixmap pixmap = QPixmap::fromImage(scaled);
    pixmap.setDevicePixelRatio(ratio);
    m_label->setPixmap(pixmap);
}
