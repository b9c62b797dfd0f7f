// File > Open from separate RGB in process, with real files cut by vips and
// scripted choosers: three grey files become one colour document, a file
// that does not fit ends the command in its alert, the same three files
// bring their document back, and no road leaves a loader or a file open.

#include "app/MainAppComponent.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/ViewerCommandId.h"
#include "app/ViewportHolder.h"
#include "core/imageContainer.h"
#include "formats/qn_tileloader_base.h"
#include "support/ChainTestUtils.h"
#include "support/TestFiles.h"
#include "tiles/qn_tile_layer.h"
#include "views/ImageViewList.h"
#include "views/MyViewport.h"
#include "ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

namespace
{
    namespace C = ViewerCommandId;

    struct Viewer
    {
        Viewer()
            : window ([this] (MainAppWindow& w) {
                  auto p = std::make_unique<MainComponent> (w);
                  panel = p.get();
                  return p;
              })
        {
            window.onQuit = [] {};
            window.getMainContent()->setSize (1200, 900);
        }

        void settle()
        {
            window.timerCallback (2);
            window.timerCallback (2);
        }

        // Runs the command with the files the three choosers answer (an
        // empty name cancels that chooser).
        void openSeparate (const std::vector<std::string>& files)
        {
            for (const auto& f : files)
                dialogs.filesToOpen.push_back (f.empty() ? juce::Array<juce::File>() : juce::Array<juce::File> { juce::File (f) });
            EXPECT_TRUE (window.getCommandManager().invokeDirectly (C::openSeparateRgb, false));
            dialogs.filesToOpen.clear();
        }

        std::vector<std::string> chooserTitles() const
        {
            std::vector<std::string> titles;
            for (const auto& s : dialogs.shown)
                if (s.kind == "open")
                    titles.push_back (s.title);
            return titles;
        }

        MyViewport* viewport (int i) const { return ViewportHolder::viewportOf (panel->getDocument (i)); }
        ImageView* view (int i) const { return viewport (i) != nullptr ? viewport (i)->getView() : nullptr; }
        juce::String label() { return window.getMainContent()->getFileLabel().getText(); }

        ScriptedDialogs dialogs;
        chaintest::TimingGuard timing;
        MainComponent* panel = nullptr;
        MainAppWindow window;
    };

    std::string q (const std::string& s) { return testfiles::shellQuote (s); }

    // How many of the process's open files are the file at path.
    int openDescriptorsOf (const std::string& path)
    {
        char resolved[PATH_MAX];
        if (realpath (path.c_str(), resolved) == nullptr)
            return 0;
        int n = 0;
        if (DIR* dir = opendir ("/proc/self/fd"))
        {
            while (dirent* entry = readdir (dir))
            {
                char target[PATH_MAX];
                const std::string link = std::string ("/proc/self/fd/") + entry->d_name;
                const ssize_t length = readlink (link.c_str(), target, sizeof (target) - 1);
                if (length > 0 && std::string (target, static_cast<size_t> (length)) == resolved)
                    ++n;
            }
            closedir (dir);
        }
        return n;
    }

    // A colour strip TIFF whose three channels differ everywhere, and its
    // channels cut out by vips as grey strip TIFFs r.tif, g.tif and b.tif.
    bool makeChannelFiles (const std::string& dir)
    {
        return testfiles::run ("cd " + q (dir) + " && vips gaussnoise n.v 700 500 --mean 128 --sigma 50"
                               " && vips linear n.v rgb.v '1 0.8 0.6' '0 20 40' --uchar"
                               " && vips tiffsave rgb.v rgb.tif"
                               " && vips extract_band rgb.tif r.tif 0"
                               " && vips extract_band rgb.tif g.tif 1"
                               " && vips extract_band rgb.tif b.tif 2 >/dev/null 2>&1") == 0;
    }

    // Every tile of every level as 8-bit RGB bytes, in level, row, column order.
    std::vector<std::vector<uint8_t>> allTiles (qn_tileloader_base& loader)
    {
        std::vector<std::vector<uint8_t>> tiles;
        std::vector<qn_level_size> levels;
        loader.getLevelSizes (0, levels);
        for (int level = 0; level < int (levels.size()); ++level)
        {
            int across = 0, down = 0;
            loader.getTileGrid (level, 0, across, down);
            for (int y = 0; y < down; ++y)
                for (int x = 0; x < across; ++x)
                {
                    auto c = qn_ptr<imageContainer>::adopt (createImageContainer());
                    std::vector<uint8_t> bytes;
                    if (loader.readTile (x, y, level, 0, c.get(), PixelType_RGB))
                    {
                        uint8_t* data = nullptr;
                        int step = 0;
                        c->lock (data, step);
                        for (int r = 0; r < c->getHeight(); ++r)
                            bytes.insert (bytes.end(), data + size_t (r) * size_t (step),
                                          data + size_t (r) * size_t (step) + size_t (c->getWidth()) * 3);
                        c->unlock();
                    }
                    tiles.push_back (std::move (bytes));
                }
        }
        return tiles;
    }

    std::string mergedKey (const std::string& dir)
    {
        return "MultiChannel::" + dir + "/r.tif:" + dir + "/g.tif:" + dir + "/b.tif";
    }

    class SeparateChannelsTest : public ::testing::Test
    {
    protected:
        void TearDown() override
        {
            EXPECT_TRUE (chaintest::waitUntilAllDestroyed());
            EXPECT_EQ (qn_tileloader_base::liveInstances(), 0);
        }
    };
}

TEST_F (SeparateChannelsTest, ThreeGreyFilesOpenAsOneColourDocument)
{
    REQUIRE_TOOL ("vips");
    const auto dir = testfiles::makeTempDir ("rgb");
    ASSERT_TRUE (makeChannelFiles (dir));
    const auto before = juce::File (dir).findChildFiles (juce::File::findFiles, false).size();

    Viewer v;
    // The RGB file itself, opened the usual way: the last folder becomes its
    // folder, where the first chooser starts.
    const auto start = testfiles::makeTempDir ("start");
    ASSERT_EQ (::symlink ((dir + "/rgb.tif").c_str(), (start + "/rgb.tif").c_str()), 0);
    ASSERT_TRUE (v.panel->openFile (start + "/rgb.tif"));
    ASSERT_EQ (v.panel->getSettings().lastFolder, juce::File (start));

    v.openSeparate ({ dir + "/r.tif", dir + "/g.tif", dir + "/b.tif" });
    EXPECT_EQ (v.chooserTitles(), (std::vector<std::string> { "Choose Red Channel", "Choose Green Channel", "Choose Blue Channel" }));
    ASSERT_EQ (v.dialogs.shown.size(), 3u);
    for (const auto& s : v.dialogs.shown)
        EXPECT_EQ (s.message, "*.tif;*.tiff");
    EXPECT_EQ (v.dialogs.startingPlaces, (std::vector<juce::File> { juce::File (start), juce::File (dir), juce::File (dir) }));
    // The command does not move the last folder.
    EXPECT_EQ (v.panel->getSettings().lastFolder, juce::File (start));

    ASSERT_EQ (v.panel->getNumDocuments(), 2);
    EXPECT_EQ (v.panel->getDocument (1)->getName(), "MultiChannel::r.tif:g.tif:b.tif");
    ImageView* merged = v.view (1);
    ASSERT_NE (merged, nullptr);
    EXPECT_EQ (merged->getImagePath(), mergedKey (dir));
    EXPECT_EQ (merged->getViewId(), 2);
    EXPECT_EQ (v.viewport (1)->getImageIndex(), 0);
    EXPECT_EQ (v.panel->getNextViewId(), 3);
    EXPECT_EQ (v.panel->getActivationCountdown(), 2);
    ASSERT_NE (merged->getChainRoot(), nullptr);
    auto thread = merged->getChainRoot()->threadRef();
    ASSERT_NE (thread, nullptr);
    EXPECT_TRUE (thread->isRunning());

    // Its filmstrip row, selected, with the overview on the row's layer.
    auto& filmstrip = v.window.getMainContent()->getFilmstrip();
    ASSERT_EQ (filmstrip.getNumRows(), 2);
    ASSERT_NE (filmstrip.findThumbnail (2), nullptr);
    EXPECT_EQ (filmstrip.findThumbnail (2)->getCaption(), "MultiChannel::r.tif:g.tif:b.tif");
    EXPECT_EQ (filmstrip.getListBox().getSelectedRow(), 1);

    // The merged tiles are the RGB file's, level by level.
    ASSERT_NE (merged->getLoader(), nullptr);
    ASSERT_NE (v.view (0)->getLoader(), nullptr);
    EXPECT_EQ (merged->getLoader()->getPixelType (0, 0), PixelType_RGB);
    const auto expected = allTiles (*v.view (0)->getLoader());
    const auto got = allTiles (*merged->getLoader());
    ASSERT_GT (expected.size(), 1u);
    ASSERT_EQ (got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        ASSERT_FALSE (got[i].empty()) << "tile " << i;
        ASSERT_TRUE (got[i] == expected[i]) << "tile " << i;
    }

    v.settle();
    EXPECT_EQ (v.panel->getActiveView(), merged);
    EXPECT_EQ (v.label(), juce::String (mergedKey (dir)) + " - 700 x 500");

    // Its path names no file: nothing is written for its annotations, and
    // the save says it failed.
    EXPECT_FALSE (merged->hasAnnotationFile());
    EXPECT_TRUE (v.view (0)->hasAnnotationFile());
    EXPECT_FALSE (merged->saveAnnotations().ok);
    ASSERT_EQ (v.dialogs.count ("warning"), 1);
    EXPECT_EQ (v.dialogs.shown.back().title, "Error Saving Annotations");
    EXPECT_EQ (juce::File (dir).findChildFiles (juce::File::findFiles, false).size(), before);
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("MultiChannel::").exists());
}

TEST_F (SeparateChannelsTest, RefusalsEndInTheirAlertAndLeaveNothingOpen)
{
    REQUIRE_TOOL ("vips");
    const auto dir = testfiles::makeTempDir ("refuse");
    ASSERT_TRUE (makeChannelFiles (dir));
    ASSERT_EQ (testfiles::run ("cd " + q (dir) + " && vips crop g.tif g-small.tif 0 0 699 500"
                               " && vips cast g.tif g16.tif ushort"
                               " && vips tiffsave g.tif g-tiled.tif --tile --tile-width 128 --tile-height 128"
                               " >/dev/null 2>&1"), 0);
    ASSERT_TRUE (testfiles::writeFile (dir + "/text.tif", std::string ("not a picture at all")));

    const auto f = [&dir] (const char* name) { return dir + "/" + name; };
    const std::string r = f ("r.tif"), g = f ("g.tif"), rgb = f ("rgb.tif");
    const std::string grey = "Only grayscale images are supported for this operation.";

    struct Case
    {
        const char* what;
        std::vector<std::string> files;
        size_t choosers;
        std::string title;     // of the one alert; empty for none
        std::string message;
    };
    const Case cases[] = {
        { "a colour red file", { rgb, g, f ("b.tif") }, 1, "Bad File Format", grey },
        { "a colour blue file", { r, g, rgb }, 3, "Bad File Format", grey },
        { "green of 16 bits", { r, f ("g16.tif"), f ("b.tif") }, 2, "Bad File Format", "File contains different image format from previous file." },
        { "green of another size", { r, f ("g-small.tif"), f ("b.tif") }, 2, "Bad File Format", "File is not the same size as previous file." },
        { "green of another tile size", { r, f ("g-tiled.tif"), f ("b.tif") }, 2, "Bad File Format", "File does not have the same tile size as previous file." },
        { "a missing red file", { f ("missing.tif"), g, f ("b.tif") }, 1, "Error opening file", "Unable to open file missing.tif" },
        { "a blue file no loader reads", { r, g, f ("text.tif") }, 3, "Error opening file", "Unable to open file text.tif" },
        { "red cancelled", { "" }, 1, "", "" },
        { "green cancelled", { r, "" }, 2, "", "" },
        { "blue cancelled", { r, g, "" }, 3, "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        {
            Viewer v;
            const auto lastFolder = v.panel->getSettings().lastFolder;
            v.openSeparate (c.files);
            EXPECT_EQ (v.chooserTitles().size(), c.choosers);
            if (c.title.empty())
            {
                EXPECT_EQ (v.dialogs.shown.size(), c.choosers);
            }
            else
            {
                ASSERT_EQ (v.dialogs.shown.size(), c.choosers + 1);
                EXPECT_EQ (v.dialogs.shown.back().kind, "warning");
                EXPECT_EQ (v.dialogs.shown.back().title, c.title);
                EXPECT_EQ (v.dialogs.shown.back().message, c.message);
            }
            EXPECT_EQ (v.panel->getNumDocuments(), 0);
            EXPECT_EQ (v.panel->getNextViewId(), 1);
            EXPECT_EQ (v.panel->getSettings().lastFolder, lastFolder);
            // Everything the command made is gone once it returns.
            EXPECT_EQ (qn_tileloader_base::liveInstances(), 0);
            EXPECT_EQ (qn_tile_layer::liveInstances(), 0);
            for (const auto& file : c.files)
                if (! file.empty())
                    EXPECT_EQ (openDescriptorsOf (file), 0) << file << " is still open";
        }
    }
}

TEST_F (SeparateChannelsTest, TheSameThreeFilesBringTheirDocumentBack)
{
    REQUIRE_TOOL ("vips");
    const auto dir = testfiles::makeTempDir ("again");
    ASSERT_TRUE (makeChannelFiles (dir));
    // The same names in another folder.
    const auto other = testfiles::makeTempDir ("other");
    for (const char* name : { "r.tif", "g.tif", "b.tif" })
        ASSERT_TRUE (juce::File (dir + "/" + name).copyFileTo (juce::File (other + "/" + name)));

    Viewer v;
    v.openSeparate ({ dir + "/r.tif", dir + "/g.tif", dir + "/b.tif" });
    ASSERT_EQ (v.panel->getNumDocuments(), 1);
    auto* first = v.panel->getDocument (0);

    ASSERT_TRUE (v.panel->openFile (dir + "/rgb.tif"));
    ASSERT_EQ (v.panel->getActiveDocument(), v.panel->getDocument (1));
    const int loaders = qn_tileloader_base::liveInstances();

    // The same triple: its document comes to the front, nothing new is made
    // and the merged loader made for the test is let go.
    v.openSeparate ({ dir + "/r.tif", dir + "/g.tif", dir + "/b.tif" });
    EXPECT_EQ (v.panel->getNumDocuments(), 2);
    EXPECT_EQ (v.panel->getActiveDocument(), first);
    EXPECT_EQ (v.panel->getNextViewId(), 3);
    EXPECT_EQ (qn_tileloader_base::liveInstances(), loaders);

    // The same names from elsewhere are other files: a second merged
    // document with the same title, told apart by its path.
    v.openSeparate ({ other + "/r.tif", other + "/g.tif", other + "/b.tif" });
    ASSERT_EQ (v.panel->getNumDocuments(), 3);
    EXPECT_EQ (v.panel->getActiveDocument(), v.panel->getDocument (2));
    EXPECT_EQ (v.panel->getDocument (2)->getName(), v.panel->getDocument (0)->getName());
    EXPECT_EQ (v.view (2)->getImagePath(), mergedKey (other));
    EXPECT_EQ (v.view (0)->getImagePath(), mergedKey (dir));

    // Green and blue swapped is another image.
    v.openSeparate ({ dir + "/r.tif", dir + "/b.tif", dir + "/g.tif" });
    EXPECT_EQ (v.panel->getNumDocuments(), 4);
    EXPECT_EQ (v.dialogs.count ("warning"), 0);

    // Closing every document lets every loader go (checked at tear-down).
    EXPECT_TRUE (v.panel->closeAllDocuments (true));
}
