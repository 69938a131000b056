#pragma once

#include "EditorHostFixture.h"

#include "blocks/BlockEditor.h"
#include "markdown/AttributeKeys.h"

#include <QAction>
#include <QMenu>
#include <QTextBlock>

#include <cstdlib>
#include <ctime>
#include <memory>

// The editor host with the block editing it installs on its coordinator, as the
// application runs it: keys typed into the view reach the shortcuts and the Return handling.
class BlockEditFixture : public EditorHostFixture
{
protected:
    BlockEditFixture()
    {
        blockEditing = [](EditorCoordinator &coordinator, const EditorEnvironment &env) {
            BlockEditor::installOn(coordinator, env);
        };
    }

    void openBlocks(const QString &content, bool journal = false)
    {
        open(content, journal);
        blocks = BlockEditor::of(*coordinator);
        ASSERT_TRUE(blocks);
        blocks->beep = [this] { ++beeps; };
    }

    // The note as the editor writes it now.
    QString markdown()
    {
        coordinator->commitSave();
        return note;
    }

    QTextBlock blockAt(int position) const { return view->document()->findBlock(position); }

    std::optional<BlockKind> kindAt(int position) const
    {
        return blockKindFromVariant(blockAt(position).blockFormat().property(NoteKeys::blockKind.property));
    }

    int headingAt(int position) const
    {
        return blockAt(position).blockFormat().intProperty(NoteKeys::headingLevel.property);
    }

    int caret() const { return view->textCursor().position(); }
    int undoSteps() const { return view->document()->availableUndoSteps(); }

    BlockEditor *blocks = nullptr;
    int beeps = 0;
};

// A context menu's item texts in order, "-" for a separator.
inline QStringList menuTitles(const QMenu &menu)
{
    QStringList out;
    for (QAction *action : menu.actions())
        out.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return out;
}

// The menu's item with `title`; null when there is none.
inline QAction *menuItem(const QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

// Sets the local time zone for a scope.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char *zone)
    {
        if (const char *old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    std::optional<std::string> m_old;
};
