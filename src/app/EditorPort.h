#pragma once

#include "editor/EditorSearch.h"

#include <QList>
#include <QString>

class EditorController;

// What the timeline asks of the live editor. Every call is skipped (or answers 0 / nothing)
// while no editor is attached, so the timeline never has to ask whether one exists.
class EditorPort
{
public:
    virtual ~EditorPort() = default;

    virtual void flushPendingSave() = 0;
    // Everything typed reaches the note: the open card editors are committed first, then
    // the pending edit is written.
    virtual void commitPendingEdits() = 0;
    virtual qreal currentScrollOffset() const = 0;
    virtual void restoreScrollOffset(qreal offset) = 0;
    virtual void scrollToTop() = 0;
    virtual void scrollToBottom() = 0;
    virtual void scrollToNote(int index) = 0;
    // Highlights every hit of `query` with hit `activeIndex` marked; answers the number of hits.
    virtual int applyHighlight(const QString &query, int activeIndex, bool scroll) = 0;
    // The row of hit `index` of the last highlighted query, made when asked: the panel asks
    // only for the rows it shows. An empty row (index -1) outside the hits.
    virtual EditorSearchHit searchHit(int index) const = 0;
    virtual void showSearchResult(int index) = 0;
    // Reads what a search needs now, so the first query typed does not wait for it.
    virtual void prepareSearch() = 0;
    virtual void focus() = 0;
    virtual void newNote() = 0;
};

// The port over the screen's EditorController and the coordinator it currently holds.
class ControllerEditorPort final : public EditorPort
{
public:
    explicit ControllerEditorPort(EditorController &controller) : m_controller(controller) {}

    void flushPendingSave() override;
    void commitPendingEdits() override;
    qreal currentScrollOffset() const override;
    void restoreScrollOffset(qreal offset) override;
    // Index 0 scrolls to the top of the note.
    void scrollToTop() override;
    void scrollToBottom() override;
    void scrollToNote(int index) override;
    int applyHighlight(const QString &query, int activeIndex, bool scroll) override;
    EditorSearchHit searchHit(int index) const override;
    void showSearchResult(int index) override;
    void prepareSearch() override;
    void focus() override;
    void newNote() override;

private:
    EditorController &m_controller;
};
