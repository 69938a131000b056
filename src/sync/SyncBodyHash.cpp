#include "sync/SyncBodyHash.h"

#include "foundation/Crypto.h"
#include "sync/MarkerMemo.h"

#include <QHash>
#include <QStringEncoder>

#include <cstring>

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
        return mixWords(t.last(kEnds), mixWords(t.first(kEnds), size_t(t.size())));
    }
    // Spreads the texts over the table; a weak mix only costs comparisons, never a result.
    static size_t mixWords(QStringView t, size_t h)
    {
        const char *bytes = reinterpret_cast<const char *>(t.data());
        const size_t n = size_t(t.size()) * sizeof(QChar);
        for (size_t i = 0; i + sizeof(quint64) <= n; i += sizeof(quint64)) {
            quint64 word;
            std::memcpy(&word, bytes + i, sizeof word);
            h = (h ^ word) * 0x9e3779b97f4a7c15ULL;
            h ^= h >> 29;
        }
        return h;
    }
    // A text met again is mostly the very string the memo keeps (its section was taken
    // over from the last cut of the note), so shared storage is checked before the
    // characters are compared.
    bool operator==(const TextKey &other) const
    {
        return hash == other.hash && text.size() == other.text.size()
            && (text.constData() == other.text.constData() || text == other.text);
    }
};

size_t qHash(const TextKey &key, size_t = 0)
{
    return key.hash;
}

// Most section bodies are the same at every poll, so their hashes are remembered per
// text (per thread). A lookup reads the text twice at memory speed (to find it and to
// compare it), a fraction of encoding and digesting it; a text whose characters are the
// very ones a kept text holds (the cut of a note takes unchanged sections over from the
// cut before) is found by where they are stored, without reading them. The memo shares
// the texts with the notes they came from. It keeps two generations: a text found in the
// older one moves to the newer one, and when the newer one is full the older one is
// dropped. Texts of the current note therefore stay, while versions that were edited away
// leave after a while, so the memo holds at most about twice its bound of characters.
constexpr qsizetype kGenerationChars = 12 * 1024 * 1024;
constexpr qsizetype kGenerationEntries = 65536;

struct Generation
{
    QHash<TextKey, QString> byText;
    // Where the characters of each kept text are stored, with its size and digest. A kept
    // text holds its characters alive, and characters shared by several strings are never
    // written in place (a writer copies them first), so a string of that size over those
    // very characters reads the same.
    struct Stored
    {
        qsizetype size = 0;
        QString digest;
    };
    QHash<const QChar *, Stored> byStorage;
    qsizetype chars = 0;

    const QString *findStored(const QString &text) const
    {
        const auto it = byStorage.constFind(text.constData());
        return it != byStorage.cend() && it->size == text.size() ? &it->digest : nullptr;
    }

    // Keeps `key` (in place of a kept text with the same characters stored elsewhere),
    // findable by storage too when `byItsStorage`.
    const QString &keep(const TextKey &key, const QString &digest, bool byItsStorage)
    {
        if (const auto old = byText.constFind(key); old != byText.cend()) {
            byStorage.remove(old.key().text.constData());
            chars -= old.key().text.size();
            byText.erase(old);
        }
        if (byItsStorage)
            byStorage.insert(key.text.constData(), Stored{key.text.size(), digest});
        chars += key.text.size();
        return *byText.insert(key, digest);
    }
};

struct Memo
{
    Generation current;
    Generation previous;

    // The digest as kept; a text too long to keep gets it back as given.
    const QString &remember(const TextKey &key, const QString &digest, bool byItsStorage = true)
    {
        thread_local QString unkept;
        if (key.text.size() > kGenerationChars) {
            unkept = digest;
            return unkept;
        }
        if (current.chars + key.text.size() > kGenerationChars || current.byText.size() >= kGenerationEntries)
            previous = std::exchange(current, {});
        TextKey kept = key;
        // Borrowed characters (QString::fromRawData) are copied: their owner may free them.
        if (!kept.text.data_ptr().isMutable())
            kept.text = QString(kept.text.constData(), kept.text.size());
        return current.keep(kept, digest, byItsStorage);
    }
};

} // namespace

const QString &hashRef(const QString &text)
{
    if (text.isEmpty())
        return emptyHash();
    thread_local Memo memo;
    if (const QString *digest = memo.current.findStored(text))
        return *digest;
    if (const QString *digest = memo.previous.findStored(text))
        return memo.remember(TextKey(text), QString(*digest));
    const TextKey key(text);
    if (const auto found = memo.current.byText.constFind(key); found != memo.current.byText.cend()) {
        if (found.key().text.constData() == text.constData()) { // met again: findable by storage
            memo.current.byStorage.insert(text.constData(), Generation::Stored{text.size(), *found});
            return *found;
        }
        return memo.remember(key, QString(*found)); // kept from now on as this string
    }
    if (const auto found = memo.previous.byText.constFind(key); found != memo.previous.byText.cend())
        return memo.remember(key, QString(*found));
    // A text met once is often never met again (an edit in progress): it becomes findable by
    // its storage only when it comes back.
    return memo.remember(key, computeHash(text), false);
}

QString hash(const QString &text)
{
    return hashRef(text);
}

const QString &emptyHash()
{
    static const QString value = computeHash(QString());
    return value;
}

} // namespace SyncBodyHash
