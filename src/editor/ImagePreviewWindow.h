#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class QLabel;

// The one window that previews image files for every note view: a top-level window with
// the image scaled to fit, closed with Escape or Space. Only regular files are read, so a
// path in a synced note that names a pipe or a device can never block the interface.
class ImagePreviewWindow : public QWidget
{
    Q_OBJECT
public:
    // The shared window, made on first use.
    static ImagePreviewWindow *shared();

    // Reads `path` (orientation applied) and shows it titled `title` (the name the note
    // shows for it; the file's own name is a stored one); when the window is already
    // visible it only reloads, otherwise it is placed over `owner`'s window near `source`
    // (a screen rectangle; the owner's centre when empty), whole on the screen, shown and
    // raised. False, with nothing changed, for anything that is not a regular file.
    bool preview(const QString &path, const QString &title = QString(), const QRect &source = QRect(),
                 const QWidget *owner = nullptr);

    QString path() const { return m_path; }
    const QImage &image() const { return m_image; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    explicit ImagePreviewWindow(QWidget *parent = nullptr);
    void showScaled();

    QLabel *m_label = nullptr;
    QString m_path;
    QImage m_image;
};
