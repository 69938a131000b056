#pragma once

#include <functional>

// The three commands that the main window's timeline screen serves to the menu bar. The
// screen publishes them while it is up; the menu calls whichever set is current when an
// item is chosen.
struct JournalActions
{
    std::function<void()> focusSearch;
    std::function<void()> newNote;
    std::function<void()> scrollToTop;
};
