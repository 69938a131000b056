#pragma once

#include "sync/SyncRecord.h"
#include "sync/SyncSnapshot.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>
#include <random>

// Readable values in test failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const SyncSection &s, std::ostream *os)
{
    *os << "{" << s.id.toStdString() << ": \"" << s.text.toStdString() << "\"}";
}

// Small builders shared by the sync tests.
namespace SyncTest {

// "<!-- tear-line:<date> id:<id> -->" dated `secs` after 2025-03-01T00:00:00Z.
QString tear(const QString &id, qint64 secs = 0);

// A section text: its tear-line, then the body lines, each ending in "\n".
QString section(const QString &id, const QStringList &lines = {});

DecryptedRecord record(const QString &id, qint64 updatedAt, const QString &key, const QString &text,
                       bool deleted = false, qint64 rev = 0);

// Deterministic stand-ins for the secure random sources.
struct Seeded
{
    explicit Seeded(quint64 seed) : rng(seed) {}

    std::mt19937_64 rng;

    int below(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
    // 8 letters or digits, like SectionId::generate.
    QString sectionId();
    // Two alphabet characters, the last never "0", like OrderKey::defaultSuffix.
    QString suffix();

    std::function<QString()> idGenerator() { return [this] { return sectionId(); }; }
    std::function<QString()> suffixGenerator() { return [this] { return suffix(); }; }
};

// Counts calls and hands out "Gen00001", "Gen00002", ...
struct CountingIds
{
    int calls = 0;
    std::function<QString()> generator()
    {
        return [this] { return QStringLiteral("Gen%1").arg(++calls, 5, 10, QLatin1Char('0')); };
    }
};

} // namespace SyncTest
