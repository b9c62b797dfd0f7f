#include "platform/gui/UserDialogs.h"

#include <utility>
#include <vector>

namespace
{
    // The toolkit's own chooser, as juce::FileChooser shows it without a
    // native dialog, with a full path typed into its name box taken on one
    // Return.
    juce::Array<juce::File> runChooser (const juce::String& title, const juce::File& startingPlace,
                                        const juce::String& patterns, int flags)
    {
        const juce::WeakReference<juce::Component> focusBefore (juce::Component::getCurrentlyFocusedComponent());

        juce::WildcardFileFilter filter (patterns.containsNonWhitespaceChars() ? patterns : "*", {}, {});
        juce::FileBrowserComponent browser (flags, startingPlace, &filter, nullptr);
        juce::FileChooserDialogBox box (title, {}, browser,
                                        (flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0,
                                        browser.findColour (juce::AlertWindow::backgroundColourId));
        takeTypedPathsOnOneReturn (browser);

        juce::Array<juce::File> chosen;
        if (box.show())
            for (int i = 0; i < browser.getNumSelectedFiles(); ++i)
                chosen.add (browser.getSelectedFile (i));

        // The keyboard goes back where it was, as after the toolkit's chooser.
        if (auto* before = focusBefore.get();
            before != nullptr && before->isShowing() && ! before->isCurrentlyBlockedByAnotherModalComponent())
            before->grabKeyboardFocus();
        return chosen;
    }

    class ToolkitDialogs final : public UserDialogs
    {
    public:
        void showWarning (const juce::String& title, const juce::String& message) override
        {
            juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::WarningIcon, title, message);
        }

        void showInfo (const juce::String& title, const juce::String& message) override
        {
            juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::InfoIcon, title, message);
        }

        Answer askYesNoCancel (const juce::String& title, const juce::String& message) override
        {
            // The toolkit answers 1 for yes, 2 for no and 0 for cancel.
            const int result = juce::AlertWindow::showYesNoCancelBox (juce::MessageBoxIconType::QuestionIcon,
                                                                      title, message);
            return result == 1 ? Answer::yes : result == 2 ? Answer::no : Answer::cancel;
        }

        bool askYesNo (const juce::String& title, const juce::String& message) override
        {
            return juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, title, message,
                                                       "Yes", "No");
        }

        juce::Array<juce::File> chooseFilesToOpen (const juce::String& title, const juce::File& startingPlace,
                                                   const juce::String& patterns, bool allowMultiple) override
        {
            return runChooser (title, startingPlace, patterns,
                               juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                   | (allowMultiple ? juce::FileBrowserComponent::canSelectMultipleItems : 0));
        }

        juce::File chooseFileToSave (const juce::String& title, const juce::File& startingPlace,
                                     const juce::String& patterns) override
        {
            return runChooser (title, startingPlace, patterns,
                               juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                   | juce::FileBrowserComponent::warnAboutOverwriting)
                .getFirst();
        }

        int showPopupMenu (const juce::PopupMenu& menu, juce::Component* target) override
        {
            auto options = juce::PopupMenu::Options();
            if (target != nullptr)
                options = options.withTargetComponent (target);
            juce::PopupMenu copy (menu);
            return copy.showMenu (options);
        }

        int runModal (juce::DialogWindow& dialog) override
        {
            return dialog.runModalLoop();
        }

        juce::File chooseFileToSaveUnchecked (const juce::String& title, const juce::File& startingPlace,
                                              const juce::String& patterns) override
        {
            return runChooser (title, startingPlace, patterns,
                               juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles)
                .getFirst();
        }

        bool askOkCancel (const juce::String& title, const juce::String& message,
                          const juce::String& okText, const juce::String& cancelText) override
        {
            return juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, title, message,
                                                       okText, cancelText);
        }
    };

    ToolkitDialogs& toolkitDialogs()
    {
        static ToolkitDialogs instance;
        return instance;
    }

    UserDialogs* installed = nullptr;

    UserDialogs& target()
    {
        return installed != nullptr ? *installed : static_cast<UserDialogs&> (toolkitDialogs());
    }

    // Message thread only, as every modal run.
    int runsOnTheStack = 0;
    std::vector<std::function<void()>> waitingForTheEnd;

    void post (std::function<void()> callback)
    {
        juce::MessageManager::callAsync (std::move (callback));
    }

    // Posts the waiting callbacks once nothing modal is left; a toolkit
    // modal component (no run of ours) is waited for through its own end.
    void resumeIfNothingModal()
    {
        if (waitingForTheEnd.empty() || runsOnTheStack > 0)
            return;
        auto* manager = juce::ModalComponentManager::getInstance();
        if (auto* modal = manager->getModalComponent (0))
        {
            // Its end may post work of its own (a menu of the menu bar posts
            // the chosen command). The look again is posted, and what waits
            // is posted from there: that work comes first, and may start a
            // run of its own (the command's dialog) that the look then sees.
            manager->attachCallback (modal, juce::ModalCallbackFunction::create ([] (int) {
                post ([] { resumeIfNothingModal(); });
            }));
            return;
        }
        for (auto& callback : std::exchange (waitingForTheEnd, {}))
            post (std::move (callback));
    }

    struct ModalRun
    {
        ModalRun() { ++runsOnTheStack; }
        ~ModalRun()
        {
            // Posted: the caller takes the answer before anything waiting runs.
            if (--runsOnTheStack == 0 && ! waitingForTheEnd.empty())
                post ([] { resumeIfNothingModal(); });
        }
        ModalRun (const ModalRun&) = delete;
        ModalRun& operator= (const ModalRun&) = delete;
    };

    // What callers reach: the installed object, each call counted as a run.
    class CountedDialogs final : public UserDialogs
    {
    public:
        void showWarning (const juce::String& title, const juce::String& message) override
        {
            ModalRun run;
            target().showWarning (title, message);
        }

        void showInfo (const juce::String& title, const juce::String& message) override
        {
            ModalRun run;
            target().showInfo (title, message);
        }

        Answer askYesNoCancel (const juce::String& title, const juce::String& message) override
        {
            ModalRun run;
            return target().askYesNoCancel (title, message);
        }

        bool askYesNo (const juce::String& title, const juce::String& message) override
        {
            ModalRun run;
            return target().askYesNo (title, message);
        }

        juce::Array<juce::File> chooseFilesToOpen (const juce::String& title, const juce::File& startingPlace,
                                                   const juce::String& patterns, bool allowMultiple) override
        {
            ModalRun run;
            return target().chooseFilesToOpen (title, startingPlace, patterns, allowMultiple);
        }

        juce::File chooseFileToSave (const juce::String& title, const juce::File& startingPlace,
                                     const juce::String& patterns) override
        {
            ModalRun run;
            return target().chooseFileToSave (title, startingPlace, patterns);
        }

        int showPopupMenu (const juce::PopupMenu& menu, juce::Component* component) override
        {
            ModalRun run;
            return target().showPopupMenu (menu, component);
        }

        int runModal (juce::DialogWindow& dialog) override
        {
            ModalRun run;
            return target().runModal (dialog);
        }

        juce::File chooseFileToSaveUnchecked (const juce::String& title, const juce::File& startingPlace,
                                              const juce::String& patterns) override
        {
            ModalRun run;
            return target().chooseFileToSaveUnchecked (title, startingPlace, patterns);
        }

        bool askOkCancel (const juce::String& title, const juce::String& message,
                          const juce::String& okText, const juce::String& cancelText) override
        {
            ModalRun run;
            return target().askOkCancel (title, message, okText, cancelText);
        }

        bool runProgressTask (juce::ThreadWithProgressWindow& task) override
        {
            ModalRun run;
            return target().runProgressTask (task);
        }
    };
}

UserDialogs& userDialogs()
{
    static CountedDialogs counted;
    return counted;
}

bool isModalRunInProgress()
{
    return runsOnTheStack > 0 || juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
}

void callWhenNoModalRun (std::function<void()> callback)
{
    waitingForTheEnd.push_back (std::move (callback));
    resumeIfNothingModal();
}

void setUserDialogs (UserDialogs* replacement)
{
    installed = replacement;
}

void takeTypedPathsOnOneReturn (juce::FileBrowserComponent& browser)
{
    // The name box is the browser's one text box of its own (the folder box
    // is a combo box, whose editor lies deeper).
    juce::TextEditor* nameBox = nullptr;
    for (auto* child : browser.getChildren())
        if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
            nameBox = editor;
    if (nameBox == nullptr || ! nameBox->onReturnKey)
        return;

    // The toolkit's Return: a path goes to its folder (keeping a file's name
    // in the box), a name is taken as the OK button takes it. A path to a
    // file is then taken at once, as that name.
    nameBox->onReturnKey = [&browser, nameBox, toolkitReturn = nameBox->onReturnKey] {
        const juce::String typed = nameBox->getText();
        const bool pathToFile = typed.containsChar (juce::File::getSeparatorChar())
                             && ! browser.getRoot().getChildFile (typed).isDirectory();
        const juce::Component::SafePointer<juce::TextEditor> stillThere (nameBox);
        toolkitReturn();
        if (pathToFile && stillThere != nullptr && ! nameBox->getText().containsChar (juce::File::getSeparatorChar()))
            toolkitReturn();
    };
}
