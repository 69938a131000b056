#pragma once

#include "cards/CardFactory.h"
#include "cards/CardFormat.h"
#include "cards/DocumentAdapter.h"
#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"
#include "theme/NarveloTheme.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QWidget>

#include <memory>
#include <ostream>

// Readable failure output for strings.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// What an input method sends to `widget`: a composition shown, then text committed.
inline void sendPreedit(QWidget *widget, const QString &preedit)
{
    QInputMethodEvent event(preedit, {});
    QCoreApplication::sendEvent(widget, &event);
}

inline void sendCommit(QWidget *widget, const QString &commit)
{
    QInputMethodEvent event;
    event.setCommitString(commit);
    QCoreApplication::sendEvent(widget, &event);
}

// Types `text` into `widget` as an input method does: a preedit, then its commit.
inline void composeInto(QWidget *widget, const QString &text)
{
    sendPreedit(widget, text);
    sendCommit(widget, text);
}

namespace EditorTestSupport {

// Root-frame margins as the journal view sets them: the text column starts at x = 65.
inline constexpr qreal kSideMargin = 65;
inline constexpr qreal kTopMargin = 12;

// A note with one card of every kind, text around them and a list.
inline const QString kEveryCard = QStringLiteral(
    "<!-- tear-line:2025-03-02T09:30:00Z id:Ab3dE5gH tags=仕事 -->\n"
    "朝は**雨**。\n"
    "![写真](narvelo://att/0123456789abcdef0123456789abcdef.png)\n"
    "[契約書.pdf](narvelo://att/fedcba9876543210fedcba9876543210.pdf)\n"
    "| 項目 | 値 |\n| --- | --- |\n| 体重 | 62.5 |\n"
    "```python\nprint('hi')\n```\n"
    "<details open>\n<summary>詳細</summary>\n- 中身\n</details>\n"
    "- [ ] 請求書 <!-- task:due=2025-03-05 -->\n"
    "- [x] 京都 <!-- wish -->\n"
    "<!-- schedule:2025-03-02 -->\n09:00|朝会\n<!-- /schedule -->\n"
    "- [ ] 電話する\n"
    "最後の行");

inline void setMargins(QTextDocument &document, qreal side = kSideMargin, qreal top = kTopMargin)
{
    document.setDocumentMargin(0);
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setLeftMargin(side);
    frame.setRightMargin(side);
    frame.setTopMargin(top);
    frame.setBottomMargin(top);
    document.rootFrame()->setFrameFormat(frame);
}

inline std::unique_ptr<QTextDocument> buildDoc(const MdDoc &doc, qreal textWidth = 800)
{
    DocumentAdapter::BuildOptions options;
    options.theme = NarveloTheme::tokyo;
    options.textWidth = textWidth;
    options.makeCard = CardFactory::maker(); // the card kinds the application shows
    auto document = DocumentAdapter::build(doc, options);
    setMargins(*document);
    document->clearUndoRedoStacks();
    return document;
}

inline std::unique_ptr<QTextDocument> buildNote(const QString &markdown, qreal textWidth = 800)
{
    return buildDoc(MarkdownAppKit::toAttributed(markdown), textWidth);
}

inline QString markdownOf(const QTextDocument &document)
{
    return MarkdownAppKit::markdownLines(DocumentAdapter::read(document)).join(u'\n');
}

// The position of the first card whose model holds a `T`; -1 when there is none.
template<typename T>
int cardPosition(const QTextDocument &document)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const BlockCardPtr card = CardFormat::cardOf(it.fragment().charFormat());
            if (card && std::holds_alternative<T>(card->model()))
                return it.fragment().position();
        }
    }
    return -1;
}

// The cards of a document in order.
inline QList<BlockCardPtr> cardsOf(const QTextDocument &document)
{
    QList<BlockCardPtr> cards;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            if (BlockCardPtr card = CardFormat::cardOf(it.fragment().charFormat()))
                cards.append(card);
        }
    }
    return cards;
}

// The block whose text starts with `prefix`.
inline QTextBlock blockStarting(const QTextDocument &document, const QString &prefix)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.text().startsWith(prefix))
            return block;
    }
    return {};
}

} // namespace EditorTestSupport
