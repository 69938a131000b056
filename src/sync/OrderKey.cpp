#include "sync/OrderKey.h"

#include "foundation/Crypto.h"

namespace OrderKey {

namespace {

constexpr int kBase = 62;

// Uniform indexes below `bound` from the secure random source: bytes at or above the
// largest multiple of `bound` are drawn again, so no index is favoured.
QString drawFrom(QLatin1String chars, int length)
{
    const int bound = int(chars.size());
    const int limit = 256 - 256 % bound;
    QString out;
    out.reserve(length);
    while (out.size() < length) {
        const QByteArray batch = Crypto::randomBytes(length * 2);
        for (char b : batch) {
            const auto value = static_cast<unsigned char>(b);
            if (value >= limit)
                continue;
            out.append(QChar(chars.at(value % bound)));
            if (out.size() == length)
                break;
        }
    }
    return out;
}

QChar digit(int value)
{
    return QChar(kAlphabet.at(value));
}

// The digit of position i of a bound: a character outside the alphabet counts as 0.
int digitAt(const QString &s, qsizetype i)
{
    const int d = digitOf(s.at(i));
    return d < 0 ? 0 : d;
}

// The digit walk: copy digits while the bounds leave no room at a position, and put the
// middle digit at the first position that does. It always ends: an exhausted lower bound
// counts -1 and an exhausted upper bound 62, which leaves room.
QString digitWalk(const QString &a, const std::optional<QString> &b)
{
    QString out;
    for (qsizetype i = 0;; ++i) {
        const int lo = i < a.size() ? digitAt(a, i) : -1;
        const int hi = (b && i < b->size()) ? digitAt(*b, i) : kBase;
        if (hi - lo > 1) {
            out.append(digit((lo + hi) / 2));
            return out;
        }
        out.append(digit(lo < 0 ? 0 : lo));
    }
}

bool strictlyBetween(const QString &key, const QString &a, const std::optional<QString> &b)
{
    return a < key && (!b || key < *b);
}

} // namespace

int digitOf(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'Z')
        return 10 + (u - u'A');
    if (u >= u'a' && u <= u'z')
        return 36 + (u - u'a');
    return -1;
}

QString randomSuffix(int length)
{
    if (length <= 0)
        return {};
    return drawFrom(kAlphabet, length);
}

QString defaultSuffix()
{
    return randomSuffix(1) + drawFrom(kAlphabet.sliced(1), 1);
}

QString midpoint(const std::optional<QString> &a, const std::optional<QString> &b, const Suffix &suffix)
{
    const QString lower = a.value_or(QString());
    const QString tail = suffix ? suffix() : QString();

    // The usual case: the digit walk finds the gap, and anything after the middle digit
    // keeps the key inside it.
    QString key = digitWalk(lower, b) + tail;
    if (strictlyBetween(key, lower, b))
        return key;

    // The walk only misses for bounds it reads differently from string order (characters
    // outside the alphabet) or an upper bound that is the lower one followed by zeros.
    // Build a key from the string order itself.
    const QString after = lower + QLatin1Char('U') + tail;
    if (!b || !(lower < *b))
        return after; // nothing fits: sort after the lower bound
    if (!b->startsWith(lower))
        return after; // the bounds differ at a position where lower is smaller
    const QStringView rest = QStringView(*b).sliced(lower.size());
    qsizetype zeros = 0;
    while (zeros < rest.size() && rest[zeros] == u'0')
        ++zeros;
    // Past the zeros the upper bound must leave room for a digit of its own. Otherwise
    // ("V" / "V00", "V" / "V0-") the only keys between end in "0", which this client never
    // makes: such a key could have a neighbour equal to it minus that "0", with no key
    // between them. Nothing fits then.
    if (zeros >= rest.size() || rest[zeros] <= u'0')
        return after;
    key = lower + QString(zeros + 1, QLatin1Char('0')) + QLatin1Char('U') + tail;
    return strictlyBetween(key, lower, b) ? key : after;
}

QStringList spread(const std::optional<QString> &a, const std::optional<QString> &b, qsizetype count,
                   const Suffix &suffix)
{
    QStringList keys;
    if (count <= 0)
        return keys;
    keys.reserve(count);
    if (count == 1) {
        keys.append(midpoint(a, b, suffix));
        return keys;
    }

    const QString lower = a.value_or(QString());
    const QString digits = digitWalk(lower, b);
    // Every extension of the digits must stay inside the bounds: above a, and below b at a
    // position where b is greater (not merely longer).
    const bool roomy = lower < digits && (!b || (digits < *b && !b->startsWith(digits)));
    if (!roomy) {
        std::optional<QString> previous = a;
        for (qsizetype i = 0; i < count; ++i) {
            keys.append(midpoint(previous, b, suffix));
            previous = keys.last();
        }
        return keys;
    }

    int width = 1;
    qint64 space = kBase;
    while (space < count + 1) {
        ++width;
        space *= kBase;
    }
    const qint64 step = space / (count + 1);
    for (qsizetype i = 1; i <= count; ++i) {
        qint64 value = step * i;
        QString counter(width, QLatin1Char('0'));
        for (int at = width - 1; at >= 0; --at) {
            counter[at] = digit(int(value % kBase));
            value /= kBase;
        }
        keys.append(digits + counter + (suffix ? suffix() : QString()));
    }
    return keys;
}

} // namespace OrderKey
