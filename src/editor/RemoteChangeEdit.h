#pragma once

#include "cards/DocumentAdapter.h"

#include <QString>

class BlockMarkdownCache;
class QTextDocument;

// A change of the note from outside (a sync, the mirror) applied as an edit of the blocks
// it touched, so the rest of the document, its layout, the caret and the scroll position
// stay as they are.
//
// The changed stretch is the common prefix and suffix of the document's Markdown and the
// new content, widened to whole dated runs (from one note-break line to the next), so the
// dates and ids read for it are the ones a whole load reads. Only that stretch is read;
// its blocks replace the old ones in one edit. The result is checked: the document must
// save to exactly the new content.
namespace RemoteChangeEdit {

// Larger changes are rebuilt whole: an edit of most of the document costs more than a
// new one.
inline constexpr int kMaxChangedPercent = 20;

enum class Outcome {
    unchanged,  // the document already saves to `content`
    edited,     // the changed blocks were replaced
    rebuild,    // not applied as an edit (a large change, a block that may join its
                // neighbours, a plain note): the caller builds the document again. The
                // document may have been edited; it is to be replaced.
};

struct Result
{
    Outcome outcome = Outcome::rebuild;
    // For an edit: the document positions of the replaced stretch, from `start` to
    // `oldEnd` before and to `newEnd` after.
    int start = 0;
    int oldEnd = 0;
    int newEnd = 0;
    // The document's text from `windowStart` to one character past the stretch, before and
    // after the edit.
    int windowStart = 0;
    QString oldWindow;
    QString newWindow;

    // Where a position of the document before the edit stands after it: shifted after the
    // stretch; in it, where a reload of the whole text would put the caret (kept before the
    // first change, kept from the end after the last, the start of what follows a removed
    // line).
    int mapped(int position) const;
};

// `options` make the new blocks (theme, cards, clock); `journal` says whether the note
// carries note-break lines.
Result apply(QTextDocument &document, BlockMarkdownCache &cache, const QString &content,
              const DocumentAdapter::BuildOptions &options, bool journal);

} // namespace RemoteChangeEdit
