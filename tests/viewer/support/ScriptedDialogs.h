#pragma once
// A stand-in for the user's answers: records every question and alert, and
// answers from a script. Installed for its lifetime.

#include "platform/gui/UserDialogs.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

class ScriptedDialogs : public UserDialogs
{
public:
    ScriptedDialogs() { setUserDialogs (this); }
    ~ScriptedDialogs() override { setUserDialogs (nullptr); }

    struct Shown
    {
        std::string kind;     // "warning", "info", "question", "yesno", "open", "save", "menu", "dialog"
        std::string title;
        std::string message;  // the message, or the chooser's patterns, or the dialog's name
    };

    std::vector<Shown> shown;

    // Scripts, consumed in order; when one runs out the answer is the default
    // (cancel, nothing chosen, menu dismissed, dialog result 0).
    std::deque<Answer> answers;
    std::deque<juce::Array<juce::File>> filesToOpen;
    std::deque<juce::File> filesToSave;
    std::deque<int> menuChoices;
    // Each modal dialog is handed to the next handler, which may work its
    // controls and answers the dialog's result.
    std::deque<std::function<int (juce::DialogWindow&)>> dialogHandlers;

    int count (const std::string& kind) const
    {
        int n = 0;
        for (const auto& s : shown)
            n += s.kind == kind ? 1 : 0;
        return n;
    }

    void showWarning (const juce::String& title, const juce::String& message) override
    {
        shown.push_back ({ "warning", title.toStdString(), message.toStdString() });
    }

    void showInfo (const juce::String& title, const juce::String& message) override
    {
        shown.push_back ({ "info", title.toStdString(), message.toStdString() });
    }

    Answer askYesNoCancel (const juce::String& title, const juce::String& message) override
    {
        shown.push_back ({ "question", title.toStdString(), message.toStdString() });
        return take (answers, Answer::cancel);
    }

    // Answered from the same script: yes is "Yes", anything else "No".
    bool askYesNo (const juce::String& title, const juce::String& message) override
    {
        shown.push_back ({ "yesno", title.toStdString(), message.toStdString() });
        return take (answers, Answer::cancel) == Answer::yes;
    }

    juce::Array<juce::File> chooseFilesToOpen (const juce::String& title, const juce::File& start,
                                               const juce::String& patterns, bool) override
    {
        shown.push_back ({ "open", title.toStdString(), patterns.toStdString() });
        lastStartingPlace = start;
        startingPlaces.push_back (start);
        return take (filesToOpen, juce::Array<juce::File>());
    }

    juce::File chooseFileToSave (const juce::String& title, const juce::File& start,
                                 const juce::String& patterns) override
    {
        shown.push_back ({ "save", title.toStdString(), patterns.toStdString() });
        lastStartingPlace = start;
        startingPlaces.push_back (start);
        return take (filesToSave, juce::File());
    }

    int showPopupMenu (const juce::PopupMenu& menu, juce::Component*) override
    {
        shown.push_back ({ "menu", {}, {} });
        lastMenu = menu;
        return take (menuChoices, 0);
    }

    int runModal (juce::DialogWindow& dialog) override
    {
        shown.push_back ({ "dialog", dialog.getName().toStdString(), {} });
        auto handler = take (dialogHandlers, std::function<int (juce::DialogWindow&)>());
        return handler ? handler (dialog) : 0;
    }

    // Saves without the overwrite question: the same script as
    // chooseFileToSave, recorded as "save".
    juce::File chooseFileToSaveUnchecked (const juce::String& title, const juce::File& start,
                                          const juce::String& patterns) override
    {
        return chooseFileToSave (title, start, patterns);
    }

    // Answered from the same script as the other questions: yes is the
    // first button, anything else the second. Recorded as "okcancel".
    bool askOkCancel (const juce::String& title, const juce::String& message,
                      const juce::String&, const juce::String&) override
    {
        shown.push_back ({ "okcancel", title.toStdString(), message.toStdString() });
        return take (answers, Answer::cancel) == Answer::yes;
    }

    // Each progress window is handed to the next handler (which may start
    // the thread, stop it, and answers whether it ended by itself); without
    // one the thread runs to its end with no window. Recorded as "progress".
    std::deque<std::function<bool (juce::ThreadWithProgressWindow&)>> progressHandlers;

    bool runProgressTask (juce::ThreadWithProgressWindow& task) override
    {
        shown.push_back ({ "progress", task.getAlertWindow() != nullptr ? task.getAlertWindow()->getName().toStdString()
                                                                         : std::string(), {} });
        auto handler = take (progressHandlers, std::function<bool (juce::ThreadWithProgressWindow&)>());
        if (handler)
            return handler (task);
        task.startThread();
        task.waitForThreadToExit (-1);
        return true;
    }

    juce::File lastStartingPlace;
    // Where every chooser started, in order.
    std::vector<juce::File> startingPlaces;
    juce::PopupMenu lastMenu;

private:
    template <typename T>
    static T take (std::deque<T>& queue, T fallback)
    {
        if (queue.empty())
            return fallback;
        T value = std::move (queue.front());
        queue.pop_front();
        return value;
    }
};
