#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

class NoteStore;

// The one note: the whole Markdown document. Owned by NoteStore, which writes it back on
// save(). A transient note is one the store could not take responsibility for (its
// contents could not be read); it is never written.
class Note : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(QDateTime updatedAt READ updatedAt WRITE setUpdatedAt NOTIFY updatedAtChanged)
public:
    qint64 id() const { return m_id; }
    bool isTransient() const { return m_id <= 0; }

    QString title() const { return m_title; }
    QString content() const { return m_content; }
    QDateTime updatedAt() const { return m_updatedAt; }

    void setContent(const QString &content);
    void setUpdatedAt(const QDateTime &when);

    // True when content or updatedAt changed since the last successful save.
    bool hasUnsavedChanges() const { return m_dirty; }

signals:
    void contentChanged();
    void updatedAtChanged();

private:
    friend class NoteStore;
    Note(qint64 id, const QString &title, const QString &content, const QDateTime &updatedAt,
         QObject *parent);

    qint64 m_id;
    QString m_title;
    QString m_content;
    QDateTime m_updatedAt;
    bool m_dirty = false;
    quint64 m_version = 0; // counts changes, so a write can tell whether it saved the latest
};
