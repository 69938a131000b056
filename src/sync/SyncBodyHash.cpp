#include "sync/SyncBodyHash.h"

#include "foundation/Crypto.h"
#include "sync/MarkerMemo.h"

#include <QStringEncoder>

namespace SyncBodyHash {

namespace {

// The normalised text as pieces, without copying the body: the first line (possibly
// rewritten) and the rest up to the last non-newline character. Only text holding a CR
// needs a rewritten copy.
struct Pieces
{
    QString crFree; // owns the text when CRs had to be replaced
    QString first;
    QStringView rest;
};

Pieces piecesOf(const QString &text)
{
    Pieces p;
    QStringView all(text);
    if (text.contains(u'\r')) {
        p.crFree = text;
        p.crFree.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        p.crFree.replace(u'\r', u'\n');
        all = p.crFree;
    }
    qsizetype end = all.size();
    while (end > 0 && all[end - 1] == u'\n')
        --end;
    all = all.first(end);
    qsizetype firstEnd = all.indexOf(u'\n');
    if (firstEnd < 0)
        firstEnd = all.size();
    p.first = MarkerMemo::withoutId(all.first(firstEnd));
    p.rest = all.sliced(firstEnd);
    return p;
}

} // namespace

QString normalize(const QString &text)
{
    if (text.isEmpty())
        return text;
    const Pieces p = piecesOf(text);
    QString out = p.first;
    out += p.rest;
    out += QLatin1Char('\n');
    return out;
}

QString hash(const QString &text)
{
    QByteArray utf8;
    if (!text.isEmpty()) {
        const Pieces p = piecesOf(text);
        QStringEncoder encoder(QStringEncoder::Utf8);
        utf8.resize(encoder.requiredSpace(p.first.size() + p.rest.size()) + 1);
        char *out = utf8.data();
        out = encoder.appendToBuffer(out, p.first);
        out = encoder.appendToBuffer(out, p.rest);
        *out++ = '\n';
        utf8.truncate(out - utf8.constData());
    }
    return QString::fromLatin1(Crypto::sha256(utf8).toHex());
}

const QString &emptyHash()
{
    static const QString value = hash(QString());
    return value;
}

} // namespace SyncBodyHash
