// The bytes the writer stores, pinned. Notes written by this version are read by older
// ones, and an unchanged note must save to the same bytes, so a change to how the writer
// is built may not change a single written unit for any input. The digests in
// data/written-digests.txt were taken from the writer as it stood before it was rebuilt
// to write into one buffer; each covers a family of inputs:
// - the generated journals (the bench's notes), through the writer and the journal;
// - every committed fuzz input of the Markdown and journal codecs, read and saved twice;
// - random notes of grammar pieces through the reader and the writer;
// - random documents built directly (marks, glyphs, cards with text around them, cards
//   whose address changed, raw lines, kinds and headings the reader never pairs), which
//   reach branches no note read from text does.
// A failing run writes what it computed to written-digests.actual.txt in the temp folder.

#include "SampleJournal.h"

#include "markdown/JournalStorage.h"
#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>

#include <random>

using namespace MarkdownAppKit;

namespace {

// Every element with its length in front, so moving text from one paragraph's element to
// the next changes the digest too.
void addLines(QCryptographicHash &hash, const QStringList &lines)
{
    for (const QString &line : lines) {
        const qint64 size = line.size();
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&size), sizeof size));
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(line.utf16()), line.size() * 2));
    }
}

QByteArray digestOf(const std::function<void(QCryptographicHash &)> &fill)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    fill(hash);
    return hash.result().toHex();
}

// The note through the reader and the writer twice, and through the journal twice.
void addNote(QCryptographicHash &hash, const QString &note)
{
    const QStringList once = markdownLines(toAttributed(note));
    addLines(hash, once);
    addLines(hash, markdownLines(toAttributed(once.join(u'\n'))));
    const QString saved = JournalStorage::save(JournalStorage::load(note));
    addLines(hash, {saved, JournalStorage::save(JournalStorage::load(saved))});
}

QString randomNote(std::mt19937 &random)
{
    static const char16_t *const pieces[] = {
        u"", u"a", u"日本", u" ", u"\t", u"*", u"**", u"`", u"- ", u"* ", u"- [ ] ", u"- [x] ", u"1. ", u"12. ",
        u"# ", u"## ", u"> ", u"---", u"|", u" | ", u"```", u"```js", u"<details>", u"<details open>",
        u"<summary>s</summary>", u"</details>", u"<!-- schedule:2025-03-01 -->", u"09:00|x", u"<!-- /schedule -->",
        u"<!-- tear-line:2025-03-01T08:00:00Z id:Ab3dE5gH -->", u"<!-- note-break -->",
        u"<!-- note-break:2025-03-01T08:00:00Z id:Zx9yW8vU -->", u"![i](p.png)", u"![猫](pics/猫.png)",
        u"{width=50%}", u"{align=center}", u"[l](q)", u"[f](narvelo://att/ab.pdf)", u" <!-- task -->",
        u" <!-- wish -->", u"\u0301", u"\u3099", u"\uFFFC", u"\u200B", u"\u2014", u"😀", u"[", u"]", u"(", u")",
        u"\u2022\t", u"3.\t",
    };
    QStringList lines;
    const int lineCount = 1 + int(random() % 12);
    for (int l = 0; l < lineCount; ++l) {
        QString line;
        const int pieceCount = int(random() % 6);
        for (int p = 0; p < pieceCount; ++p)
            line += QString::fromUtf16(pieces[random() % std::size(pieces)]);
        if (random() % 5 == 0)
            line += u'\r';
        lines.append(line);
    }
    return lines.join(u'\n');
}

class RandomDoc
{
public:
    explicit RandomDoc(quint32 seed) : m_random(seed) {}

    MdDoc make()
    {
        MdDoc doc;
        for (int p = 0, n = 1 + pick(10); p < n; ++p)
            doc.paragraphs.append(paragraph());
        return doc;
    }

private:
    int pick(int n) { return int(m_random() % quint32(n)); }

    QString text()
    {
        static const char16_t *const pieces[] = {
            u"a", u"本文", u" ", u"  ", u"\t", u"*", u"**", u"`", u"x*y", u"- ", u"# ", u"> ", u"1. ", u"|",
            u"```", u"<details>", u"<!-- note-break -->", u"\u0301", u"\u3099", u"😀", u"\u200B", u"\u2014",
            u"\u2022\t", u"12.\t", u"\u2610\t", u"[", u"]", u"\r",
        };
        QString out;
        for (int k = 1 + pick(3); k > 0; --k)
            out += QString::fromUtf16(pieces[pick(int(std::size(pieces)))]);
        return out;
    }

    // One draw per statement, so every compiler makes the same documents (the order of
    // operands is the compiler's to choose; this keeps the order the pinned digests saw).
    QString twoLines()
    {
        const QString second = text();
        const QString first = text();
        return first + u'\n' + second;
    }

    MdRun run()
    {
        MdRun r{text()};
        const int flags = pick(16);
        r.code = pick(5) == 0;
        r.bold = flags & 1;
        r.italic = flags & 2;
        r.strike = pick(8) == 0;
        return r;
    }

    MdCard card()
    {
        static const QStringList addresses{"narvelo://att/0123456789abcdef0123456789abcdef.png", "pics/猫.png",
                                           "https://例え.jp/a b.png", "file:///tmp/x.png", "x)y.png",
                                           "HTTP://Example.COM/a%41.png", ""};
        auto address = [&] { return addresses.at(pick(int(addresses.size()))); };
        auto url = [&](const QString &typed) {
            // Mostly the address the card was read from; sometimes another one, as after
            // the attachment moved.
            if (pick(4) == 0)
                return QUrl(address());
            return resourceURL(typed).value_or(QUrl());
        };
        switch (pick(9)) {
        case 0: {
            ImageCard image;
            image.title = text();
            image.sourceText = address();
            image.url = url(image.sourceText);
            image.widthRatio = std::array{1.0, 0.5, 0.35, 0.2, 0.994, 0.996, 0.505}[size_t(pick(7))];
            image.alignment = ImageAlignment(pick(3));
            return image;
        }
        case 1: {
            FileCard file;
            file.title = text();
            file.sourceText = address();
            file.url = url(file.sourceText);
            return file;
        }
        case 2: return TableModel{{{text(), text()}, {text()}, {text(), text(), text()}}};
        case 3: return CodeModel{twoLines(), pick(2) ? QStringLiteral("js") : QString()};
        case 4: return ToggleModel{text(), pick(2) ? twoLines() : QString(), pick(2) == 0};
        case 5: return TaskModel{text(), pick(2) == 0, pick(2) ? std::optional<QString>("2025-03-01") : std::nullopt};
        case 6: return WishModel{text(), pick(2) == 0};
        case 7: return ScheduleModel{QStringLiteral("2025-03-01"), {{QStringLiteral("09:00"), text()}}};
        default: return TearLineCard{QStringLiteral("<!-- tear-line:2025-03-01T08:00:00Z id:Ab3dE5gH -->")};
        }
    }

    MdParagraph paragraph()
    {
        MdParagraph p;
        const int shape = pick(12);
        if (shape == 0)
            return p;
        if (shape == 1) {
            // A card, with typed text before or after it now and then.
            MdCard c = card();
            p = MdParagraph::fromCard(c);
            if (c.index() == 4 || c.index() == 5) {
                if (pick(2) == 0)
                    p.cardSource = c.index() == 4 ? std::get<CodeModel>(c).markdown()
                                                  : std::get<ToggleModel>(c).markdown();
                else if (pick(3) == 0)
                    p.cardSource = QStringLiteral("```\n<!-- note-break -->\n```");
            }
            if (pick(3) == 0)
                p.runs.prepend(run());
            if (pick(3) == 0)
                p.runs.append(run());
            return p;
        }
        if (shape == 2)
            p.rawBlock = pick(2) ? QStringLiteral("---") : QStringLiteral("<!-- note-break -->");
        static const std::optional<BlockKind> kinds[] = {
            std::nullopt, std::nullopt, std::nullopt, BlockKind::bullet, BlockKind::numbered, BlockKind::checkbox,
            BlockKind::checkboxChecked, BlockKind::quote, BlockKind::divider, BlockKind::noteBreak,
            BlockKind::tearLine,
        };
        p.kind = kinds[pick(int(std::size(kinds)))];
        if (!p.kind && pick(4) == 0)
            p.headingLevel = 1 + pick(4);
        if (p.kind && rawValue(*p.kind) <= rawValue(BlockKind::checkboxChecked) && pick(4) != 0) {
            static const char16_t *const glyphs[] = {u"\u2022\t", u"1.\t", u"\u2610\t", u"\u2611\t", u"\u2022"};
            MdRun glyph{QString::fromUtf16(glyphs[pick(int(std::size(glyphs)))])};
            glyph.glyph = true;
            p.runs.append(glyph);
        }
        if (pick(6) == 0)
            p.runs.append(MdRun{QString(kDividerDashCount, QChar(kEmDash))});
        for (int k = pick(5); k > 0; --k)
            p.runs.append(run());
        return p;
    }

    std::mt19937 m_random;
};

QMap<QString, QByteArray> computed()
{
    QMap<QString, QByteArray> out;
    for (const qsizetype size : {100'000, 1'000'000})
        out.insert(QStringLiteral("journal-%1").arg(size),
                   digestOf([&](QCryptographicHash &hash) { addNote(hash, SampleJournal::Generator(1).generate(size)); }));
    for (const char *target : {"markdown_codec", "journal_storage"}) {
        const QDir dir(QStringLiteral(NARVELO_FUZZ_CORPUS_DIR "/") + QLatin1String(target));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString note = QString::fromUtf8(file.readAll());
            out.insert(QLatin1String(target) + u'/' + name,
                       digestOf([&](QCryptographicHash &hash) { addNote(hash, note); }));
        }
    }
    out.insert(QStringLiteral("random-notes"), digestOf([](QCryptographicHash &hash) {
                   std::mt19937 random(51);
                   for (int round = 0; round < 3000; ++round)
                       addNote(hash, randomNote(random));
               }));
    out.insert(QStringLiteral("random-documents"), digestOf([](QCryptographicHash &hash) {
                   RandomDoc docs(5151);
                   for (int round = 0; round < 6000; ++round) {
                       MdDoc doc = docs.make();
                       addLines(hash, markdownLines(doc));
                       for (qsizetype k = 0; k < doc.paragraphs.size(); ++k) {
                           if (k % 3 != 2)
                               doc.paragraphs[k].date = QDateTime::fromSecsSinceEpoch(1740816000 + 60 * (k / 2), Qt::UTC);
                           if (k % 4 != 3)
                               doc.paragraphs[k].sectionId = QStringLiteral("Ab3dE5g%1").arg(k % 2);
                       }
                       addLines(hash, {JournalStorage::save(doc)});
                   }
               }));
    return out;
}

} // namespace

TEST(WrittenBytes, EveryInputIsWrittenAsBeforeTheOneBufferWriter)
{
    const QMap<QString, QByteArray> actual = computed();
    QFile expectedFile(QStringLiteral(NARVELO_WRITTEN_DIGESTS));
    QMap<QString, QByteArray> expected;
    if (expectedFile.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : expectedFile.readAll().split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space > 0)
                expected.insert(QString::fromUtf8(line.left(space)), line.mid(space + 1).trimmed());
        }
    }
    QByteArray listing;
    for (auto it = actual.cbegin(); it != actual.cend(); ++it)
        listing += it.key().toUtf8() + ' ' + it.value() + '\n';
    QFile actualFile(QDir::temp().filePath(QStringLiteral("written-digests.actual.txt")));
    if (actualFile.open(QIODevice::WriteOnly))
        actualFile.write(listing);
    ASSERT_FALSE(expected.isEmpty()) << "no digests in " << NARVELO_WRITTEN_DIGESTS;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(actual.value(it.key()).toStdString(), it.value().toStdString()) << it.key().toStdString();
    EXPECT_EQ(actual.size(), expected.size());
}
