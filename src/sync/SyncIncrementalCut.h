#pragma once

#include "sync/SyncSnapshot.h"

#include <QList>
#include <QString>
#include <QStringList>

// The cut of a note (SyncSnapshot::split) made from the cut of the note before it. A journal
// is taken in again after every edit, and an edit changes one place: the sections before
// and after it are the same texts as last time. So each cut compares the note with the last
// one from both ends (one pass at memory speed), keeps the sections that lie wholly in the
// equal ends (their texts shared, their places shifted) and cuts only the stretch between,
// widened to whole sections. The cut is a walk from the top in which every decision depends
// only on the text above and on the line at hand, so a walk resumed where the last one stood
// at an equal place makes the same decisions, and one that opens a section where the last
// cut opened one in the equal end goes on as the last one did.
//
// Items number the cut as diff() does: item 0 is the head, item i is section i - 1.
class SyncIncrementalCut
{
public:
    enum class Kind {
        Same,    // the note is the last one: the cut stands
        Stretch, // items [first, newEnd) took the place of the last cut's [first, oldEnd)
        Whole,   // no last cut (the first, or one forgotten): the whole note was cut
    };
    struct Outcome
    {
        Kind kind = Kind::Whole;
        qsizetype first = 0;
        qsizetype oldEnd = 0;
        qsizetype newEnd = 0;
        QStringList replacedIds; // the ids of the last cut's sections in the stretch
    };

    // Cuts `content` and keeps it with its cut for the next call. A string over borrowed
    // characters (QString::fromRawData) is cut but not kept: its owner may free them.
    Outcome cut(const QString &content);

    // The last note taken in and its cut (empty after forget()).
    const QString &content() const { return m_content; }
    const SyncDocument &document() const { return m_doc; }

    void forget();

private:
    QString m_content;
    SyncDocument m_doc;
    // Per section: where it starts, and where the line after its opening line starts (one
    // past the content's end when that line has no "\n").
    QList<qsizetype> m_starts;
    QList<qsizetype> m_bodyFrom;
};
