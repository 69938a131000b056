/*
 * Keeps each card's one-entry bitmap cache and holds the bitmaps of all caches together to one
 * shared byte budget. `card` builds a key and, on a match, returns the held image and moves its
 * cache to the front of the recency list; otherwise it renders, takes the old image out of the
 * budget and adds the new one, which can drop the least recently drawn images of other caches. The
 * destructor and `clear` take a cache out, so `bytes` stays the sum of the listed images. The
 * state lives in one function-local instance.
 */
#include "cards/CardRenderCache.h"

#include <algorithm>
#include <cmath>

// The recency list of caches that hold an image, most recently drawn first, and the bytes
// their images take.
class CardImageBudget
{
public:
    static CardImageBudget &shared()
    {
        static CardImageBudget budget;
        return budget;
    }

    // Until a view says its size (see fitToView): some screens' worth of cards (a full
    // 1100 x 760 window of them is 3.3 MB at scale 1, 13 MB at 2).
    qint64 limit = qint64(24) * 1024 * 1024;
    qint64 bytes = 0;

    void touch(CardRenderCache &cache)
    {
        // A cache whose image is null or was dropped is not listed, so there is nothing to move.
        if (cache.m_recency)
            m_order.splice(m_order.begin(), m_order, *cache.m_recency);
    }

    void add(CardRenderCache &cache)
    {
        m_order.push_front(&cache);
        cache.m_recency = m_order.begin();
        // `remove` subtracts the same `sizeInBytes`, so a listed cache's image must not change
        // until it is removed.
        bytes += cache.m_image.sizeInBytes();
        // Passing the new cache keeps its image even when it alone is over the limit.
        trim(&cache);
    }

    void remove(CardRenderCache &cache)
    {
        if (!cache.m_recency)
            return;
        bytes -= cache.m_image.sizeInBytes();
        m_order.erase(*cache.m_recency);
        cache.m_recency.reset();
    }

    // Drops the least recently drawn images until the budget holds, never `keep`'s.
    void trim(const CardRenderCache *keep)
    {
        while (bytes > limit && !m_order.empty() && m_order.back() != keep) {
            CardRenderCache *oldest = m_order.back();
            remove(*oldest);
            // Cleared only after `remove`, so the bytes subtracted are the ones that were added.
            oldest->m_image = QImage();
            if (oldest->m_holder)
                oldest->m_holder->reset(); // `oldest` is gone from here on
        }
    }

private:
    std::list<CardRenderCache *> m_order;
};

CardRenderKey CardRenderKey::make(QSizeF size, qreal scale, const CardRenderContext &context, bool withDay)
{
    CardRenderKey key;
    // 599.5 rounds to 600, so a sub-point change in width can still reuse the image.
    key.width = std::lround(size.width());
    key.height = std::lround(size.height());
    key.scale = scale;
    key.appearance = context.appearance;
    key.theme = context.theme;
    if (withDay)
        key.day = context.localDay;
    return key;
}

QString CardRenderKey::text() const
{
    QString scaleText = QString::number(scale, 'g', 12);
    // Scale 2 prints as "2" and becomes "2.0"; 1.5 stays "1.5".
    if (!scaleText.contains(u'.') && !scaleText.contains(u'e'))
        scaleText += QStringLiteral(".0");
    QString out = QString::number(width) + u'x' + QString::number(height) + u'@' + scaleText + u'#'
        + (appearance == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light")) + u'#'
        + theme.rawValue();
    if (day)
        out += u'#' + day->toString(Qt::ISODate);
    return out;
}

CardRenderCache::~CardRenderCache()
{
    CardImageBudget::shared().remove(*this);
}

qint64 CardRenderCache::budgetBytes()
{
    return CardImageBudget::shared().limit;
}

void CardRenderCache::setBudgetBytes(qint64 bytes)
{
    CardImageBudget::shared().limit = bytes;
    // No cache is kept here: lowering the limit can drop every image.
    CardImageBudget::shared().trim(nullptr);
}

void CardRenderCache::fitToView(QSize devicePixels)
{
    // Four bytes a pixel: a 1100 x 760 view is 3,344,000 bytes, times three is 10,032,000, above
    // the 4 MiB floor. A negative size counts as 0, giving the floor.
    const qint64 screen = qint64(std::max(devicePixels.width(), 0)) * std::max(devicePixels.height(), 0) * 4;
    const qint64 bytes = std::max(kLeastBudgetBytes, kViewScreens * screen);
    if (bytes != CardImageBudget::shared().limit)
        setBudgetBytes(bytes);
}

qint64 CardRenderCache::bytesInUse()
{
    return CardImageBudget::shared().bytes;
}

QImage CardRenderCache::card(QSizeF size, qreal scale, const CardRenderContext &context, bool withDay,
                             const std::function<QImage()> &render)
{
    CardImageBudget &budget = CardImageBudget::shared();
    const CardRenderKey key = CardRenderKey::make(size, scale, context, withDay);
    // A null image never counts as a hit, so a render that yields null runs again on every draw.
    if (m_key && *m_key == key && !m_image.isNull()) {
        budget.touch(*this);
        return m_image;
    }
    QImage image = render();
    // Before `m_image` is replaced, so the budget subtracts the old image's size.
    budget.remove(*this);
    m_image = image;
    m_key = key;
    if (!m_image.isNull())
        budget.add(*this);
    return image;
}

void CardRenderCache::clear()
{
    CardImageBudget::shared().remove(*this);
    m_key.reset();
    m_image = QImage();
}
