/*
 * One shared top-level preview window. preview reads a regular file into an image, titles the
 * window, and on its first showing sizes and places it. showScaled fits the image into the label,
 * and resizeEvent calls it again so the picture follows the window's size. Escape or Space closes
 * the window, and closing it does not quit the application.
 */
#include "editor/ImagePreviewWindow.h"

#include "editor/WindowPlacement.h"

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
// The smallest side the window may have; an unreadable image gets a placeholder window of three by
// two sides, 360 × 240.
constexpr int kMinimumSide = 120;
// The title of an image the note gives no name.
const QString kUntitled = QStringLiteral("画像");

} // namespace

ImagePreviewWindow *ImagePreviewWindow::shared()
{
    // The QPointer turns null when the window is deleted, so the next call builds a fresh one; the
    // window has no parent.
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

bool ImagePreviewWindow::preview(const QString &path, const QString &title, const QRect &source,
                                 const QWidget *owner)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    QImageReader reader(info.absoluteFilePath());
    reader.setAutoTransform(true);
    // A regular file that is not a readable image still returns true: the image is null and
    // showScaled clears the label.
    m_image = reader.read();
    m_path = info.absoluteFilePath();
    const QString shown = title.trimmed();
    setWindowTitle(shown.isEmpty() ? kUntitled : shown);
    // Already shown: it keeps its place and size and only draws the new image.
    if (isVisible()) {
        showScaled();
        return true;
    }
    // The centre comes from source, else from the owner's window; the screen is the one under that
    // point, else the owner's or the primary one; with neither source nor owner the window goes to
    // that screen's centre.
    QPoint centre = source.isValid() ? source.center() : QPoint();
    if (!source.isValid() && owner && owner->window())
        centre = owner->window()->geometry().center();
    const QScreen *screen = QGuiApplication::screenAt(centre);
    if (!screen)
        screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!source.isValid() && !owner && screen)
        centre = screen->availableGeometry().center();
    // Example: a 4000 × 3000 image on a 1920 × 1080 available area gets room 1536 × 864 and scales
    // to 1152 × 864; an image that fits keeps its own size.
    QSize size = m_image.isNull() ? QSize(kMinimumSide * 3, kMinimumSide * 2) : m_image.size();
    if (screen) {
        const QSize room = (QSizeF(screen->availableSize()) * kScreenShare).toSize();
        if (size.width() > room.width() || size.height() > room.height())
            size.scale(room, Qt::KeepAspectRatio);
    }
    resize(size.expandedTo(QSize(kMinimumSide, kMinimumSide)));
    WindowPlacement::place(*this, centre, owner);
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
    // room is in device pixels, so at ratio 2 a 600 × 400 label takes up to 1200 × 800; images are
    // only scaled down, and the pixmap's ratio makes it draw at the label's logical size.
    const qreal ratio = devicePixelRatioF();
    const QSize room = m_label->size() * ratio;
    QImage scaled = m_image.size().width() > room.width() || m_image.size().height() > room.height()
                        ? m_image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        : m_image;
    QPixmap pixmap = QPixmap::fromImage(scaled);
    pixmap.setDevicePixelRatio(ratio);
    m_label->setPixmap(pixmap);
}
