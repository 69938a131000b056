#pragma once

#include "markdown/MdCard.h"
#include "markdown/TextSink.h"

#include <QString>

#include <optional>

// A card's Markdown form written into the writer's buffer, for the paragraph writer
// (MarkdownWriter.cpp); callers outside the writer use cardMarkdown, imageMarkdown and
// cardAddress (MarkdownWriter.h). A code or toggle card keeps its source bytes while they
// still read as the card (compared with the model's form piece by piece); an image or
// file card keeps the address it was read from while that still reads as its URL.
namespace MarkdownAppKit::detail {

// cardMarkdown(card, source) appended to `out`.
void appendCard(TextSink &out, const MdCard &card, const std::optional<QString> &source);

// About how many units the card's block takes, without writing it: the writer sizes the
// whole note's buffer once from such estimates.
qsizetype cardSizeEstimate(const MdCard &card, const std::optional<QString> &source);

// True when `path` (from its first "/") is unreserved characters and "/" only, and no
// segment starts with a dot: the path of an address the application gives an attachment,
// whose encoded form is itself. Eight units at a time where the processor has the
// instructions.
bool isPlainAddressPath(QStringView path);

} // namespace MarkdownAppKit::detail
