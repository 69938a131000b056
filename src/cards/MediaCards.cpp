/*
 * Builds the three cards for non-text blocks (a picture, a file link and a dated header) and draws
 * them. The picture and file cards resolve their URL through shared attachment services. A picture
 * card looks for its file once, lazily, on its first size or picture query, or takes a look made
 * on another thread through placeToLookIn, blobOf and takeLook. It asks for a download when an
 * attachment reference has no local file, and reloadFromCache or refreshDetail read again once the
 * file arrives, emptying the render cache. Each card's draw passes its data to an
 * AttachmentRenderer function, which paints into a rect and is also wrapped to rasterize a bitmap.
 */
#include "cards/MediaCards.h"

#include "attachments/AttachmentId.h"
#include "cards/AttachmentRenderer.h"
#include "cards/CardFileAccess.h"
#include "cards/CardGeometry.h"
#include "cards/CardText.h"
#include "foundation/FileSizeText.h"
#include "markdown/MarkdownReader.h"
#include "model/TearLine.h"
#include "theme/SystemColors.h"
#include "theme/TagColor.h"

#include <QLocale>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Corner radius of the picture frame, which is used both to fill the frame and to clip the
// picture.
constexpr qreal kCornerRadius = 8;

QColor systemColor(SemanticColor role, const CardRenderContext &context)
{
    return SystemColors::color(role, context.appearance);
}

// Gives an id only when the URL parses as an attachment reference; file URLs and anything else
// give nullopt, which is how both cards tell an attachment that may still arrive from a file that
// stays missing.
std::optional<QString> referenceId(const QUrl &url)
{
    if (const std::optional<AttachmentId::Reference> ref = AttachmentId::parse(url.toString(QUrl::FullyEncoded)))
        return ref->id;
    return std::nullopt;
}

// Device pixel ratio used for pixel alignment; a painter with no device is treated as ratio 2.0.
qreal scaleOf(const QPainter &painter)
{
    const QPaintDevice *device = painter.device();
    return device ? device->devicePixelRatioF() : 2.0;
}

} // namespace

// ---- image ----

ImageAttachment::ImageAttachment(ImageCard model, std::optional<QString> source, CardAttachmentServices services)
    : ImageAttachment(std::move(model), std::move(source), CardAttachmentServices::shared(std::move(services)))
{
}

// A non-finite ratio (NaN or infinity) becomes 1.0 before clamping, so 0.2 is stored as 0.35 and
// 1.5 as 1.0.
ImageAttachment::ImageAttachment(ImageCard model, std::optional<QString> source,
                                 std::shared_ptr<const CardAttachmentServices> services)
    : BlockCard(MdCard(std::move(model)), std::move(source))
    , m_title(MarkdownAppKit::safeMarkdownLabel(image().title))
    , m_widthRatio(std::clamp<qreal>(std::isfinite(image().widthRatio) ? image().widthRatio : 1.0, 0.35, 1.0))
    , m_services(std::move(services))
{
}

void ImageAttachment::lookUp() const
{
    // The flag is set before load runs, so later queries never repeat the search or the download
    // request, even when this look fails.
    if (m_looked)
        return;
    m_looked = true;
    // Only an attachment reference can arrive later; a missing file URL stays missing.
    if (!load() && attachmentId())
        m_services->requestDownload(url());
}

std::optional<QString> ImageAttachment::attachmentId() const
{
    return referenceId(url());
}

// Absent once the card has looked, and also when the services give no blob store, so only unlooked
// cards are handed to an off-thread look.
std::optional<ImageAttachment::Place> ImageAttachment::placeToLookIn() const
{
    if (m_looked)
        return std::nullopt;
    std::optional<AttachmentBlobStore> store = m_services->blobStore();
    if (!store)
        return std::nullopt;
    return Place{url(), std::move(*store)};
}

std::optional<std::pair<QString, QString>> ImageAttachment::blobOf(const Place &place)
{
    // Reads only `place`, never the card, so it can run on any thread; a URL that is not a
    // reference gives nullopt.
    const std::optional<AttachmentId::Reference> ref = AttachmentId::parse(place.url.toString(QUrl::FullyEncoded));
    if (!ref)
        return std::nullopt;
    return std::make_pair(place.store.filePath(ref->id, ref->ext), ref->id);
}

void ImageAttachment::takeLook(const QString &path, const std::optional<QSize> &size)
{
    // Ignored when the card already looked on its own, for instance because the view reached it
    // first.
    if (m_looked)
        return;
    m_looked = true;
    // A missing or empty size counts as a missing file, and the download is then asked for.
    if (size && !size->isEmpty()) {
        m_picturePath = path;
        m_pictureSize = *size;
        return;
    }
    m_services->requestDownload(url());
}

bool ImageAttachment::load() const
{
    // Only a URL that resolves to a local file counts; the size comes from the header first, so
    // pixels are decoded only when the header lacks it.
    const std::optional<QUrl> local = m_services->localUrl(url());
    if (!local || !local->isLocalFile())
        return false;
    const QString path = local->toLocalFile();
    std::optional<QSize> size = ThumbnailCache::thumbnailSize(path, kMaxPixelSize);
    if (!size) {
        // A header that does not tell the size: the picture is decoded now, into the cache.
        const QImage picture = m_services->thumbnailCache().thumbnail(path, kMaxPixelSize);
        if (picture.isNull())
            return false;
        size = picture.size();
    }
    // Path and size are set only on success, so an empty path keeps meaning "not found".
    m_picturePath = path;
    m_pictureSize = *size;
    return true;
}

QImage ImageAttachment::loadedImage() const
{
    lookUp();
    // No file yet gives a null image, and drawImageCard then shows the title instead.
    if (m_picturePath.isEmpty())
        return QImage();
    return m_services->thumbnailCache().thumbnail(m_picturePath, kMaxPixelSize);
}

bool ImageAttachment::reloadFromCache()
{
    // False for a card not looked at yet, for one whose picture is already found, and for one
    // still missing the file. dropDrawing makes the next draw use the new height.
    if (!m_looked || !m_picturePath.isEmpty() || !load())
        return false;
    dropDrawing();
    return true;
}

qreal ImageAttachment::cardWidth(qreal available) const
{
    // Example: available 300 and ratio 0.35 give floor(105) = 105 against min(300, 120) = 120, so
    // 120. Available 100 gives max(35, 100) = 100, the whole width.
    return std::max(std::floor(m_widthRatio * available), std::min(available, kMinWidth));
}

QRectF ImageAttachment::bounds(qreal lineWidth, qreal fallbackWidth) const
{
    const qreal width = cardWidth(CardGeometry::cardWidth(lineWidth, fallbackWidth));
    return QRectF(0, CardGeometry::kBaselineOffset, width, height(width));
}

qreal ImageAttachment::height(qreal width) const
{
    lookUp();
    // A non-empty size has both sides above zero, so the division is defined.
    if (!m_pictureSize.isEmpty()) {
        // The height keeps the aspect ratio. Width 400 with a 2000x1000 picture gives 200; a
        // 1000x3000 picture gives 1200, clamped to 380.
        const qreal natural = width * qreal(m_pictureSize.height()) / qreal(m_pictureSize.width());
        return std::clamp(natural, kMinHeight, kMaxHeight);
    }
    // Placeholder height: width 200 gives 112; width 120 gives 67.2, raised to 96.
    return std::max(width * kPlaceholderRatio, kPlaceholderMinHeight);
}

void ImageAttachment::draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const
{
    AttachmentRenderer::drawImageCard(painter, rect, loadedImage(), m_title, context);
}

// ---- file ----

FileAttachment::FileAttachment(FileCard model, std::optional<QString> source, CardAttachmentServices services)
    : FileAttachment(std::move(model), std::move(source), CardAttachmentServices::shared(std::move(services)))
{
}

FileAttachment::FileAttachment(FileCard model, std::optional<QString> source,
                               std::shared_ptr<const CardAttachmentServices> services)
    : BlockCard(MdCard(std::move(model)), std::move(source))
    , m_title(MarkdownAppKit::safeMarkdownLabel(file().title))
    , m_services(std::move(services))
{
}

const QString &FileAttachment::detail() const
{
    // Read on first use and cached; refreshDetail is the only place it is read again.
    if (!m_detail)
        m_detail = fileDetail(url(), *m_services);
    return *m_detail;
}

std::optional<QString> FileAttachment::attachmentId() const
{
    return referenceId(url());
}

QString FileAttachment::fileDetail(const QUrl &url, const CardAttachmentServices &services)
{
    // Order of choice: the size of a local regular file, then a dash for an attachment reference
    // not here, then the generic label.
    if (const std::optional<QUrl> local = services.localUrl(url); local && local->isLocalFile()) {
        if (const std::optional<qint64> size = CardFileAccess::regularFileSize(local->toLocalFile()))
            return FileSizeText::format(*size);
    }
    if (referenceId(url))
        return QStringLiteral("—");
    return QStringLiteral("ファイル");
}

bool FileAttachment::refreshDetail()
{
    // A detail never read reports no change, because its first read will see the file.
    if (!m_detail)
        return false;
    QString detail = fileDetail(url(), *m_services);
    // An unchanged text keeps the cached drawing.
    if (detail == *m_detail)
        return false;
    m_detail = std::move(detail);
    dropDrawing();
    return true;
}

qreal FileAttachment::height(qreal) const
{
    return kHeight;
}

void FileAttachment::draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const
{
    AttachmentRenderer::drawFileCard(painter, rect, m_title, detail(), context);
}

// ---- tear-line ----

TearLineAttachment::TearLineAttachment(TearLineCard model, std::optional<QString> source)
    : BlockCard(MdCard(std::move(model)), std::move(source))
{
}

std::optional<QDateTime> TearLineAttachment::date() const
{
    // A marker that does not parse, or that parses with an invalid date, gives no date.
    if (const std::optional<TearLine::Parsed> parsed = TearLine::parse(marker()); parsed && parsed->date.isValid())
        return parsed->date;
    return std::nullopt;
}

QStringList TearLineAttachment::tags() const
{
    if (const std::optional<TearLine::Parsed> parsed = TearLine::parse(marker()))
        return parsed->tags;
    return {};
}

std::optional<QString> TearLineAttachment::dateLabel() const
{
    const std::optional<QDateTime> day = date();
    if (!day)
        return std::nullopt;
    // The C locale fixes the digits and separators regardless of the user's locale; the date is
    // converted to local time first.
    return QLocale::c().toString(day->toLocalTime(), QStringLiteral("yyyy/MM/dd"));
}

qreal TearLineAttachment::height(qreal) const
{
    return kHeight;
}

void TearLineAttachment::draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const
{
    AttachmentRenderer::drawTearLineCard(painter, rect, dateLabel(), tags(), context);
}

// ---- drawings ----

namespace AttachmentRenderer {

void drawImageCard(QPainter &painter, const QRectF &rect, const QImage &image, const QString &title,
                   const CardRenderContext &context)
{
    QPainterPath frame;
    frame.addRoundedRect(rect, kCornerRadius, kCornerRadius);
    painter.fillPath(frame, systemColor(SemanticColor::secondaryFill, context));

    // The picture is clipped to the rounded frame and fitted inside it with its aspect kept,
    // centred.
    if (!image.isNull()) {
        painter.save();
        painter.setClipPath(frame, Qt::IntersectClip);
        QRectF target = rect;
        if (image.width() > 0 && image.height() > 0) {
            // Example: rect 300x200 and image 600x200 give fit = min(0.5, 1.0) = 0.5, so 300x100
            // placed 50 points below the top.
            const qreal fit = std::min(rect.width() / image.width(), rect.height() / image.height());
            const QSizeF fitted(image.width() * fit, image.height() * fit);
            target = QRectF(QPointF(rect.center().x() - fitted.width() / 2, rect.center().y() - fitted.height() / 2),
                            fitted);
        }
        painter.drawImage(pixelAligned(target, scaleOf(painter)), image);
        painter.restore();
        return;
    }

    // Without a picture, the title (or a fallback text when the title is empty) is centred in the
    // frame.
    const QString text = title.isEmpty() ? QStringLiteral("画像を読み込めません") : title;
    const QFont font = CardText::font(13);
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
    CardText::drawAt(painter, QPointF(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2),
                     text, font, systemColor(SemanticColor::secondaryLabel, context));
}

void drawFileCard(QPainter &painter, const QRectF &rect, const QString &title, const QString &detail,
                  const CardRenderContext &context)
{
    drawCardFrame(painter, rect, context.appearance);
    // The frame is inset by half a point on each side, and every later position is measured from
    // it.
    const QRectF card = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor accent = context.theme.accent();

    // A 34-point tinted box, 12 points from the left edge and centred vertically.
    const QRectF iconBox(card.left() + 12, card.center().y() - 17, 34, 34);
    QPainterPath box;
    box.addRoundedRect(iconBox, 7, 7);
    QColor boxFill = accent;
    boxFill.setAlphaF(0.12f);
    painter.fillPath(box, boxFill);

    const qreal scale = scaleOf(painter);
    const QImage icon = tintedSymbol(u"doc", 17, accent, scale);
    // A symbol that fails to load leaves only the tinted box.
    if (!icon.isNull()) {
        const QSizeF iconSize = icon.deviceIndependentSize();
        painter.drawImage(QRectF(QPointF(iconBox.center().x() - iconSize.width() / 2,
                                         iconBox.center().y() - iconSize.height() / 2),
                                 iconSize),
                          icon);
    }

    const qreal textX = iconBox.right() + 12;
    // Clamped so a very narrow card gives zero width rather than a negative one.
    const qreal textWidth = std::max<qreal>(0, card.right() - textX - 12);
    // The title sits in a 20-point slot just above the centre line, and the detail sits in a
    // 16-point slot just below it.
    CardText::drawWrapped(painter, QRectF(textX, card.center().y() - 19, textWidth, 20), title,
                          CardText::font(15, QFont::DemiBold), systemColor(SemanticColor::label, context));
    CardText::drawWrapped(painter, QRectF(textX, card.center().y() + 1, textWidth, 16), detail, CardText::font(12),
                          systemColor(SemanticColor::secondaryLabel, context));
}

void drawTearLineCard(QPainter &painter, const QRectF &rect, const std::optional<QString> &dateLabel,
                      const QStringList &tags, const CardRenderContext &context)
{
    // A one-point rule at y = 8 from the painter's origin, aligned to device pixels.
    const QRectF rule = pixelAligned(QRectF(rect.left(), 8, rect.width(), 1), scaleOf(painter));
    painter.fillRect(rule, systemColor(SemanticColor::separator, context));

    qreal reserved = 0;
    if (dateLabel) {
        const QFont dateFont = CardText::font(10);
        const qreal labelWidth = CardText::width(*dateLabel, dateFont);
        CardText::drawAt(painter, QPointF(rect.right() - labelWidth, rule.bottom() + 3), *dateLabel, dateFont,
                         systemColor(SemanticColor::tertiaryLabel, context));
        // The date's width plus a 12-point gap is kept free of chips.
        reserved = labelWidth + 12;
    }

    const QFont chipFont = CardText::font(10, QFont::Medium);
    const qreal chipTop = rule.bottom() + 2;
    // At least 60 points on the right stay free even without a date: width 300 from x 0 with no
    // date gives limit 240.
    const qreal limit = rect.right() - std::max<qreal>(reserved, 60);
    qreal x = rect.left();

    // No tags: a prompt is drawn in place of chips, and nothing else.
    if (tags.isEmpty()) {
        CardText::drawAt(painter, QPointF(rect.left(), rule.bottom() + 4), QStringLiteral("+ タグ"), CardText::font(10),
                         systemColor(SemanticColor::tertiaryLabel, context));
        return;
    }

    const auto drawChip = [&](const QString &text, qreal chipWidth, const QColor &fill, const QColor &ink) {
        QPainterPath chip;
        chip.addRoundedRect(QRectF(x, chipTop, chipWidth, 16), 8, 8);
        painter.fillPath(chip, fill);
        CardText::drawAt(painter, QPointF(x + 7, chipTop + 2), text, chipFont, ink);
    };

    for (qsizetype i = 0; i < tags.size(); ++i) {
        const QString &tag = tags.at(i);
        // Text width rounded up plus 14, which matches the 7-point text inset used in drawChip.
        const qreal chipWidth = std::ceil(CardText::width(tag, chipFont)) + 14;
        // The first tag that does not fit is replaced, with every tag after it, by a count: with 5
        // tags where the third overflows, "+3" is shown, but only when that summary chip itself
        // fits.
        if (x + chipWidth > limit) {
            const QString summary = u'+' + QString::number(tags.size() - i);
            const qreal summaryWidth = std::ceil(CardText::width(summary, chipFont)) + 14;
            if (x + summaryWidth <= limit)
                drawChip(summary, summaryWidth, systemColor(SemanticColor::secondaryFill, context),
                         systemColor(SemanticColor::secondaryLabel, context));
            return;
        }
        drawChip(tag, chipWidth, TagColor::background(tag, context.appearance),
                 systemColor(SemanticColor::label, context));
        // A 6-point gap separates chips.
        x += chipWidth + 6;
    }
}

QImage imageCard(const QImage &image, const QString &title, QSizeF size, qreal scale, const CardRenderContext &context)
{
    // The bitmap variants reuse the draw functions through rasterize, at `size` points and
    // `scale`.
    return rasterize(size, scale, [&](QPainter &painter, const QRectF &rect) {
        drawImageCard(painter, rect, image, title, context);
    });
}

QImage fileCard(const QString &title, const QString &detail, QSizeF size, qreal scale, const CardRenderContext &context)
{
    return rasterize(size, scale, [&](QPainter &painter, const QRectF &rect) {
        drawFileCard(painter, rect, title, detail, context);
    });
}

QImage tearLineCard(const std::optional<QString> &dateLabel, const QStringList &tags, QSizeF size, qreal scale,
                    const CardRenderContext &context)
{
    return rasterize(size, scale, [&](QPainter &painter, const QRectF &rect) {
        drawTearLineCard(painter, rect, dateLabel, tags, context);
    });
}

} // namespace AttachmentRenderer
