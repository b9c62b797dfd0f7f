#pragma once
// Every question the viewer puts to the user, and every modal run of a
// dialog, goes through one object. The application uses the toolkit's boxes,
// choosers and modal loops; tests install a scripted stand-in, so nothing in
// a test ever blocks on a window waiting for a click.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class UserDialogs
{
public:
    virtual ~UserDialogs() = default;

    enum class Answer { yes, no, cancel };

    // A modal warning box with one button (the toolkit's default "OK").
    virtual void showWarning (const juce::String& title, const juce::String& message) = 0;

    // A modal information box with one button.
    virtual void showInfo (const juce::String& title, const juce::String& message) = 0;

    // The toolkit's yes / no / cancel question box.
    virtual Answer askYesNoCancel (const juce::String& title, const juce::String& message) = 0;

    // A question box with the buttons "Yes" and "No"; true for "Yes".
    virtual bool askYesNo (const juce::String& title, const juce::String& message)
    {
        return askYesNoCancel (title, message) == Answer::yes;
    }

    // Open choosers answer the chosen files (empty when cancelled). Patterns
    // are the toolkit's form, for example "*.tiff;*.tif".
    virtual juce::Array<juce::File> chooseFilesToOpen (const juce::String& title, const juce::File& startingPlace,
                                                       const juce::String& patterns, bool allowMultiple) = 0;

    // A save chooser answers the chosen file, or a default File when cancelled.
    virtual juce::File chooseFileToSave (const juce::String& title, const juce::File& startingPlace,
                                         const juce::String& patterns) = 0;

    // Shows a popup menu synchronously and answers the chosen item's id (0 when dismissed).
    virtual int showPopupMenu (const juce::PopupMenu& menu, juce::Component* target) = 0;

    // Runs a dialog window modally on the caller's stack and answers the
    // value it ended its modal state with.
    virtual int runModal (juce::DialogWindow& dialog) = 0;

    // A save chooser that asks nothing about an existing file: the caller
    // completes the name first and asks about the final one itself
    // (askOkCancel). Stand-ins that do not script it answer as their
    // chooseFileToSave does.
    virtual juce::File chooseFileToSaveUnchecked (const juce::String& title, const juce::File& startingPlace,
                                                  const juce::String& patterns)
    {
        return chooseFileToSave (title, startingPlace, patterns);
    }

    // A warning box with two buttons; true for the first (okText).
    virtual bool askOkCancel (const juce::String& title, const juce::String& message,
                              const juce::String& okText, const juce::String& cancelText)
    {
        juce::ignoreUnused (okText, cancelText);
        return askYesNoCancel (title, message) == Answer::yes;
    }

    // Starts a job's thread and shows its progress window modally until the
    // thread ends or the user presses its button (ThreadWithProgressWindow's
    // runThread); true when the thread ended by itself.
    virtual bool runProgressTask (juce::ThreadWithProgressWindow& task)
    {
        return task.runThread();
    }
};

// The object in use; the application's toolkit-backed one unless a test
// installed another. Every call through it counts as a modal run while it
// is on the stack (see isModalRunInProgress).
UserDialogs& userDialogs();

// Whether the user is in the middle of a modal exchange: a call through
// userDialogs() is on the message thread's stack (its box, chooser, menu or
// dialog is up, or its caller has not yet taken the answer), or the toolkit
// shows a modal component of its own (a menu of the menu bar).
bool isModalRunInProgress();

// Calls back once no modal run is in progress any more, from the message
// loop (never on the stack of the run that ended, so its caller has taken
// the answer first); at once, posted the same way, when none is.
void callWhenNoModalRun (std::function<void()> callback);

// Installs a stand-in (tests); null restores the toolkit-backed one. The
// caller keeps ownership and removes it before destroying it.
void setUserDialogs (UserDialogs* replacement);

// Makes Return in a chooser's name box take a full path to a file at once,
// as it takes a name typed there: the toolkit's box only goes to the file's
// folder on the first Return and takes the file on a second. A path to a
// folder still opens the folder. The toolkit-backed choosers use this.
void takeTypedPathsOnOneReturn (juce::FileBrowserComponent& browser);
