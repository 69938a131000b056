#pragma once

#include "cards/CardRenderContext.h"

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <list>
#include <memory>
#include <optional>

// What one rendering of a card was made for. Two renderings with equal keys are the same
// image: width and height in whole points (rounded half away from zero), the backing
// scale, the appearance and the theme; and, for a card whose drawing depends on the day
// (a task with a due day turns overdue at midnight), the local day.
struct CardRenderKey
{
    long width = 0;
    long height = 0;
    qreal scale = 1;
    ColorScheme appearance = ColorScheme::light;
    NarveloTheme theme;
    std::optional<QDate> day;

    static CardRenderKey make(QSizeF size, qreal scale, const CardRenderContext &context, bool withDay);

    // "600x58@2.0#light#tokyo", with "#2025-03-01" for a key that holds the day.
    QString text() const;

    bool operator==(const CardRenderKey &) const = default;
};

// The one-entry image cache each card owns. While nothing in the key changes, drawing a
// card costs building the key and one comparison; the renderer runs again only when the
// size, scale, appearance, theme (or the day, for day-bound cards) changed or the cache
// was emptied.
//
// The document keeps every card it ever held alive (its format collection never drops a
// format, and the undo stack holds replaced cards), so the bitmaps of all caches together
// are held to a byte budget: past it, the least recently drawn caches drop their images
// and render again if they are ever drawn again. Main thread only, like all drawing.
class CardRenderCache
{
public:
    CardRenderCache() = default;
    ~CardRenderCache();
    CardRenderCache(const CardRenderCache &) = delete;
    CardRenderCache &operator=(const CardRenderCache &) = delete;

    // The budget of all card bitmaps together (24 MB until set or fitted to a view), and
    // what they hold now.
    static qint64 budgetBytes();
    static void setBudgetBytes(qint64 bytes);
    // Sets the budget to kViewScreens views of `devicePixels` in 32-bit pixels, at least
    // kLeastBudgetBytes: a screen scrolled back to finds its cards drawn, and a note scrolled
    // through end to end keeps no more than that (24 MB would be seven full 1100 x 760
    // windows of cards at scale 1).
    static void fitToView(QSize devicePixels);
    static constexpr qint64 kViewScreens = 3;
    static constexpr qint64 kLeastBudgetBytes = qint64(4) * 1024 * 1024;
    static qint64 bytesInUse();

    // The image for this key: the cached one when the key is unchanged, else the result of
    // `render`, which is then kept.
    QImage card(QSizeF size, qreal scale, const CardRenderContext &context, bool withDay,
                const std::function<QImage()> &render);

    // Forgets the rendering, so the next draw renders again (an edit in place).
    void clear();

    // Where an owner that keeps this cache only for its bitmap holds it: once the budget
    // takes the bitmap away, the cache itself goes too, as `holder` is reset (a note
    // scrolled through end to end would otherwise keep one per card it ever drew). The
    // holder outlives the cache or resets it first.
    void setHolder(std::unique_ptr<CardRenderCache> *holder) { m_holder = holder; }

    const std::optional<CardRenderKey> &key() const { return m_key; }
    const QImage &image() const { return m_image; }

private:
    friend class CardImageBudget;

    std::optional<CardRenderKey> m_key;
    QImage m_image;
    // Place in the budget's recency list while an image is held.
    std::optional<std::list<CardRenderCache *>::iterator> m_recency;
    std::unique_ptr<CardRenderCache> *m_holder = nullptr;
};
