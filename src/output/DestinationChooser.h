#pragma once

#include <QString>

// What the folder dialog shows: the confirm button's label and the message above the list.
struct FolderRequest
{
    QString acceptLabel;
    QString message;
};

// A warning with an accept and a reject button; the accept button is the default one.
struct Confirmation
{
    QString message;
    QString informativeText;
    QString acceptLabel;
    QString rejectLabel;
};

// The dialogs a folder choice needs. The output library draws no window: the application
// supplies this (a modal folder dialog, a modal warning box) and tests supply a fake.
class DestinationChooser
{
public:
    virtual ~DestinationChooser() = default;

    // A modal choice of one existing folder (folders only, creating folders allowed).
    // Returns its absolute path, or an empty string when the user cancelled.
    virtual QString chooseFolder(const FolderRequest &request) = 0;

    // A modal warning; true only when the accept button was pressed.
    virtual bool confirm(const Confirmation &confirmation) = 0;
};
