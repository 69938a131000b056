/*
 * Stores the note's fields; each setter that changes a value marks the note unsaved, bumps its
 * version and emits its signal.
 */
#include "model/Note.h"

Note::Note(qint64 id, const QString &title, const QString &content, const QDateTime &updatedAt,
           QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_title(title)
    , m_content(content)
    , m_updatedAt(updatedAt)
{
}

void Note::setContent(const QString &content)
{
    // Exact comparison: a change in normalisation is still a change worth keeping.
    if (content.size() == m_content.size() && content == m_content)
        return;
    m_content = content;
    m_dirty = true;
    ++m_version;
    emit contentChanged();
}

void Note::setUpdatedAt(const QDateTime &when)
{
    // Setting the same time changes nothing: no dirty flag, version bump or signal.
    if (when == m_updatedAt)
        return;
    m_updatedAt = when;
    m_dirty = true;
    ++m_version;
    emit updatedAtChanged();
}
