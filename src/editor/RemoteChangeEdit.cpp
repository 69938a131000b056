#include "editor/RemoteChangeEdit.h"

#include "cards/BlockMarkdownCache.h"
#include "editor/EditorText.h"
#include "foundation/Text.h"
#include "markdown/BlockGrouper.h"
#include "model/JournalLines.h"
#include "model/NoteBreak.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <algorithm>

namespace RemoteChangeEdit {

namespace {

// The start of every note-break line, dated or bare.
constexpr QLatin1String kNoteBreakLine{"<!-- note-break"};

bool opensOrClosesBlock(const QString &line)
{
    return BlockGrouper::isFenceLine(line) || line == u"<details>" || line == u"<details open>"
           || line == u"</details>" || line.startsWith(u"<!-- schedule") || line == u"<!-- /schedule -->";
}

// Whether the lines read on their own group as they would inside the whole note: no
// opening or closing line is left without its partner (it could pair with a line outside),
// and no table touches an end (it would join a table next to it).
bool groupsOnItsOwn(const QStringList &lines)
{
    if (lines.isEmpty())
        return true;
    if (lines.first().startsWith(u'|') || lines.last().startsWith(u'|'))
        return false;
    const BlockGrouper grouper(lines);
    for (qsizetype i = 0; i < lines.size();) {
        const BlockGrouper::Match match = grouper.match(i);
        if (!match.kind && opensOrClosesBlock(lines.at(i)))
            return false;
        i = match.end;
    }
    return true;
}

bool startsWithNoteBreak(QStringView text)
{
    const qsizetype end = text.indexOf(u'\n');
    const QStringView line = end < 0 ? text : text.left(end);
    return line.startsWith(u'<') && (line == NoteBreak::kBare || NoteBreak::date(line.toString()));
}

bool isCardBlock(const QTextBlock &block)
{
    return block.isValid() && DocumentAdapter::readBlock(block).card.has_value();
}

bool endsWithCardAndEmptyLine(const QTextDocument &document)
{
    const QTextBlock last = document.lastBlock();
    return last.length() == 1 && isCardBlock(last.previous());
}

bool savesWithCardLineBreak(const QTextDocument &document, BlockMarkdownCache &cache, const QString &content)
{
    if (!endsWithCardAndEmptyLine(document))
        return false;
    const QString saved = cache.markdown();
    return saved.size() == content.size() + 1 && saved.endsWith(u'\n') && QStringView(saved).startsWith(content);
}

bool isTableBlock(const QTextBlock &block)
{
    const MdParagraph paragraph = DocumentAdapter::readBlock(block);
    return paragraph.card && cardKind(*paragraph.card) == BlockKind::table;
}

} // namespace

int Result::mapped(int position) const
{
    if (position < start)
        return position;
    if (position > oldEnd)
        return position + (newEnd - oldEnd);
    return windowStart + EditorText::restoredCaretLocation(oldWindow, newWindow, position - windowStart);
}

Result apply(QTextDocument &document, BlockMarkdownCache &cache, const QString &content,
             const DocumentAdapter::BuildOptions &options, bool journal)
{
    const QString markdown = cache.markdown();
    // A view cut before its last line break (the filtered views) reads a text that ends with
    // a card without the line break the save writes for the empty line the reader puts after
    // it; both load to the same document. Compared without it, a change elsewhere is not
    // taken for one that reaches the end.
    const bool cutAfterCard = markdown.endsWith(u'\n') && !content.endsWith(u'\n') && endsWithCardAndEmptyLine(document);
    const QStringView old = cutAfterCard ? QStringView(markdown).chopped(1) : QStringView(markdown);
    if (old == content) {
        Result unchanged;
        unchanged.outcome = Outcome::unchanged;
        return unchanged;
    }
    if (!journal || cache.blockCount() != document.blockCount())
        return {};
    const int blocks = cache.blockCount();

    // The changed stretch of the Markdown, widened until it reads on its own as it reads
    // inside the note: it starts where a dated run starts (in the new text too) or where a
    // reader is in no dated run (the text above it is the same in both), and it ends where
    // the next dated run starts or where a reader is left in no dated run.
    const qsizetype prefix = Text::commonPrefixLength(old, content);
    const qsizetype suffix = Text::commonSuffixLength(old, content, std::min(old.size(), content.size()) - prefix);
    const auto startsOnItsOwn = [&](int block) {
        return block == 0 || cache.undatedAfter(block - 1)
               || (cache.startsRun(block)
                   && startsWithNoteBreak(QStringView(content).mid(cache.partStart(block) + 1)));
    };
    int first = cache.blockAt(prefix);
    while (!startsOnItsOwn(first))
        --first;
    const int lastChanged = cache.blockAt(std::max(old.size() - suffix - 1, prefix));
    const auto lastOfStretch = [&](bool atUndated) {
        int last = lastChanged;
        while (last + 1 < blocks && !cache.startsRun(last + 1) && !(atUndated && cache.undatedAfter(last)))
            ++last;
        return last;
    };
    const qsizetype delta = content.size() - old.size();
    const auto stretchEnd = [&](int last) { return last + 1 < blocks ? cache.partStart(last + 1) : old.size(); };
    int last = lastOfStretch(true);
    // Cut where a reader is left in no dated run, the new lines must leave it so too: with
    // a note-break line among them, the lines below could take its date.
    if (last + 1 < blocks && !cache.startsRun(last + 1)) {
        const qsizetype from = cache.partStart(first);
        const qsizetype length = std::max<qsizetype>(stretchEnd(last) + delta - from, 0);
        if (QStringView(content).mid(from, length).contains(kNoteBreakLine))
            last = lastOfStretch(false);
    }
    if (blocks > 50 && (last - first + 1) * 100 > blocks * kMaxChangedPercent)
        return {};
    const qsizetype from = cache.partStart(first);
    const qsizetype oldTo = stretchEnd(last);
    const qsizetype newTo = oldTo + delta;
    if (newTo < from || from > prefix)
        return {};
    QStringView stretch = QStringView(content).mid(from, newTo - from);
    // Each block's part but the first starts with its line break. Lines taken from the end
    // right after a card leave the empty line a reader puts after a closing card.
    const bool keepsLineAfterCard = first > 0 && stretch.isEmpty() && last + 1 == blocks
                                    && isCardBlock(document.findBlockByNumber(first - 1));
    const bool removesAll = first > 0 && stretch.isEmpty() && !keepsLineAfterCard;
    if (first > 0 && !removesAll && !keepsLineAfterCard) {
        if (!stretch.startsWith(u'\n'))
            return {};
        stretch = stretch.mid(1);
    }
    MdDoc replacement;
    if (!removesAll) {
        const QString text = stretch.toString();
        const JournalLines::Parsed parsed = JournalLines::parse(text);
        if (!groupsOnItsOwn(parsed.lines))
            return {};
        replacement = JournalStorage::load(text);
        // A text that ends with a card reads with an empty line after it, so the caret has
        // somewhere to go; inside the note the next run's first line follows instead.
        const qsizetype lines = JournalStorage::groupBlockLines(parsed).lines.size();
        if (last + 1 < blocks && replacement.paragraphs.size() == lines + 1
            && replacement.paragraphs.last().isEmpty())
            replacement.paragraphs.removeLast();
    }

    const QTextBlock firstBlock = document.findBlockByNumber(first);
    const QTextBlock lastBlock = document.findBlockByNumber(last);
    if (removesAll && first > 0 && last + 1 < blocks && isTableBlock(firstBlock.previous())
        && isTableBlock(lastBlock.next()))
        return {};

    Result result;
    result.outcome = Outcome::edited;
    // A run removed whole goes with the line break above it.
    result.start = removesAll ? firstBlock.position() - 1 : firstBlock.position();
    result.oldEnd = lastBlock.position() + lastBlock.length() - 1;
    // The text around the stretch, one character beyond it on each side where there is
    // one, so a position in it is placed as a reload of the whole text places it.
    const auto windowText = [&document](int from, int to) {
        QTextCursor range(&document);
        range.setPosition(from);
        range.setPosition(std::min(to, document.characterCount() - 1), QTextCursor::KeepAnchor);
        return range.selectedText();
    };
    result.windowStart = std::max(result.start - 1, 0);
    result.oldWindow = windowText(result.windowStart, result.oldEnd + 1);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    if (removesAll) {
        cursor.setPosition(result.start);
        cursor.setPosition(result.oldEnd, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        result.newEnd = result.start;
    } else {
        DocumentAdapter::BuildOptions made = options;
        made.frameMargins.reset();
        made.textWidth = -1;
        const std::unique_ptr<QTextDocument> built = DocumentAdapter::build(replacement, made);
        QTextCursor all(built.get());
        all.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.setPosition(result.start);
        cursor.setPosition(result.oldEnd, QTextCursor::KeepAnchor);
        // An empty fragment inserts nothing and leaves the selection in place.
        if (all.hasSelection())
            cursor.insertFragment(QTextDocumentFragment(all));
        else
            cursor.removeSelectedText();
        result.newEnd = cursor.position();
        // Every new block takes its own keys and look, whichever block it was merged into.
        QTextBlock target = document.findBlock(result.start);
        for (QTextBlock source = built->begin(); source.isValid() && target.isValid();
             source = source.next(), target = target.next()) {
            QTextCursor at(target);
            if (target.blockFormat() != source.blockFormat())
                at.setBlockFormat(source.blockFormat());
            if (target.charFormat() != source.charFormat())
                at.setBlockCharFormat(source.charFormat());
        }
    }
    cursor.endEditBlock();
    result.newWindow = windowText(result.windowStart, result.newEnd + 1);
    // The edit is right only when the document now saves to the new content (the cache
    // then keeps the content itself as its text), or to it with the line break after a
    // closing card where the content is cut before it.
    if (!cache.savesTo(content) && !(!content.endsWith(u'\n') && savesWithCardLineBreak(document, cache, content)))
        return {};
    return result;
}

} // namespace RemoteChangeEdit
