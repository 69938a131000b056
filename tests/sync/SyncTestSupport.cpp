/*
 * Builds the fixed tear lines, section texts and records the sync tests compare against. It also
 * draws ids and order-key suffixes from one seeded generator, so each randomized run repeats
 * exactly.
 */
#include "SyncTestSupport.h"

#include "model/TearLine.h"
#include "sync/OrderKey.h"

#include <QDateTime>

namespace SyncTest {

QString tear(const QString &id, qint64 secs)
{
    // Offset by secs from one fixed second in UTC, so a given id and secs always give the same
    // tear line.
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1740787200 + secs, Qt::UTC);
    return TearLine::marker(date, id, {});
}

QString section(const QString &id, const QStringList &lines)
{
    QString out = tear(id) + QLatin1Char('\n');
    for (const QString &line : lines)
        out += line + QLatin1Char('\n');
    return out;
}

DecryptedRecord record(const QString &id, qint64 updatedAt, const QString &key, const QString &text, bool deleted,
                       qint64 rev)
{
    return DecryptedRecord{id, rev, updatedAt, key, deleted, text};
}

QString Seeded::sectionId()
{
    static const QString chars = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString out;
    for (int i = 0; i < 8; ++i)
        out.append(chars.at(below(62)));
    return out;
}

QString Seeded::suffix()
{
    QString out;
    out.append(QChar(OrderKey::kAlphabet.at(below(62))));
    // Drawn from positions 1..61, so the last character is never the alphabet's first one.
    out.append(QChar(OrderKey::kAlphabet.at(1 + below(61))));
    return out;
}

} // namespace SyncTest
