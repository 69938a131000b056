// Every paragraph's entry date and run id decide which dated note it is saved under. This
// runs tables of edits (keys, an input method's preedit, commit and cancel, pastes, cuts,
// card edits, changes from another device, undo and redo) and a long random walk of them
// over generated journals, and compares after every step each paragraph's date, id and text
// and the saved note with a record written by a build known to keep them right
// (data/paragraph-keys.txt). A change to where the keys are kept must leave every line of
// that record as it is.
//
// To write the record again after a change that is meant to save differently, run the test
// with NARVELO_WRITE_PARAGRAPH_KEYS=1 and read the difference line by line before keeping it.

#include "BlockEditFixture.h"
#include "SampleJournal.h"

#include "blocks/AttachmentImporter.h"
#include "cards/DocumentAdapter.h"
#include "cards/MediaCards.h"
#include "cards/ParagraphKeys.h"
#include "editor/EditorSearch.h"
#include "editor/NoteLoad.h"
#include "editor/NotePaintPlan.h"
#include "markdown/JournalStorage.h"
#include "model/NoteBreak.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QDropEvent>
#include <QFile>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QScopeGuard>

#include <map>
#include <random>
#include <vector>

namespace {

const QDateTime kDay1 = QDateTime::fromSecsSinceEpoch(1740816000, Qt::UTC);
const QDateTime kDay2 = QDateTime::fromSecsSinceEpoch(1740830000, Qt::UTC);
const QDateTime kDay3 = QDateTime::fromSecsSinceEpoch(1740850000, Qt::UTC);

// Three dated notes of two lines each, a heading and a list among them, and undated lines
// above them as a note written before entries were dated has.
QString threeNotes()
{
    return QStringLiteral("上の行\n") + NoteBreak::marker(kDay3, QStringLiteral("CCCCCCCC"))
           + QStringLiteral("\n# 見出し\n三日目の文\n") + NoteBreak::marker(kDay2, QStringLiteral("BBBBBBBB"))
           + QStringLiteral("\n- 項目\n二日目の文\n") + NoteBreak::marker(kDay1, QStringLiteral("AAAAAAAA"))
           + QStringLiteral("\n一日目\n最後の行");
}

const QString kMarkdownPaste = QStringLiteral("## 貼った見出し\n- 一\n- 二\n| a | b |\n| --- | --- |\n| 1 | 2 |\n終わり");

class ParagraphKeysTest : public BlockEditFixture
{
protected:
    void SetUp() override
    {
        QFile file(QStringLiteral(NARVELO_PARAGRAPH_KEYS_RECORD));
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            parseRecord(QString::fromUtf8(file.readAll()));
        writing = qEnvironmentVariableIsSet("NARVELO_WRITE_PARAGRAPH_KEYS");
    }

    void TearDown() override
    {
        host.reset();
        if (!writing)
            return;
        // Each test writes its own sections; the others' are kept.
        QFile file(QStringLiteral(NARVELO_PARAGRAPH_KEYS_RECORD));
        std::map<QString, QStringList> all;
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            all = sectionsOf(QString::fromUtf8(file.readAll()));
            file.close();
        }
        for (const auto &[name, lines] : written)
            all[name] = lines;
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
        for (const auto &[name, lines] : all) {
            file.write(("== " + name + u'\n').toUtf8());
            for (const QString &line : lines)
                file.write((line + u'\n').toUtf8());
        }
    }

    static std::map<QString, QStringList> sectionsOf(const QString &text)
    {
        std::map<QString, QStringList> out;
        QString current;
        for (const QString &line : text.split(u'\n')) {
            if (line.startsWith(QStringLiteral("== "))) {
                current = line.mid(3);
                out[current];
            } else if (!current.isEmpty() && !line.isEmpty()) {
                out[current].append(line);
            }
        }
        return out;
    }

    void parseRecord(const QString &text) { recorded = sectionsOf(text); }

    // The note as last saved reads back with the keys `now` gives every paragraph.
    void expectReadBackAs(const MdDoc &now) const
    {
        const MdDoc reread = JournalStorage::load(note);
        ASSERT_EQ(reread.paragraphs.size(), now.paragraphs.size());
        for (qsizetype k = 0; k < now.paragraphs.size(); ++k) {
            ASSERT_EQ(reread.paragraphs.at(k).date, now.paragraphs.at(k).date) << "paragraph " << k;
            ASSERT_EQ(reread.paragraphs.at(k).sectionId, now.paragraphs.at(k).sectionId) << "paragraph " << k;
        }
    }

    // One paragraph a line: its date, its id and its text, as the save reads them; then the
    // date the gutter draws beside it and the date a search hit at its start shows, each
    // "=" when it is the save's date.
    QStringList paragraphKeys() const
    {
        QStringList out;
        const QTextDocument &document = *view->document();
        const MdDoc doc = DocumentAdapter::read(document);
        const SearchIndex index = SearchIndex::build(document);
        QTextBlock block = document.begin();
        for (const MdParagraph &paragraph : doc.paragraphs) {
            const QString date = paragraph.date ? paragraph.date->toString(Qt::ISODateWithMs) : QStringLiteral("-");
            const QString id = paragraph.sectionId ? *paragraph.sectionId : QStringLiteral("-");
            QString text;
            for (const MdRun &run : paragraph.runs)
                text += run.text;
            text.replace(QChar(0xFFFC), QStringLiteral("[card]"));
            const std::optional<qint64> drawn = NotePaintPlan::paragraphDate(block);
            const QString gutter = drawn ? QDateTime::fromMSecsSinceEpoch(*drawn, Qt::UTC).toString(Qt::ISODateWithMs)
                                         : QStringLiteral("-");
            const std::optional<QDateTime> found = EditorSearch::entryDate(index, block.position());
            const QString searched = found ? found->toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("-");
            out.append(date + u'|' + id + u'|' + text + u'|' + (gutter == date ? QStringLiteral("=") : gutter)
                       + u'|' + (searched == date ? QStringLiteral("=") : searched));
            block = block.next();
        }
        return out;
    }

    // The note as the editor saves it now, a line of the record for each of its lines.
    QStringList saved()
    {
        coordinator->commitSave();
        QStringList out;
        for (const QString &line : note.split(u'\n'))
            out.append(u'>' + line);
        return out;
    }

    static QString digest(const QStringList &lines)
    {
        return QString::fromLatin1(
            QCryptographicHash::hash(lines.join(u'\n').toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    }

    // Compares (or, when writing, keeps) the lines of `section`.
    void check(const QString &section, const QStringList &lines)
    {
        if (writing) {
            written[section] = lines;
            return;
        }
        const auto it = recorded.find(section);
        ASSERT_NE(it, recorded.end()) << "no record of " << section.toStdString();
        for (qsizetype i = 0; i < std::max(lines.size(), it->second.size()); ++i) {
            const QString want = i < it->second.size() ? it->second.at(i) : QStringLiteral("(nothing)");
            const QString got = i < lines.size() ? lines.at(i) : QStringLiteral("(nothing)");
            ASSERT_EQ(got, want) << section.toStdString() << ", line " << i + 1 << " of the record";
        }
    }

    // Typed as key events carrying the text, so any character goes.
    void typeAny(const QString &text)
    {
        for (const QChar c : text) {
            if (c == u'\n') {
                key(Qt::Key_Return);
                continue;
            }
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(view, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(view, &release);
        }
    }

    void sendInputMethod(const QString &preedit, const QString &commit = QString())
    {
        const QInputMethodEvent::Attribute caretShown(QInputMethodEvent::Cursor, int(preedit.size()), 1);
        const QInputMethodEvent::Attribute underline(QInputMethodEvent::TextFormat, 0, int(preedit.size()),
                                                     QTextCharFormat());
        QInputMethodEvent event(preedit, preedit.isEmpty() ? QList<QInputMethodEvent::Attribute>{caretShown}
                                                           : QList<QInputMethodEvent::Attribute>{caretShown, underline});
        if (!commit.isEmpty())
            event.setCommitString(commit);
        QCoreApplication::sendEvent(view, &event);
    }

    void select(int anchor, int position)
    {
        QTextCursor cursor = view->textCursor();
        cursor.setPosition(std::clamp(anchor, 0, view->document()->characterCount() - 1));
        cursor.setPosition(std::clamp(position, 0, view->document()->characterCount() - 1), QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
    }

    // The first position of paragraph `line`, plus `offset` (-1: its end).
    int at(int line, int offset) const
    {
        const QTextBlock block = view->document()->findBlockByNumber(line);
        if (!block.isValid())
            return view->document()->characterCount() - 1;
        return block.position() + (offset < 0 ? block.length() - 1 : std::min(offset, block.length() - 1));
    }

    void pasteText(const QString &text)
    {
        QGuiApplication::clipboard()->setText(text);
        key(Qt::Key_V, Qt::ControlModifier);
    }

    // The selection from `anchor` to `position` dragged within the view and dropped at
    // `target` (a position before the drag), moved or copied.
    void dragWithin(int anchor, int position, int target, bool move)
    {
        select(anchor, position);
        const std::unique_ptr<QMimeData> made(view->createMimeDataFromSelection());
        QMimeData &mime = *made;
        QTextCursor there(view->document());
        there.setPosition(std::clamp(target, 0, view->document()->characterCount() - 1));
        const QPoint point = view->cursorRect(there).center();
        const Qt::DropActions actions = move ? Qt::CopyAction | Qt::MoveAction : Qt::CopyAction;
        QDragEnterEvent enter(point, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &enter);
        QDropEvent drop(point, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        drop.setDropAction(move ? Qt::MoveAction : Qt::CopyAction);
        QCoreApplication::sendEvent(view->viewport(), &drop);
    }

    // A line of the saved note changed, or lines put in, by another device.
    void changeLineFromOutside(int line, const QString &added, bool newLine)
    {
        coordinator->commitSave();
        QStringList lines = note.split(u'\n');
        const int index = std::clamp(line, 0, int(lines.size()) - 1);
        if (newLine)
            lines.insert(index, added);
        else
            lines[index] += added;
        changeNoteFromOutside(lines.join(u'\n'));
    }

    void openJournal(const QString &content)
    {
        host.reset();
        openBlocks(content, true);
        if (AttachmentImporter *importer = AttachmentImporter::of(*blocks))
            importer->idKey = [] { return std::nullopt; };
    }

    bool writing = false;
    std::map<QString, QStringList> recorded;
    std::map<QString, QStringList> written;
};

// One step of a table: what it does, and the action.
struct Step
{
    const char *what;
    std::function<void()> run;
};

struct Script
{
    const char *name;
    std::vector<Step> steps;
};

} // namespace

// Each path that moves text between paragraphs, step by step with undo and redo after it.
TEST_F(ParagraphKeysTest, everyEditKeepsEachParagraphsDateAndIdAsRecorded)
{
    auto caret = [this](int line, int offset) { return Step{"caret", [=, this] { placeCaret(at(line, offset)); }}; };
    auto sel = [this](int l1, int o1, int l2, int o2) {
        return Step{"select", [=, this] { select(at(l1, o1), at(l2, o2)); }};
    };
    auto typed = [this](const char *what, QString text) { return Step{what, [=, this] { typeAny(text); }}; };
    auto keyed = [this](const char *what, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        return Step{what, [=, this] { key(k, m); }};
    };
    auto preedit = [this](QString text) { return Step{"preedit", [=, this] { sendInputMethod(text); }}; };
    auto commit = [this](QString text) { return Step{"commit", [=, this] { sendInputMethod(QString(), text); }}; };
    auto cancel = Step{"cancel", [this] { sendInputMethod(QString()); }};
    const Step undo{"undo", [this] { key(Qt::Key_Z, Qt::ControlModifier); }};
    const Step redo{"redo", [this] { key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }};
    const Step later{"an hour later", [this] { clock.advanceMs(3600 * 1000); }};
    const Step save{"save", [this] { coordinator->commitSave(); }};

    const std::vector<Script> scripts = {
        {"typing in each note, then undo and redo",
         {caret(2, -1), typed("keys", QStringLiteral("ab")), later, caret(5, 1), typed("keys", QStringLiteral("漢")),
          caret(0, -1), typed("keys", QStringLiteral("x")), undo, undo, redo, redo, undo}},
        {"an input method in a dated line and in an undated one",
         {caret(3, 2), preedit(QStringLiteral("に")), preedit(QStringLiteral("にほ")), commit(QStringLiteral("日本")),
          later, caret(0, 0), preedit(QStringLiteral("あ")), cancel, caret(0, -1), preedit(QStringLiteral("か")),
          commit(QStringLiteral("家")), undo, redo, undo, undo, redo}},
        {"a composition over a selection across notes",
         {sel(3, 2, 6, 1), preedit(QStringLiteral("あ")), commit(QStringLiteral("亜")), undo, redo, sel(1, 0, 4, 0),
          preedit(QStringLiteral("い")), cancel, undo, redo}},
        {"Return splits at the start, inside and at the end of dated lines",
         {caret(3, 0), keyed("Return", Qt::Key_Return), caret(4, 2), keyed("Return", Qt::Key_Return),
          typed("keys", QStringLiteral("新")), caret(7, -1), keyed("Return", Qt::Key_Return),
          typed("keys", QStringLiteral("末")), later, caret(10, -1), keyed("Return", Qt::Key_Return),
          typed("keys", QStringLiteral("後")), undo, undo, undo, redo, redo}},
        {"Backspace and Delete join across notes and within one",
         {caret(4, 0), keyed("Backspace", Qt::Key_Backspace), caret(1, -1), keyed("Delete", Qt::Key_Delete),
          caret(0, -1), keyed("Delete", Qt::Key_Delete), undo, redo, undo, undo, undo, redo, redo, redo}},
        {"a join of an empty line and of a whole line",
         {caret(3, -1), keyed("Return", Qt::Key_Return), keyed("Backspace", Qt::Key_Backspace), caret(4, 0),
          keyed("Backspace", Qt::Key_Backspace), keyed("Backspace", Qt::Key_Backspace), undo, undo, redo}},
        {"selections deleted across notes",
         {sel(2, 1, 5, 2), keyed("Backspace", Qt::Key_Backspace), undo, sel(0, 0, 4, -1),
          keyed("Delete", Qt::Key_Delete), undo, redo, sel(3, 0, 7, 0), typed("keys over it", QStringLiteral("上書き")),
          undo, undo, redo, redo}},
        {"the whole note selected and typed over",
         {sel(0, 0, 99, -1), typed("keys", QStringLiteral("全部")), later, keyed("Return", Qt::Key_Return),
          typed("keys", QStringLiteral("次")), undo, undo, redo}},
        {"plain text pasted inside a line, at a line end and over a selection",
         {caret(3, 1), Step{"paste", [this] { pasteText(QStringLiteral("一\n二\n三")); }}, later, caret(9, -1),
          Step{"paste", [this] { pasteText(QStringLiteral("\n後ろ")); }}, sel(5, 1, 7, 1),
          Step{"paste over", [this] { pasteText(QStringLiteral("貼")); }}, undo, undo, redo, undo, undo, redo, redo}},
        {"Markdown pasted between notes",
         {caret(4, -1), Step{"paste Markdown", [this] { pasteText(kMarkdownPaste); }}, undo, redo, caret(0, 0),
          Step{"paste a tear-line", [this] {
               pasteText(QStringLiteral("<!-- tear-line:2025-03-02T07:20:00Z id:AbCd1234 -->\n貼った"));
           }},
          undo, redo}},
        {"cut and paste back, across notes",
         {sel(2, 1, 5, 1), keyed("cut", Qt::Key_X, Qt::ControlModifier), caret(4, -1),
          keyed("paste", Qt::Key_V, Qt::ControlModifier), undo, undo, redo, redo, sel(6, 0, 8, -1),
          keyed("copy", Qt::Key_C, Qt::ControlModifier), caret(1, 0), keyed("paste", Qt::Key_V, Qt::ControlModifier),
          undo, redo}},
        {"text dragged from one note into another, moved and copied",
         {Step{"move", [this] { dragWithin(at(2, 1), at(5, 2), at(7, 2), true); }}, undo, redo,
          Step{"copy", [this] { dragWithin(at(0, 0), at(3, -1), at(6, -1), false); }}, undo, redo, undo, undo}},
        // From inside a paragraph into the next, so the second line is a whole paragraph of
        // the run, dropped inside a paragraph of another note.
        {"text from inside a note dragged into another, copied and moved",
         {Step{"copy", [this] { dragWithin(at(1, 1), at(2, 2), at(5, 1), false); }}, undo, redo,
          Step{"move", [this] { dragWithin(at(3, 1), at(4, 2), at(6, 1), true); }}, undo, redo, undo, undo}},
        // The selection an input method replaces starts inside one note's line and ends
        // inside another's.
        {"a composition over a selection from inside a line into another note",
         {sel(2, 1, 4, 2), preedit(QStringLiteral("に")), preedit(QStringLiteral("にほ")),
          commit(QStringLiteral("日本")), undo, redo, sel(2, 1, 4, 2), preedit(QStringLiteral("か")), cancel, undo}},
        // Text taken away from a line's start to inside a line of another note, not at the
        // selection: the line left has the lower line's look and keys.
        {"text taken away from a line's start by the program",
         {Step{"taken away", [this] {
              QTextCursor cursor(view->document());
              cursor.setPosition(at(3, 0));
              cursor.setPosition(at(6, 2), QTextCursor::KeepAnchor);
              cursor.removeSelectedText();
          }},
          undo, redo,
          Step{"taken away", [this] {
              QTextCursor cursor(view->document());
              cursor.setPosition(at(0, 0));
              cursor.setPosition(at(2, 1), QTextCursor::KeepAnchor);
              cursor.removeSelectedText();
          }},
          undo, undo}},
        {"list and heading shortcuts and a divider typed in dated notes",
         {caret(3, -1), keyed("Return", Qt::Key_Return), typed("list", QStringLiteral("- 一つ")),
          keyed("Return", Qt::Key_Return), typed("item", QStringLiteral("二つ")), caret(6, -1),
          keyed("Return", Qt::Key_Return), typed("heading", QStringLiteral("## 題")), caret(8, -1),
          keyed("Return", Qt::Key_Return), typed("divider", QStringLiteral("---")), keyed("Return", Qt::Key_Return),
          typed("keys", QStringLiteral("下")), undo, undo, undo, redo, redo, redo}},
        {"cards put in by the block editing",
         {caret(3, -1), Step{"heading", [this] { blocks->insert(InsertBlock::heading1); }},
          Step{"task", [this] { blocks->insert(InsertBlock::task); }}, caret(6, 1),
          Step{"divider", [this] { blocks->insert(InsertBlock::divider); }}, later,
          Step{"new note", [this] { blocks->newNote(); }}, typed("keys", QStringLiteral("新しい")), undo, undo,
          redo, undo, undo, undo, redo}},
        {"a tear-line's date changed",
         {Step{"date", [this] {
              for (const BlockCardPtr &card : EditorTestSupport::cardsOf(*view->document())) {
                  if (const auto *tearLine = dynamic_cast<const TearLineAttachment *>(card.get())) {
                      blocks->commitTearLineDate(*tearLine, QDate(2024, 5, 6), std::nullopt);
                      return;
                  }
              }
          }},
          undo, redo}},
        {"changes from another device between edits",
         {caret(3, -1), typed("keys", QStringLiteral("手元")), save,
          Step{"a line changed elsewhere", [this] { changeLineFromOutside(4, QStringLiteral("遠隔"), false); }},
          Step{"a note put in elsewhere", [this] {
               changeLineFromOutside(1, NoteBreak::marker(kDay3.addSecs(60), QStringLiteral("DDDDDDDD"))
                                            + QStringLiteral("\n遠くの文"), true);
           }},
          caret(2, -1), keyed("Delete", Qt::Key_Delete), preedit(QStringLiteral("う")), commit(QStringLiteral("宇")),
          undo, redo}},
        // The other device changed a run's date and id on its tear-line: every paragraph of
        // the run, not only its first, takes the new ones.
        {"a run's date and id changed elsewhere",
         {caret(4, -1), typed("keys", QStringLiteral("手元")), save,
          Step{"a tear-line changed elsewhere", [this] {
               coordinator->commitSave();
               QString changed = note;
               changed.replace(NoteBreak::marker(kDay2, QStringLiteral("BBBBBBBB")),
                               NoteBreak::marker(kDay2.addSecs(600), QStringLiteral("EEEEEEEE")));
               changeNoteFromOutside(changed);
           }},
          caret(4, -1), typed("keys", QStringLiteral("後")), undo, redo}},
        // The other device took a run's tear-line away, then a run's first line: the lines
        // below take the keys the note now gives them.
        {"a run's tear-line and a run's first line taken away elsewhere",
         {caret(4, -1), typed("keys", QStringLiteral("手元")), save,
          Step{"a tear-line taken away elsewhere", [this] {
               coordinator->commitSave();
               QString changed = note;
               changed.replace(NoteBreak::marker(kDay2, QStringLiteral("BBBBBBBB")) + u'\n', QString());
               changeNoteFromOutside(changed);
           }},
          caret(3, -1), typed("keys", QStringLiteral("後")), undo, redo,
          Step{"a first line taken away elsewhere", [this] {
               coordinator->commitSave();
               QString changed = note;
               changed.replace(QStringLiteral("\n一日目\n"), QStringLiteral("\n"));
               changeNoteFromOutside(changed);
           }},
          caret(5, -1), typed("keys", QStringLiteral("末")), undo, redo}},
        {"a change from another device during a composition",
         {caret(3, -1), preedit(QStringLiteral("え")),
          Step{"a line changed elsewhere", [this] { changeLineFromOutside(7, QStringLiteral("遠隔"), false); }},
          commit(QStringLiteral("絵")), undo, redo}},
    };
    for (const Script &script : scripts) {
        SCOPED_TRACE(script.name);
        clock.setMs(1740900000000);
        openJournal(threeNotes());
        QStringList lines = paragraphKeys();
        for (const Step &step : script.steps) {
            step.run();
            lines.append(QStringLiteral("-- ") + QString::fromUtf8(step.what));
            lines += paragraphKeys();
        }
        lines += saved();
        EXPECT_NO_FATAL_FAILURE(check(QString::fromUtf8(script.name), lines));
    }
}

// Random edits of every kind over generated journals: after each, a digest of every
// paragraph's date, id and text; now and then the saved note's.
TEST_F(ParagraphKeysTest, aLongWalkOfRandomEditsKeepsThemAsRecorded)
{
    static const QString words[] = {QStringLiteral("abc"), QStringLiteral("あいう"), QStringLiteral("x"),
                                    QStringLiteral("- "), QStringLiteral("# "), QStringLiteral("---"),
                                    QStringLiteral("> ")};
    static const QString pasted[] = {QStringLiteral("一\n二"), QStringLiteral("貼"), QStringLiteral("\n"),
                                     kMarkdownPaste};
    static const InsertBlock inserted[] = {InsertBlock::task,     InsertBlock::toggle, InsertBlock::divider,
                                           InsertBlock::numbered, InsertBlock::todo,   InsertBlock::heading1,
                                           InsertBlock::tearLine, InsertBlock::bullet};
    for (const quint32 seed : {11u, 12u, 13u}) {
        clock.setMs(1740900000000);
        openJournal(JournalStorage::save(JournalStorage::load(SampleJournal::Generator(seed).generate(4000, 12))));
        std::mt19937 random(seed);
        auto anywhere = [&] { return int(random() % quint32(view->document()->characterCount())); };
        QStringList lines;
        for (int i = 0; i < 300; ++i) {
            QString what;
            switch (random() % 20) {
            case 0:
            case 1: what = QStringLiteral("keys"); typeAny(words[random() % std::size(words)]); break;
            case 2: what = QStringLiteral("Return"); key(Qt::Key_Return); break;
            case 3: what = QStringLiteral("Backspace"); key(Qt::Key_Backspace); break;
            case 4: what = QStringLiteral("Delete"); key(Qt::Key_Delete); break;
            case 5: what = QStringLiteral("caret"); placeCaret(anywhere()); break;
            case 6: what = QStringLiteral("selection"); select(anywhere(), anywhere()); break;
            case 7: {
                what = QStringLiteral("composition");
                const quint32 how = random() % 3;
                sendInputMethod(QStringLiteral("に"));
                sendInputMethod(QStringLiteral("にほ"));
                if (how == 0) {
                    sendInputMethod(QString(), QStringLiteral("日本"));
                } else if (how == 1) {
                    sendInputMethod(QString());
                } else {
                    // A part committed, the rest cancelled.
                    sendInputMethod(QStringLiteral("ん"), QStringLiteral("日"));
                    sendInputMethod(QString());
                }
                break;
            }
            case 8: what = QStringLiteral("paste"); pasteText(pasted[random() % std::size(pasted)]); break;
            case 9: what = QStringLiteral("cut"); key(Qt::Key_X, Qt::ControlModifier); break;
            case 10: what = QStringLiteral("copy and paste"); key(Qt::Key_C, Qt::ControlModifier);
                placeCaret(anywhere()); key(Qt::Key_V, Qt::ControlModifier); break;
            case 11: what = QStringLiteral("card"); blocks->insert(inserted[random() % std::size(inserted)]); break;
            case 12: what = QStringLiteral("new note"); blocks->newNote(); break;
            case 13: what = QStringLiteral("later"); clock.advanceMs(qint64(random() % 48) * 3600 * 1000); break;
            case 14: {
                what = QStringLiteral("elsewhere");
                coordinator->commitSave();
                changeLineFromOutside(int(random() % quint32(note.count(u'\n') + 1)), QStringLiteral(" 遠隔"),
                                      random() % 4 == 0);
                break;
            }
            case 15:
            case 16: what = QStringLiteral("undo"); key(Qt::Key_Z, Qt::ControlModifier); break;
            case 17: what = QStringLiteral("redo"); key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); break;
            default: what = QStringLiteral("save"); coordinator->commitSave(); break;
            }
            QString line = QString::number(i) + u' ' + what + u' ' + digest(paragraphKeys());
            if (i % 10 == 9)
                line += u' ' + digest(saved());
            lines.append(line);
        }
        lines.append(QStringLiteral("saved ") + digest(saved()));
        ASSERT_NO_FATAL_FAILURE(check(QStringLiteral("random walk, seed ") + QString::number(seed), lines));
    }
}

// A long note edited at its top while the rest still goes in a slice at a time: once it is
// all in, each paragraph's keys and the saved note are as recorded.
TEST_F(ParagraphKeysTest, editsWhileTheRestLoadsKeepThemAsRecorded)
{
    NoteLoad::setSlicesHeld(true);
    const auto released = qScopeGuard([] { NoteLoad::setSlicesHeld(false); });
    clock.setMs(1740900000000);
    openJournal(JournalStorage::save(JournalStorage::load(SampleJournal::Generator(51).generate(700 * 1024))));
    ASSERT_TRUE(coordinator->isLoading());
    auto someSlices = [] {
        NoteLoad::setSlicesHeld(false);
        QTest::qWait(20);
        NoteLoad::setSlicesHeld(true);
    };
    placeCaret(at(1, -1));
    typeAny(QStringLiteral("上"));
    sendInputMethod(QStringLiteral("に"));
    someSlices();
    sendInputMethod(QString(), QStringLiteral("二"));
    key(Qt::Key_Return);
    typeAny(QStringLiteral("新しい行"));
    placeCaret(at(4, 0));
    key(Qt::Key_Backspace);
    someSlices();
    sendInputMethod(QStringLiteral("か"));
    sendInputMethod(QString());
    select(at(2, 1), at(6, 1));
    pasteText(QStringLiteral("貼った\n二行"));
    clock.advanceMs(3600 * 1000);
    placeCaret(at(0, 0));
    typeAny(QStringLiteral("今"));
    ASSERT_TRUE(coordinator->isLoading());
    NoteLoad::setSlicesHeld(false);
    for (int i = 0; i < 2000 && coordinator->isLoading(); ++i)
        QTest::qWait(5);
    ASSERT_FALSE(coordinator->isLoading());
    const QStringList keys = paragraphKeys();
    QStringList lines = keys.mid(0, 30);
    lines.append(QStringLiteral("all ") + digest(keys));
    lines.append(QStringLiteral("saved ") + digest(saved()));
    key(Qt::Key_Z, Qt::ControlModifier);
    lines.append(QStringLiteral("undone ") + digest(paragraphKeys()));
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    lines.append(QStringLiteral("redone ") + digest(paragraphKeys()));
    ASSERT_NO_FATAL_FAILURE(check(QStringLiteral("edits while the rest loads"), lines));
}

// Why the keys live in the block format: of what a block carries, undo brings back only its
// format. A block taken out by an edit comes back on undo with its format but without its
// state or user data, and a split's new half gets neither, so a key kept there (or in a
// table indexed by them) would have to be put back by other means after every undo.
TEST(ToolkitBlockState, UndoBringsBackABlocksFormatButNotItsStateOrData)
{
    struct Data : QTextBlockUserData
    {
        explicit Data(int v) : value(v) {}
        int value;
    };
    constexpr int kProperty = QTextFormat::UserProperty + 0x7000;
    struct Case
    {
        const char *what;
        int anchor;
        int position; // the edit: a selection removed, or a line end typed where they meet
        int lostBlock; // the block that comes back on undo without its state and data
    };
    const Case cases[] = {
        {"Backspace at a line's start", 4, 3, 1},
        {"a selection across three lines", 1, 9, 1},
        {"a whole line", 4, 8, 1},
        {"a split", 1, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTextDocument document;
        document.setPlainText(QStringLiteral("aaa\nbbb\nccc"));
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const int n = block.blockNumber();
            block.setUserState(10 + n);
            block.setUserData(new Data(20 + n));
            QTextCursor cursor(block);
            QTextBlockFormat format = block.blockFormat();
            format.setProperty(kProperty, 30 + n);
            cursor.setBlockFormat(format);
        }
        document.clearUndoRedoStacks();
        QTextCursor cursor(&document);
        cursor.setPosition(c.anchor);
        cursor.setPosition(c.position, QTextCursor::KeepAnchor);
        if (c.anchor == c.position) {
            cursor.insertBlock();
            // The new half has the format, copied, and neither state nor data.
            EXPECT_EQ(document.findBlockByNumber(1).blockFormat().intProperty(kProperty), 30);
            EXPECT_EQ(document.findBlockByNumber(1).userState(), -1);
            EXPECT_EQ(document.findBlockByNumber(1).userData(), nullptr);
        } else {
            cursor.removeSelectedText();
        }
        document.undo();
        ASSERT_EQ(document.blockCount(), 3);
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            EXPECT_EQ(block.blockFormat().intProperty(kProperty), 30 + block.blockNumber());
        if (c.lostBlock >= 0) {
            const QTextBlock lost = document.findBlockByNumber(c.lostBlock);
            EXPECT_EQ(lost.userState(), -1);
            EXPECT_EQ(lost.userData(), nullptr);
        }
    }
}

// While the rest of a long note still goes in, the text from inside the last paragraph in
// so far back to inside an earlier run is typed over: the paragraphs still to go in keep
// the date and id the note gives them, and the saved note reads back with the same keys.
TEST_F(ParagraphKeysTest, typingOverTheEndOfWhatIsInKeepsTheRestsKeys)
{
    NoteLoad::setSlicesHeld(true);
    const auto released = qScopeGuard([] { NoteLoad::setSlicesHeld(false); });
    clock.setMs(1740900000000);
    const QString content =
        JournalStorage::save(JournalStorage::load(SampleJournal::Generator(52).generate(700 * 1024)));
    const MdDoc original = JournalStorage::load(content);
    openJournal(content);
    ASSERT_TRUE(coordinator->isLoading());
    QTextDocument &document = *view->document();
    const int inSoFar = document.blockCount();
    ASSERT_GT(inSoFar, 12);
    const qsizetype rest = original.paragraphs.size() - inSoFar;
    ASSERT_GT(rest, 0);
    select(at(inSoFar - 8, 1), document.characterCount() - 2);
    typeAny(QStringLiteral("上書き"));
    sendInputMethod(QStringLiteral("に"));
    sendInputMethod(QString(), QStringLiteral("二"));
    NoteLoad::setSlicesHeld(false);
    for (int i = 0; i < 2000 && coordinator->isLoading(); ++i)
        QTest::qWait(5);
    ASSERT_FALSE(coordinator->isLoading());
    const MdDoc now = DocumentAdapter::read(document);
    ASSERT_GE(now.paragraphs.size(), rest);
    for (qsizetype k = 1; k <= rest; ++k) {
        const MdParagraph &want = original.paragraphs.at(original.paragraphs.size() - k);
        const MdParagraph &got = now.paragraphs.at(now.paragraphs.size() - k);
        ASSERT_EQ(got.date, want.date) << "paragraph " << k << " from the end";
        ASSERT_EQ(got.sectionId, want.sectionId) << "paragraph " << k << " from the end";
    }
    coordinator->commitSave();
    ASSERT_NO_FATAL_FAILURE(expectReadBackAs(now));
}

namespace {

// The most paragraphs dated like the one above in a row: a reader of a paragraph's keys
// walks up that far.
int longestRowDatedLikeAbove(const QTextDocument &document)
{
    int longest = 0;
    int row = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        row = ParagraphKeys::isLikeAbove(block.blockFormat()) ? row + 1 : 0;
        longest = std::max(longest, row);
    }
    return longest;
}

} // namespace

// A long stretch put into a dated run in the session (pasted at once, typed line by line
// with an input method, changed in on another device) is left as a long run is at the
// load: no more than 63 paragraphs in a row dated like the one above, so a reader's walk
// stays short. The paragraphs that hold the keys for it take a format the run already has
// for their look: the document holds no more formats. Every reader (save, gutter, search)
// gives every paragraph the same keys throughout, the note saves and reads back with them,
// and undo and redo bring back each state exactly.
TEST_F(ParagraphKeysTest, aLongStretchPutInKeepsItsRowsShortInFormatsTheRunHas)
{
    // A run long enough at the load that its plain lines' look with its keys is in the
    // document, and one whose only paragraph holding them is a heading: its stretch's
    // paragraphs holding them take the format the builder would give them, made once.
    QStringList longRun;
    for (int i = 0; i < 70; ++i)
        longRun << QStringLiteral("長い日の行 %1").arg(i);
    const QString content = NoteBreak::marker(kDay3, QStringLiteral("CCCCCCCC")) + QStringLiteral("\n# 三日目\n二行目\n")
                            + NoteBreak::marker(kDay2, QStringLiteral("BBBBBBBB")) + u'\n' + longRun.join(u'\n')
                            + u'\n' + NoteBreak::marker(kDay1, QStringLiteral("AAAAAAAA"))
                            + QStringLiteral("\n一日目\n最後の行");
    QStringList pasted;
    for (int i = 0; i < 300; ++i)
        pasted << QStringLiteral("貼った行 %1").arg(i);

    struct Case
    {
        const char *what;
        std::function<void()> edit;
        int formatsAdded;
    };
    const Case cases[] = {
        {"300 lines pasted into the long run",
         [&] {
             placeCaret(at(40, -1));
             pasteText(pasted.join(u'\n'));
         },
         0},
        {"300 lines pasted into the short run's second line",
         [&] {
             placeCaret(at(1, -1));
             pasteText(pasted.join(u'\n'));
         },
         1},
        {"200 lines typed into the long run, through an input method",
         [&] {
             placeCaret(at(30, -1));
             for (int i = 0; i < 200; ++i) {
                 key(Qt::Key_Return);
                 sendInputMethod(QStringLiteral("ぎ"));
                 sendInputMethod(QStringLiteral("ぎょ"));
                 if (i % 7 == 3) {
                     sendInputMethod(QString()); // cancelled
                     typeAny(QStringLiteral("x"));
                 } else {
                     sendInputMethod(QString(), QStringLiteral("行"));
                 }
             }
         },
         0},
        {"300 lines changed in on another device",
         [&] {
             coordinator->commitSave();
             QStringList lines = note.split(u'\n');
             const int index = int(lines.indexOf(QStringLiteral("長い日の行 20")));
             ASSERT_GE(index, 0);
             for (int i = 0; i < 300; ++i)
                 lines.insert(index + 1 + i, pasted.at(i));
             changeNoteFromOutside(lines.join(u'\n'));
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clock.setMs(1740900000000);
        openJournal(content);
        const int formatsBefore = int(view->document()->allFormats().size());
        const QStringList before = paragraphKeys();
        const QStringList savedBefore = saved();

        c.edit();
        ASSERT_FALSE(HasFatalFailure());
        // (A change from elsewhere may have the note built again.)
        QTextDocument &document = *view->document();
        const QStringList after = paragraphKeys();
        EXPECT_LE(longestRowDatedLikeAbove(document), 63);
        EXPECT_EQ(int(document.allFormats().size()), formatsBefore + c.formatsAdded);
        // Every reader agrees on every paragraph's keys, and the stretch put in is dated,
        // with keys the note already had.
        const auto keysOf = [](const QStringList &lines) {
            QSet<QString> keys;
            for (const QString &line : lines)
                keys.insert(line.section(u'|', 0, 1));
            return keys;
        };
        EXPECT_EQ(keysOf(after), keysOf(before));
        int dated = 0;
        for (const QString &line : after) {
            const QStringList parts = line.split(u'|');
            ASSERT_EQ(parts.size(), 5) << line.toStdString();
            EXPECT_EQ(parts.at(3), QStringLiteral("=")) << line.toStdString();
            EXPECT_EQ(parts.at(4), QStringLiteral("=")) << line.toStdString();
            dated += parts.at(0) != QStringLiteral("-") ? 1 : 0;
        }
        EXPECT_EQ(dated, after.size());
        // The note saves with those keys and reads back with them.
        const QStringList savedAfter = saved();
        ASSERT_NO_FATAL_FAILURE(expectReadBackAs(DocumentAdapter::read(document)));
        if (QString::fromUtf8(c.what).contains(QStringLiteral("another device")))
            continue; // no undo step of the user's
        for (int i = 0; i < 400 && document.isUndoAvailable() && paragraphKeys() != before; ++i)
            key(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(paragraphKeys(), before);
        EXPECT_EQ(saved(), savedBefore);
        for (int i = 0; i < 400 && document.isRedoAvailable(); ++i)
            key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(paragraphKeys(), after);
        EXPECT_EQ(saved(), savedAfter);
        EXPECT_LE(longestRowDatedLikeAbove(document), 63);
    }
}

// A composition begun over a selection takes paragraphs away and may join two rows into one
// longer than 63, whose paragraph to write out in full is the one being composed in. It is
// written only once the composition ends (committed or cancelled): the preedit stays as the
// input method sent it meanwhile. Then every reader agrees on every paragraph's keys, and
// undo and redo bring back each state exactly.
TEST_F(ParagraphKeysTest, aRowJoinedByACompositionIsCutOnlyOnceItEnds)
{
    QStringList lines;
    for (int i = 0; i < 140; ++i)
        lines << QStringLiteral("続く行 %1").arg(i);
    const QString content = NoteBreak::marker(kDay2, QStringLiteral("BBBBBBBB")) + u'\n' + lines.join(u'\n') + u'\n'
                            + NoteBreak::marker(kDay1, QStringLiteral("AAAAAAAA")) + QStringLiteral("\n最後の行");
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "cancelled");
        clock.setMs(1740900000000);
        openJournal(content);
        QTextDocument &document = *view->document();
        // The first paragraph holding the run's keys below its start.
        int holder = 2;
        while (holder < document.blockCount() && ParagraphKeys::isLikeAbove(document.findBlockByNumber(holder).blockFormat()))
            ++holder;
        ASSERT_LT(holder, 100);
        ASSERT_EQ(longestRowDatedLikeAbove(document), 63);
        ASSERT_EQ(holder, 64);
        const QStringList before = paragraphKeys();
        const QStringList savedBefore = saved();

        // From the holder's start into a paragraph below it dated like the one above: the
        // paragraph left there is dated like the one above, the 64th of its row.
        select(at(holder, 0), at(holder + 6, 2));
        sendInputMethod(QStringLiteral("ぎ"));
        sendInputMethod(QStringLiteral("ぎょ"));
        ASSERT_EQ(document.blockCount(), before.size() - 6);
        const QTextBlock composed = document.findBlockByNumber(holder);
        EXPECT_EQ(composed.layout()->preeditAreaText(), QStringLiteral("ぎょ"));
        EXPECT_TRUE(ParagraphKeys::isLikeAbove(composed.blockFormat()));
        if (commit)
            sendInputMethod(QString(), QStringLiteral("行"));
        else
            sendInputMethod(QString());

        const QStringList after = paragraphKeys();
        EXPECT_LE(longestRowDatedLikeAbove(document), 63);
        for (const QString &line : after) {
            const QStringList parts = line.split(u'|');
            ASSERT_EQ(parts.size(), 5) << line.toStdString();
            EXPECT_EQ(parts.at(3), QStringLiteral("=")) << line.toStdString();
            EXPECT_EQ(parts.at(4), QStringLiteral("=")) << line.toStdString();
        }
        const QStringList savedAfter = saved();
        ASSERT_NO_FATAL_FAILURE(expectReadBackAs(DocumentAdapter::read(document)));
        for (int i = 0; i < 20 && document.isUndoAvailable() && paragraphKeys() != before; ++i)
            key(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(paragraphKeys(), before);
        EXPECT_EQ(saved(), savedBefore);
        for (int i = 0; i < 20 && document.isRedoAvailable(); ++i)
            key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(paragraphKeys(), after);
        EXPECT_EQ(saved(), savedAfter);
    }
}
