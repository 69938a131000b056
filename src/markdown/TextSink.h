#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <cstring>

// Text written piece by piece at the end of one buffer. An append is a bounds check and a
// copy; a QString append goes through the library and checks sharing and capacity on
// every call, and the Markdown writer builds a whole note out of millions of small pieces
// (a prefix, a run, a mark), so that difference is a large share of its time.
class TextSink
{
public:
    explicit TextSink(qsizetype capacity) { grow(std::max<qsizetype>(capacity, 16)); }

    qsizetype size() const { return m_at - m_begin; }
    // The text from `from` to the end; valid until the next write.
    QStringView view(qsizetype from = 0) const { return QStringView(m_begin + from, m_at); }
    // The last unit; the text must not be empty.
    char16_t back() const { return m_at[-1]; }

    void truncate(qsizetype size) { m_at = m_begin + size; }

    void insert(qsizetype at, char16_t c)
    {
        reserveMore(1);
        std::memmove(m_begin + at + 1, m_begin + at, size_t(size() - at) * sizeof(char16_t));
        m_begin[at] = c;
        ++m_at;
    }

    TextSink &operator+=(QStringView text)
    {
        const qsizetype n = text.size();
        reserveMore(n);
        if (n > 0)
            std::memcpy(m_at, text.utf16(), size_t(n) * sizeof(char16_t));
        m_at += n;
        return *this;
    }
    TextSink &operator+=(const QString &text) { return *this += QStringView(text); }
    TextSink &operator+=(QLatin1String text)
    {
        reserveMore(text.size());
        for (const char c : text)
            *m_at++ = char16_t(uchar(c));
        return *this;
    }
    TextSink &operator+=(char16_t c)
    {
        reserveMore(1);
        *m_at++ = c;
        return *this;
    }
    TextSink &operator+=(QChar c) { return *this += c.unicode(); }

    // The text written; the sink is empty afterwards. Spare room of more than an eighth is
    // given back.
    QString take()
    {
        const qsizetype used = size();
        m_text.resize(used);
        if (m_text.capacity() - used > std::max<qsizetype>(used / 8, 256))
            m_text.squeeze();
        m_begin = m_at = m_end = nullptr;
        return std::move(m_text);
    }

private:
    void reserveMore(qsizetype n)
    {
        if (m_end - m_at < n)
            grow(size() + n);
    }

    void grow(qsizetype needed)
    {
        const qsizetype used = size();
        // Exactly the room asked for (a QString grown by resize rounds it up to a power of
        // two): a note-sized buffer of a size that changes from save to save would come
        // fresh from the system each time, and every page of it would fault again.
        const qsizetype room = std::max(needed, 2 * m_text.size());
        m_text.reserve(room);
        m_text.resize(room);
        m_begin = reinterpret_cast<char16_t *>(m_text.data());
        m_at = m_begin + used;
        m_end = m_begin + m_text.size();
    }

    QString m_text;
    char16_t *m_begin = nullptr;
    char16_t *m_at = nullptr;
    char16_t *m_end = nullptr;
};

// `value` in decimal appended to `out`: a list item's number, an image's width.
inline void appendNumber(TextSink &out, qint64 value)
{
    char digits[24];
    char *end = digits + sizeof digits;
    char *at = end;
    const bool negative = value < 0;
    quint64 rest = negative ? 0 - quint64(value) : quint64(value);
    do {
        *--at = char('0' + rest % 10);
        rest /= 10;
    } while (rest);
    if (negative)
        *--at = '-';
    out += QLatin1String(at, end);
}
