#pragma once

#include <QString>

#include <functional>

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

// The dialogs a folder choice needs. The output library draws no window: the settings
// window supplies this (a window-modal folder dialog, a window-modal warning box) and tests
// supply a fake. Answers come through a callback, so a dialog never runs an event loop of
// its own inside the caller: the application keeps saving, syncing and quitting normally
// while it is open. Each callback is called exactly once, also when the dialog goes away
// unanswered; it may be called before the request returns.
class DestinationChooser
{
public:
    using FolderAnswer = std::function<void(const QString &folder)>;
    using ConfirmAnswer = std::function<void(bool accepted)>;

    virtual ~DestinationChooser() = default;

    // A choice of one existing folder (folders only, creating folders allowed). Answers its
    // absolute path, or an empty string when the user cancelled.
    virtual void chooseFolder(const FolderRequest &request, FolderAnswer answer) = 0;

    // A warning; answers true only when the accept button was pressed.
    virtual void confirm(const Confirmation &confirmation, ConfirmAnswer answer) = 0;
};
