#include "sync/SyncBodyHash.h"

#include "foundation/Crypto.h"
#include "sync/MarkerMemo.h"

#include <QHash>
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

namespace {

// What hashing one text costs, without a memo: re-encoding it and digesting it.
QString computeHash(const QString &text)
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

// A memo key: the text with a hash of its length and its ends (where a section's header,
// with its unique id, and its latest lines are) rather than of all of it. The hash is kept
// and compared first, so a table probe reads no stranger's text; equality still compares
// the whole text, so a shared hash costs a comparison, never a wrong digest.
struct TextKey
{
    QString text;
    size_t hash = 0;

    explicit TextKey(const QString &t) : text(t), hash(sampleHash(t)) {}

    static size_t sampleHash(QStringView t)
    {
        constexpr qsizetype kEnds = 64;
        if (t.size() <= 2 * kEnds)
            return ::qHash(t);
        return qHashMulti(0, t.size(), t.first(kEnds), t.last(kEnds));
    }
    bool operator==(const TextKey &other) const { return hash == other.hash && text == other.text; }
};

size_t qHash(const TextKey &key, size_t = 0)
{
    return key.hash;
}

// Most section bodies are the same at every poll, so their hashes are remembered per
// text (per thread). A lookup reads the text twice at memory speed (to find it and to
// compare it), a fraction of encoding and digesting it. The memo shares the texts with the
// notes they came from. It keeps two generations: a text found in the older one moves to
// the newer one, and when the newer one is full the older one is dropped. Texts of the
// current note therefore stay, while versions that were edited away leave after a while,
// so the memo holds at most about twice its bound of characters.
constexpr qsizetype kGenerationChars = 12 * 1024 * 1024;
constexpr qsizetype kGenerationEntries = 65536;

struct Memo
{
    QHash<TextKey, QString> current;
    QHash<TextKey, QString> previous;
    qsizetype currentChars = 0;

    void remember(const TextKey &key, const QString &digest)
    {
        if (key.text.size() > kGenerationChars)
            return;
        if (currentChars + key.text.size() > kGenerationChars || current.size() >= kGenerationEntries) {
            previous = std::exchange(current, {});
            currentChars = 0;
        }
        current.insert(key, digest);
        currentChars += key.text.size();
    }
};

} // namespace

QString hash(const QString &text)
{
    if (text.isEmpty())
        return emptyHash();
    thread_local Memo memo;
    const TextKey key(text);
    if (const auto found = memo.current.constFind(key); found != memo.current.cend())
        return *found;
    if (const auto found = memo.previous.constFind(key); found != memo.previous.cend()) {
        const QString digest = *found;
        memo.remember(key, digest);
        return digest;
    }
    const QString digest = computeHash(text);
    memo.remember(key, digest);
    return digest;
}

const QString &emptyHash()
{
    static const QString value = computeHash(QString());
    return value;
}

} // namespace SyncBodyHash
