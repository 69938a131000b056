#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QTextCharFormat>

// The note's fonts made ready before the background layout needs them, one at a time.
//
// The first text a process shapes in a given font, size and script costs a font engine and
// a shaping plan: a few ms each, over ten for the first Japanese text in the large CJK
// font. Met inside a background layout slice, that one block alone takes the slice past a
// frame. So before the slices start, each look the note uses is shaped once per script in
// a pass of the event loop of its own. What one document warmed, later ones skip.
class FontWarmup
{
public:
    // `looks` as the document's paragraphs use them, resolved against `documentFont` (the
    // document's default font) as the document resolves its own formats.
    FontWarmup(const QList<QTextCharFormat> &looks, const QFont &documentFont);

    // Shapes the next look and script not shaped yet in this process; false when none is
    // left (nothing was shaped).
    bool step();
    bool isDone() const { return m_next >= m_samples.size(); }

private:
    struct Sample
    {
        QTextCharFormat look;
        QString text;
    };
    QList<Sample> m_samples;
    QFont m_documentFont;
    qsizetype m_next = 0;
};
