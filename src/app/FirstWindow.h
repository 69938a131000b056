#pragma once

#include <QMainWindow>
#include <QTimer>

class Note;
class NoteStore;
class QPlainTextEdit;

// A plain window over the stored Markdown: shows the note, saves edits after a short
// pause and on close. Stands until the real editor and timeline screen arrive.
class FirstWindow : public QMainWindow
{
    Q_OBJECT
public:
    FirstWindow(NoteStore &store, Note &note, QWidget *parent = nullptr);

    // Writes the pending edit now (also run on quit).
    void flushPendingSave();
    // The quit sequence: the pending edit, then the backup and mirror flushes.
    void quit();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showStoreWarning();
    // The view's text as note content: one line per block, joined by "\n".
    QString editorText() const;

    NoteStore &m_store;
    Note &m_note;
    QPlainTextEdit *m_editor;
    QTimer m_saveTimer;
    bool m_pending = false;
};
