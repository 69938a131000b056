#pragma once

#include "cards/BlockCard.h"
#include "cards/CardAttachmentServices.h"

#include <QDateTime>
#include <QImage>

#include <utility>

// Cards of blocks that are not editable text: a picture, a file link and the dated header
// of a note.

// A picture from a file URL or an attachment reference. A note makes a card for each of
// its pictures while it loads, and most are never laid out or drawn, so the card looks
// for its file only when first asked for its size or picture (the layout asks when it
// places the card's line, which it does near the view or when the line is drawn): then it
// reads the picture's size from the file's header. The pixels are decoded when the card
// is drawn, through the shared thumbnail cache, whose bound is then the only memory they
// take; the card keeps none. Without the file the card asks for the attachment once, at
// that first look; once the download arrived the editor calls reloadFromCache(). The first
// look of a card that refers to an attachment may also be made away from the window's
// thread once the note is in (PictureLookUps), so that every missing picture of the note is
// asked for, not only those the view came near.
class ImageAttachment : public BlockCard
{
public:
    static constexpr int kMaxPixelSize = 2048;
    static constexpr qreal kMinWidth = 120;
    static constexpr qreal kMinHeight = 80;
    static constexpr qreal kMaxHeight = 380;
    static constexpr qreal kPlaceholderRatio = 0.56;
    static constexpr qreal kPlaceholderMinHeight = 96;

    explicit ImageAttachment(ImageCard model, std::optional<QString> source = std::nullopt,
                             CardAttachmentServices services = {});
    ImageAttachment(ImageCard model, std::optional<QString> source,
                    std::shared_ptr<const CardAttachmentServices> services);

    const ImageCard &image() const { return std::get<ImageCard>(model()); }
    // The label shown without a picture (the cleaned label of the line).
    const QString &title() const { return m_title; }
    const QUrl &url() const { return image().url; }
    // The share of the line width, within 0.35 ... 1.0.
    qreal widthRatio() const { return m_widthRatio; }
    // The picture as drawn (downsampled to kMaxPixelSize, upright), decoded now through the
    // thumbnail cache unless the cache holds it; null while the file is not here and for a
    // file that does not decode.
    QImage loadedImage() const;
    // The attachment id of a reference URL; absent for a file URL or anything else.
    std::optional<QString> attachmentId() const;

    // Finds the picture in the local store when it was looked for and not found; true when
    // it was found now (the render cache is then emptied and the card's size changes). A
    // card not looked at yet answers false: its first look finds the file.
    bool reloadFromCache();

    // For a look made away from the window's thread: where a card that has not looked yet
    // looks (its URL and the blob store it resolves into); absent for a card that looked.
    struct Place
    {
        QUrl url;
        AttachmentBlobStore store;
    };
    std::optional<Place> placeToLookIn() const;
    // The blob file and attachment id of `place`'s URL when it is an attachment reference;
    // on any thread.
    static std::optional<std::pair<QString, QString>> blobOf(const Place &place);
    // That look's finding, taken by a card still not looked (else ignored) as its first
    // look: the picture at `path` of `size`, or, without a size, the file missing, when the
    // attachment is asked for as the first look asks.
    void takeLook(const QString &path, const std::optional<QSize> &size);
    bool hasLooked() const { return m_looked; }

    // The card's width for the available width `available` (the line less 18).
    qreal cardWidth(qreal available) const;

    QRectF bounds(qreal lineWidth, qreal fallbackWidth) const override;

protected:
    qreal height(qreal cardWidth) const override;
    void draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const override;

private:
    // The first look for the file: its size, or a download asked for.
    void lookUp() const;
    bool load() const;

    QString m_title;
    qreal m_widthRatio;
    // Shared with the other cards made with them (CardAttachmentServices::shared).
    std::shared_ptr<const CardAttachmentServices> m_services;
    // The picture's local file and the size its decoded picture has; both empty until the
    // file is here. The height follows this size, so it does not change when the pixels
    // are decoded. Found on the first look (lookUp), which a const query may be.
    mutable QString m_picturePath;
    mutable QSize m_pictureSize;
    mutable bool m_looked = false;
};

// A link to a file: its title and a detail line with the file's size, read when the card is
// first drawn or asked for it (a note makes a card for each of its links while it loads).
class FileAttachment : public BlockCard
{
public:
    static constexpr qreal kHeight = 58;

    explicit FileAttachment(FileCard model, std::optional<QString> source = std::nullopt,
                            CardAttachmentServices services = {});
    FileAttachment(FileCard model, std::optional<QString> source,
                   std::shared_ptr<const CardAttachmentServices> services);

    const FileCard &file() const { return std::get<FileCard>(model()); }
    const QString &title() const { return m_title; }
    const QUrl &url() const { return file().url; }
    const QString &detail() const;
    std::optional<QString> attachmentId() const;

    // The size of the local regular file as a byte count; "—" for an attachment that is
    // not here (yet); "ファイル" for anything else.
    static QString fileDetail(const QUrl &url, const CardAttachmentServices &services);

    // Reads the detail again (its attachment arrived); true when it changed, and the
    // render cache is then emptied. False for a detail not read yet: its first reading
    // finds the file.
    bool refreshDetail();

protected:
    qreal height(qreal cardWidth) const override;
    void draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const override;

private:
    QString m_title;
    // Shared with the other cards made with them (CardAttachmentServices::shared).
    std::shared_ptr<const CardAttachmentServices> m_services;
    mutable std::optional<QString> m_detail;
};

// The dated header of a note: a rule, the tag chips and the date. The marker line is kept
// and written back verbatim; one that does not read gives no date and no tags. The date
// and tags are read from the marker when asked for (a note has a header per dated note,
// most never drawn), not kept.
class TearLineAttachment : public BlockCard
{
public:
    static constexpr qreal kHeight = 26;
    // The right-most part of the card that a click treats as the date.
    static constexpr qreal kDateZoneWidth = 120;

    explicit TearLineAttachment(TearLineCard model, std::optional<QString> source = std::nullopt);

    const QString &marker() const { return std::get<TearLineCard>(model()).marker; }
    std::optional<QDateTime> date() const;
    QStringList tags() const;
    // The date in local time as "yyyy/MM/dd"; absent without a date.
    std::optional<QString> dateLabel() const;

protected:
    qreal height(qreal cardWidth) const override;
    void draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const override;
};

// The drawings of the three cards, each into `rect` (points, origin top left).
namespace AttachmentRenderer {

void drawImageCard(QPainter &painter, const QRectF &rect, const QImage &image, const QString &title,
                   const CardRenderContext &context);
void drawFileCard(QPainter &painter, const QRectF &rect, const QString &title, const QString &detail,
                  const CardRenderContext &context);
void drawTearLineCard(QPainter &painter, const QRectF &rect, const std::optional<QString> &dateLabel,
                      const QStringList &tags, const CardRenderContext &context);

// The same drawings as bitmaps of `size` points at `scale`.
QImage imageCard(const QImage &image, const QString &title, QSizeF size, qreal scale, const CardRenderContext &context);
QImage fileCard(const QString &title, const QString &detail, QSizeF size, qreal scale, const CardRenderContext &context);
QImage tearLineCard(const std::optional<QString> &dateLabel, const QStringList &tags, QSizeF size, qreal scale,
                    const CardRenderContext &context);

} // namespace AttachmentRenderer
