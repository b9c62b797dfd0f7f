#include "platform/gui/UserDialogs.h"

namespace
{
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
            juce::FileChooser chooser (title, startingPlace, patterns, false);
            const bool chosen = allowMultiple ? chooser.browseForMultipleFilesToOpen()
                                              : chooser.browseForFileToOpen();
            return chosen ? chooser.getResults() : juce::Array<juce::File>();
        }

        juce::File chooseFileToSave (const juce::String& title, const juce::File& startingPlace,
                                     const juce::String& patterns) override
        {
            juce::FileChooser chooser (title, startingPlace, patterns, false);
            return chooser.browseForFileToSave (true) ? chooser.getResult() : juce::File();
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
            juce::FileChooser chooser (title, startingPlace, patterns, false);
            return chooser.browseForFileToSave (false) ? chooser.getResult() : juce::File();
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
}

UserDialogs& userDialogs()
{
    return installed != nullptr ? *installed : static_cast<UserDialogs&> (toolkitDialogs());
}

void setUserDialogs (UserDialogs* replacement)
{
    installed = replacement;
}
