// The Markdown reader and writer. Whatever the note holds:
// - the first save is a fixed point: saving what it reads back gives the same text;
// - no letter the editor shows is lost on the way;
// - from the first save on, the text the editor shows does not change (list glyphs aside:
//   numbered items are renumbered 1, 2, 3 on purpose). The first save keeps it too
//   unless stars or backticks the editor shows as text can only be written where they
//   pair (the writer then writes what they pair into, so the save is still stable);
//   tests/markdown checks the shown text of the notes where that used to go wrong;
// - the whole text written in one buffer is the paragraphs' lines joined.

#include "FuzzCheck.h"

#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"

#include <QHash>

using namespace MarkdownAppKit;

namespace {

QString written(const MdDoc &doc)
{
    return markdownLines(doc).join(u'\n');
}

// The editor text without the list glyphs ("•\t", "1.\t").
QString shown(const MdDoc &doc)
{
    QString out;
    for (const MdParagraph &paragraph : doc.paragraphs) {
        for (const MdRun &run : paragraph.runs) {
            if (!run.glyph)
                out += run.text;
        }
        out += u'\n';
    }
    return out;
}

QHash<char32_t, int> letters(const QString &text)
{
    QHash<char32_t, int> count;
    for (char32_t c : text.toUcs4()) {
        if (QChar::isLetter(c))
            ++count[c];
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > FuzzCheck::kMaxInput)
        return 0;
    const QString note = FuzzCheck::text(data, size);
    const MdDoc first = toAttributed(note);
    const QString once = written(first);
    FUZZ_CHECK(markdownText(first) == once, QStringLiteral("lines joined:\n") + once + QStringLiteral("\ntext:\n")
                                                 + markdownText(first));
    const MdDoc second = toAttributed(once);
    const QString twice = written(second);
    FUZZ_CHECK(twice == once, QStringLiteral("once:\n") + once + QStringLiteral("\ntwice:\n") + twice);
    const QHash<char32_t, int> before = letters(shown(first));
    const QHash<char32_t, int> after = letters(shown(second));
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        FUZZ_CHECK(after.value(it.key()) >= it.value(), QStringLiteral("lost letter ") + QString::fromUcs4(&it.key(), 1));
    const MdDoc third = toAttributed(twice);
    FUZZ_CHECK(shown(third) == shown(second),
               QStringLiteral("shown before:\n") + shown(second) + QStringLiteral("shown after:\n") + shown(third));
    return 0;
}
