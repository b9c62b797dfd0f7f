// The name box of the toolkit-backed open and save choosers: a full path
// typed there is taken on one Return, as a name typed there is; a folder's
// path opens the folder and takes nothing.

#include "platform/gui/UserDialogs.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace
{
    // What the chooser's dialog box hears: a taken file comes as a double
    // click, on which the box presses its OK button.
    struct TakenFiles : juce::FileBrowserListener
    {
        std::vector<juce::File> taken;

        void selectionChanged() override {}
        void fileClicked (const juce::File&, const juce::MouseEvent&) override {}
        void fileDoubleClicked (const juce::File& file) override { taken.push_back (file); }
        void browserRootChanged (const juce::File&) override {}
    };

    juce::TextEditor* nameBoxOf (juce::FileBrowserComponent& browser)
    {
        for (auto* child : browser.getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                return editor;
        return nullptr;
    }
}

TEST (FileChoosers, AFullPathTypedIsTakenOnOneReturn)
{
    const juce::File folder (testfiles::makeTempDir ("choosers"));
    const juce::File sub = folder.getChildFile ("sub");
    ASSERT_TRUE (sub.createDirectory());
    const juce::File slide = sub.getChildFile ("slide.tif");
    ASSERT_TRUE (slide.replaceWithText ("x"));

    constexpr int open = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    constexpr int save = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;
    struct Case
    {
        const char* what;
        int flags;
        juce::File start;
        juce::String typed;
        juce::File taken;   // none when nothing is taken
        juce::File root;    // the folder shown afterwards
    };
    const Case cases[] = {
        { "open, a file's full path", open, folder, slide.getFullPathName(), slide, sub },
        { "save, a new file's full path", save, folder, sub.getChildFile ("new.tif").getFullPathName(),
          sub.getChildFile ("new.tif"), sub },
        { "open, a path within the folder shown", open, folder, "sub/slide.tif", slide, sub },
        { "open, a folder's path: opened, nothing taken", open, folder, sub.getFullPathName(), {}, sub },
        { "open, a name in the folder shown", open, sub, "slide.tif", slide, sub },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::WildcardFileFilter filter ("*.tif;*.tiff", {}, {});
        juce::FileBrowserComponent browser (c.flags, c.start, &filter, nullptr);
        TakenFiles listener;
        browser.addListener (&listener);
        takeTypedPathsOnOneReturn (browser);

        auto* nameBox = nameBoxOf (browser);
        ASSERT_NE (nameBox, nullptr);
        nameBox->setText (c.typed, false);
        ASSERT_TRUE (nameBox->onReturnKey);
        nameBox->onReturnKey();

        if (c.taken == juce::File())
            EXPECT_TRUE (listener.taken.empty());
        else
        {
            ASSERT_EQ (listener.taken.size(), 1u);
            EXPECT_EQ (listener.taken[0], c.taken);
            EXPECT_EQ (browser.getSelectedFile (0), c.taken);
        }
        EXPECT_EQ (browser.getRoot(), c.root);
        browser.removeListener (&listener);
    }
}
