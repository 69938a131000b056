#pragma once

#include <QTextFormat>

// `format` with its property list allocated at its exact size, given `key`, one property
// it holds (returned as it is when it does not hold `key`).
//
// A format's properties live in a list that grows by doubling as they are set, so a format
// of five properties can hold room for twelve. A note's formats live as long as its
// document, and a long journal holds over a hundred thousand of them (every dated paragraph
// and every card has its own), so the room adds up to tens of megabytes. Writing one
// property back to its own value makes the copy take a list of its own, and a list copied
// without growing is allocated at its size; the document's format collection keeps that one.
template<typename Format>
Format compactFormat(const Format &format, int key)
{
    if (!format.hasProperty(key))
        return format;
    Format compact = format;
    compact.setProperty(key, format.property(key));
    return compact;
}
