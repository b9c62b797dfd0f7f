#pragma once

// Answers every question of the viewer at once, as a bench needs: nothing
// waits for a user. The last warning is kept (a file the reader refuses is
// told, not measured), and printed too when asked for.

#include "platform/gui/UserDialogs.h"

#include <cstdio>
#include <string>

namespace bench
{
    struct SilentDialogs : UserDialogs
    {
        explicit SilentDialogs (bool printWarnings = false) : print (printWarnings) {}

        void showWarning (const juce::String&, const juce::String& m) override
        {
            warning = m.toStdString();
            if (print)
                std::printf ("warning: %s\n", m.toRawUTF8());
        }
        void showInfo (const juce::String&, const juce::String&) override {}
        Answer askYesNoCancel (const juce::String&, const juce::String&) override { return Answer::cancel; }
        juce::Array<juce::File> chooseFilesToOpen (const juce::String&, const juce::File&, const juce::String&, bool) override { return {}; }
        juce::File chooseFileToSave (const juce::String&, const juce::File&, const juce::String&) override { return {}; }
        int showPopupMenu (const juce::PopupMenu&, juce::Component*) override { return 0; }
        int runModal (juce::DialogWindow&) override { return 0; }

        std::string warning;
        bool print;
    };
}
