#pragma once

#include "markdown/AttributeKeys.h"

#include <QTextBlockFormat>

namespace JournalKeys {

// `format` carrying the entry date and section id of `from` (and none that `from` lacks):
// a paragraph restyled or split off keeps the dated note it belongs to. A format dated like
// the paragraph above stays so: it is for the same place or the paragraph just below it.
inline QTextBlockFormat carriedOver(QTextBlockFormat format, const QTextBlockFormat &from)
{
    for (const int property :
         {NoteKeys::noteDate.property, NoteKeys::noteSectionId.property, NoteKeys::keysAbove.property}) {
        if (from.hasProperty(property))
            format.setProperty(property, from.property(property));
        else
            format.clearProperty(property);
    }
    return format;
}

} // namespace JournalKeys
