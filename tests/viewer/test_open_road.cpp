// The open road and the document panel in process, with real files: every
// slide the viewer reads opens as one document with its title and label,
// every failure ends in one alert and leaves nothing, closing asks where
// annotations are unsaved, and the tabs and document windows behave.

#include "app/DocumentTabs.h"
#include "app/MainAppComponent.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/MyMultiDocumentPanelWindow.h"
#include "app/ViewerCommandId.h"
#include "app/ViewportHolder.h"
#include "support/FakeTileLoader.h"
#include "support/TestFiles.h"
#include "tiles/qn_tile_layer.h"
#include "views/MyViewport.h"
#include "CommandTestTarget.h"
#include "ScriptedDialogs.h"
#include "ViewTestUtils.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <regex>

namespace
{
    namespace C = ViewerCommandId;

    // A panel whose counting and loading can be replaced (the fake loader's
    // files with several images).
    struct SeamPanel : MainComponent
    {
        using MainComponent::MainComponent;
        // When set, replaces the base count of images in a file. Left empty, the base
        // MainComponent count runs, as it does in the tests on real slides.
        std::function<int (const juce::String&)> count;
        // When set, replaces the loading of one image into a view. A false return is what the
        // panel treats as that image failing.
        std::function<bool (ImageView&, const juce::String&, int, juce::Rectangle<int>)> load;

        // A count of 3 makes the panel open one document per image, named file:1 to file:3.
        // Without a count function, the real count is used.
        int countImages (const juce::String& path) override
        {
            return count ? count (path) : MainComponent::countImages (path);
        }
        // Called once per image index, starting at 0. The tests' loaders size the view from the
        // width and height of the area given here.
        bool loadImage (ImageView& view, const juce::String& path, int index, juce::Rectangle<int> area) override
        {
            return load ? load (view, path, index, area) : MainComponent::loadImage (view, path, index, area);
        }
    };

    // The main window as the application makes it, without a desktop window.
    struct Viewer
    {
        // Members are built in declaration order. panel is set to nullptr before window is built,
        // and the window's constructor calls this factory, so the pointer stored here survives.
        // Declared the other way round, panel's initialiser would run afterwards and clear it. The
        // window owns the panel through the returned unique_ptr. dialogs is declared first, so it
        // is destroyed last, after the window.
        Viewer()
            : window ([this] (MainAppWindow& w) {
                  auto p = std::make_unique<SeamPanel> (w);
                  panel = p.get();
                  return p;
              })
        {
            // Quit requests are only counted here, so a test can check whether closing or Exit
            // would have ended the application.
            window.onQuit = [this] { ++quits; };
            // Gives the panel a real size. Documents are laid out from it, and the slide test
            // requires the panel to be wider than 200.
            window.getMainContent()->setSize (1200, 900);
        }

        // Two ticks of timer 2: a pending change of the active document is applied.
        void settle()
        {
            // After an open, the activation countdown stands at 2. The tests see the active view
            // and the label follow only after both of these ticks.
            window.timerCallback (2);
            window.timerCallback (2);
        }

        // Returns null when document i holds no viewport. view() checks for that before asking for
        // the image view.
        MyViewport* viewport (int i) const { return ViewportHolder::viewportOf (panel->getDocument (i)); }
        ImageView* view (int i) const { return viewport (i) != nullptr ? viewport (i)->getView() : nullptr; }
        juce::String label() { return window.getMainContent()->getFileLabel().getText(); }
        // The false makes the command run at once rather than being posted. The result says the
        // command was found and performed, not that any document actually closed.
        bool invoke (int id) { return window.getCommandManager().invokeDirectly (id, false); }

        ScriptedDialogs dialogs;
        SeamPanel* panel = nullptr;
        MainAppWindow window;
        int quits = 0;
    };

    // The size of a TIFF's first image as libtiff reads it.
    juce::Point<int> tiffSize (const std::string& path)
    {
        // Returns (0, 0) when tiffinfo is missing, fails or prints no size. The callers catch this
        // with their check that x is above 0.
        std::string out;
        if (testfiles::run ("tiffinfo " + testfiles::shellQuote (path) + " 2>/dev/null", &out) != 0)
            return {};
        std::smatch m;
        // regex_search stops at the first match, so only the first image's size is used, which is
        // the size the file label is expected to show.
        if (! std::regex_search (out, m, std::regex ("Image Width: (\\d+) Image Length: (\\d+)")))
            return {};
        return { std::stoi (m[1]), std::stoi (m[2]) };
    }

    // How many of the process's open files are the file at path.
    int openDescriptorsOf (const std::string& path)
    {
        // realpath resolves links, so a descriptor opened through a symlinked name still matches.
        // A path that cannot be resolved counts as open 0 times.
        char resolved[PATH_MAX];
        if (realpath (path.c_str(), resolved) == nullptr)
            return 0;
        int n = 0;
        // Each entry of /proc/self/fd is a link to whatever that descriptor has open. Reading
        // every link and comparing it with the resolved path counts this process's handles on the
        // file. The listing's own descriptor points at the directory, so it never matches.
        if (DIR* dir = opendir ("/proc/self/fd"))
        {
            while (dirent* entry = readdir (dir))
            {
                char target[PATH_MAX];
                const std::string link = std::string ("/proc/self/fd/") + entry->d_name;
                // readlink writes no terminator, so the string is built from the returned length,
                // and one byte of the buffer is kept spare. The dot entries are not links, so
                // readlink returns -1 for them and the length check skips them.
                const ssize_t length = readlink (link.c_str(), target, sizeof (target) - 1);
                if (length > 0 && std::string (target, static_cast<size_t> (length)) == resolved)
                    ++n;
            }
            closedir (dir);
        }
        return n;
    }

    // Run after a Viewer has gone out of scope. Any tile layer, tile thread, secondary thread or
    // open descriptor on the file still alive means closing left something behind.
    void expectNothingLeft (const std::string& path)
    {
        EXPECT_EQ (qn_tile_layer::liveInstances(), 0) << path;
        EXPECT_EQ (qn_tile_thread::liveInstances(), 0) << path;
        EXPECT_EQ (qn_tile_secondary_thread::liveInstances(), 0) << path;
        EXPECT_EQ (openDescriptorsOf (path), 0) << path << " is still open";
    }

    std::string slide (const char* name) { return testfiles::slidesDir() + "/" + name; }

    // Creates name in dir as a symlink to target and returns its path. It returns an empty string
    // when symlink fails, for example when the name already exists, and callers assert the result
    // is not empty. Linking gives .svs slides a .tif name, which is the only kind of name openFile
    // accepts.
    std::string linkAs (const std::string& dir, const std::string& target, const std::string& name)
    {
        const auto path = dir + "/" + name;
        return ::symlink (target.c_str(), path.c_str()) == 0 ? path : std::string();
    }

    // A small LZW pyramid written by vips.
    std::string makeLzwPyramid (const std::string& dir)
    {
        // Three vips steps: noise at 700 x 500, then per-band gains and offsets cast to 8 bits,
        // then a tiled LZW pyramid with 128 x 128 tiles. If any step fails, or vips is missing,
        // the function returns an empty path.
        const auto path = dir + "/lzw-pyramid.tif";
        const auto q = [] (const std::string& s) { return testfiles::shellQuote (s); };
        if (testfiles::run ("vips gaussnoise " + q (dir + "/n.v") + " 700 500 --mean 128 --sigma 50"
                            " && vips linear " + q (dir + "/n.v") + " " + q (dir + "/c.v") + " '1 0.8 0.6' '0 20 40' --uchar"
                            " && vips tiffsave " + q (dir + "/c.v") + " " + q (path)
                            + " --tile --pyramid --compression lzw --tile-width 128 --tile-height 128 >/dev/null 2>&1") != 0)
            return {};
        return path;
    }

    // The annotation document of a test: modified, and a save that works or not.
    struct ScriptedAnnotations : ViewAnnotationDocument
    {
        // saves refers to the test's own counter, which must outlive this document once it has
        // been moved into a view. modified starts out true.
        ScriptedAnnotations (bool works, int& count) : saveWorks (works), saves (count) {}
        bool isModified() const override { return modified; }
        // Every call is counted, including a failing one. A working save clears modified. A
        // failing save leaves it set and returns the disk-full message, which is how the Yes case
        // is refused yet stays modified.
        SaveResult saveToFile (const juce::String&) override
        {
            ++saves;
            modified = ! saveWorks;
            return { saveWorks, saveWorks ? juce::String() : juce::String ("the disk is full"), {} };
        }
        bool modified = true;
        bool saveWorks;
        int& saves;
    };
}

// For each readable kind of slide, one Viewer is built and destroyed in an inner block. That way
// the check that nothing is left runs only after the whole window has gone.
TEST (OpenRoad, EverySlideKindOpensAsOneDocument)
{
    REQUIRE_SLIDES();
    REQUIRE_TOOL ("tiffinfo");
    REQUIRE_TOOL ("vips");
    const auto dir = testfiles::makeTempDir ("open");
    const auto lzw = makeLzwPyramid (dir);
    ASSERT_FALSE (lzw.empty());

    // The links give .svs content a .tif name. upper-case.TIFF opening shows that the extension is
    // matched regardless of case.
    const std::string paths[] = {
        slide ("cmu-1-pyramid.tif"),
        linkAs (dir, slide ("cmu-1-small-region.svs"), "cmu-1-small-region.tif"),
        linkAs (dir, slide ("small.svs"), "small.tif"),
        slide ("kidney-48-5.tif"),
        lzw,
        linkAs (dir, lzw, "upper-case.TIFF"),
    };
    for (const auto& path : paths)
    {
        ASSERT_FALSE (path.empty());
        // A zero width here means tiffinfo could not read the file, and the label check below
        // would then compare against 0 x 0.
        const auto size = tiffSize (path);
        ASSERT_GT (size.x, 0) << path;
        {
            Viewer v;
            const auto panelSize = v.panel->getLocalBounds();
            ASSERT_GT (panelSize.getWidth(), 200);
            // Set before the open, so the document is created as the content of a floating window.
            v.panel->setLayoutMode (juce::MultiDocumentPanel::FloatingWindows);

            ASSERT_TRUE (v.panel->openFile (path)) << path;
            EXPECT_EQ (v.dialogs.shown.size(), 0u) << path;
            ASSERT_EQ (v.panel->getNumDocuments(), 1) << path;
            EXPECT_EQ (v.panel->getDocument (0)->getName(), juce::File (path).getFileName()) << path;
            // After one open the countdown is 2. The next view id has moved from 1 to 2, because
            // the new view took id 1.
            EXPECT_EQ (v.panel->getActivationCountdown(), 2);
            EXPECT_EQ (v.panel->getNextViewId(), 2);
            // lastFolder follows every successful open. EntryPoints checks that a failed open
            // leaves it alone.
            EXPECT_EQ (v.panel->getSettings().lastFolder, juce::File (path).getParentDirectory());

            // The holder starts at the panel less 64 (as its floating window's
            // content); the view is centred in its viewport.
            EXPECT_EQ (v.panel->getDocument (0)->getWidth(), panelSize.getWidth() - 64);
            EXPECT_EQ (v.panel->getDocument (0)->getHeight(), panelSize.getHeight() - 64);
            auto* viewport = v.viewport (0);
            auto* view = v.view (0);
            ASSERT_NE (view, nullptr);
            EXPECT_EQ (view->getViewId(), 1);
            EXPECT_EQ (view->getImagePath(), path);
            // (Within half a scroll bar: the toolkit's proportional position
            // counts the viewport's whole width.)
            const auto shown = viewport->getViewArea().getCentre();
            const int scrollBar = viewport->getScrollBarThickness();
            EXPECT_NEAR (shown.x, view->getWidth() / 2, scrollBar) << path;
            EXPECT_NEAR (shown.y, view->getHeight() / 2, scrollBar) << path;
            ASSERT_NE (view->getChainRoot(), nullptr);
            // The chain root's tile thread must already be running straight after openFile, before
            // any tick.
            auto thread = view->getChainRoot()->threadRef();
            ASSERT_NE (thread, nullptr);
            EXPECT_TRUE (thread->isRunning()) << path;

            // The label follows the active document on the second tick.
            v.settle();
            EXPECT_EQ (v.panel->getActiveView(), view);
            // The label is the path, " - ", the width, " x " and the height. For example, the fake
            // loader's base level gives "/d/b.tif - 1024 x 768".
            EXPECT_EQ (v.label(), juce::String (path) + " - " + juce::String (size.x) + " x " + juce::String (size.y));

            // True means the panel asks about unsaved annotations. No annotation document is set
            // here, so no question appears and the close succeeds.
            EXPECT_TRUE (v.panel->closeAllDocuments (true));
            EXPECT_EQ (v.dialogs.count ("question"), 0);
            v.settle();
            EXPECT_EQ (v.label(), "");
        }
        // Runs after the Viewer's scope has ended, so the window, panel, views and their tile
        // threads have all been destroyed.
        expectNothingLeft (path);
    }
}

TEST (OpenRoad, FailuresGiveOneAlertAndNoDocument)
{
    REQUIRE_SLIDES();
    const auto dir = testfiles::makeTempDir ("fail");
    // A PNG signature followed by junk, under a name that is not .tif.
    ASSERT_TRUE (testfiles::writeFile (dir + "/picture.png", std::string ("\x89PNG\r\n\x1a\n not really")));
    ASSERT_TRUE (testfiles::writeFile (dir + "/empty.tif", std::string()));
    // The first 4096 bytes of a real pyramid: the header is genuine, but the rest of the file is
    // cut off.
    auto bytes = testfiles::readFile (slide ("cmu-1-pyramid.tif"));
    ASSERT_GT (bytes.size(), 4096u);
    bytes.resize (4096);
    ASSERT_TRUE (testfiles::writeFile (dir + "/truncated.tif", bytes));
    // A directory carrying a .tif name.
    ASSERT_TRUE (juce::File (dir + "/x.tif").createDirectory());
    // Link files whose URL names a server path or a percent-encoded relative path. The expected
    // messages name only the last component: img.svs, and img.tif once %2F decodes to a slash.
    ASSERT_TRUE (testfiles::writeFile (dir + "/server.sis", std::string ("<Link><URL>//srv/p/img.svs</URL></Link>")));
    ASSERT_TRUE (testfiles::writeFile (dir + "/relative.sis", std::string ("<Link><URL>p%2Fimg.tif</URL></Link>")));

    struct Case { std::string path; const char* message; };
    const Case cases[] = {
        { slide ("boxes.tiff"), "Unable to open file boxes.tiff" },
        { dir + "/picture.png", "Unable to open file picture.png" },
        // Only ".tif" and ".tiff" names open: a renamed or linked copy does.
        { slide ("small.svs"), "Unable to open file small.svs" },
        { dir + "/missing.tif", "Unable to open file missing.tif" },
        { dir + "/x.tif", "Unable to open file x.tif" },
        { dir + "/empty.tif", "Unable to open file empty.tif" },
        { dir + "/truncated.tif", "Unable to open file truncated.tif" },
        // Links name addresses, which are never read.
        { dir + "/server.sis", "Unable to open file img.svs" },
        { dir + "/relative.sis", "Unable to open file img.tif" },
    };
    // Each case gets a fresh Viewer. One alert, a view id still at 1 and a countdown of 0 show
    // that a failure uses no id, starts no activation and leaves no document.
    for (const auto& c : cases)
    {
        {
            Viewer v;
            EXPECT_FALSE (v.panel->openFile (c.path)) << c.path;
            ASSERT_EQ (v.dialogs.shown.size(), 1u) << c.path;
            EXPECT_EQ (v.dialogs.shown[0].kind, "warning");
            EXPECT_EQ (v.dialogs.shown[0].title, "Error opening file");
            EXPECT_EQ (v.dialogs.shown[0].message, c.message);
            EXPECT_EQ (v.panel->getNumDocuments(), 0);
            EXPECT_EQ (v.panel->getNextViewId(), 1);
            EXPECT_EQ (v.panel->getActivationCountdown(), 0);
        }
        expectNothingLeft (c.path);
    }
    // A link file without a usable link says nothing.
    ASSERT_TRUE (testfiles::writeFile (dir + "/nolink.sis", std::string ("<Link><Name>x</Name></Link>")));
    // Four cases share one Viewer: no URL element, a URL decoding to a NUL byte, a missing link
    // file and an empty path. Each returns false, and none shows a dialog.
    ASSERT_TRUE (testfiles::writeFile (dir + "/nul.sis", std::string ("<Link><URL>a%00b</URL></Link>")));
    Viewer v;
    EXPECT_FALSE (v.panel->openFile (dir + "/nolink.sis"));
    EXPECT_FALSE (v.panel->openFile (dir + "/nul.sis"));
    EXPECT_FALSE (v.panel->openFile (dir + "/missing.sis"));
    EXPECT_FALSE (v.panel->openFile (""));
    EXPECT_TRUE (v.dialogs.shown.empty());
}

TEST (OpenRoad, OneFileOpensOnceUnderAnyName)
{
    REQUIRE_SLIDES();
    const auto dir = testfiles::makeTempDir ("once");
    const auto path = slide ("cmu-1-pyramid.tif");
    const auto link = linkAs (dir, path, "other-name.tif");
    ASSERT_FALSE (link.empty());
    {
        Viewer v;
        // Three opens of one file, twice under its own path and once under a symlinked name. All
        // three return true, but only one document exists.
        ASSERT_TRUE (v.panel->openFile (path));
        ASSERT_TRUE (v.panel->openFile (path));
        ASSERT_TRUE (v.panel->openFile (link));
        EXPECT_EQ (v.panel->getNumDocuments(), 1);
        EXPECT_TRUE (v.dialogs.shown.empty());
        // The document keeps the name it was opened with.
        EXPECT_EQ (v.view (0)->getImagePath(), path);
    }
    {
        // A relative name opens as its absolute path.
        const auto previous = juce::File::getCurrentWorkingDirectory();
        ASSERT_TRUE (juce::File (dir).setAsCurrentWorkingDirectory());
        Viewer v;
        const bool opened = v.panel->openFile ("other-name.tif");
        // The working directory is put back right after openFile and before any ASSERT, so a
        // failed assertion cannot leave later tests in the temp directory.
        previous.setAsCurrentWorkingDirectory();
        ASSERT_TRUE (opened);
        // The absolute path keeps the link's name rather than being resolved to the slide it
        // points at.
        EXPECT_EQ (v.view (0)->getImagePath(), link);
        EXPECT_EQ (v.panel->getDocument (0)->getName(), "other-name.tif");
    }
    // Checked once both Viewers are gone, on the real slide path that both the direct and the
    // linked opens reached.
    expectNothingLeft (path);
}

TEST (OpenRoad, FilesWithSeveralImagesThroughTheSeam)
{
    // Every loader of the viewer reports one image per file; the fake one
    // stands for files with more.
    Viewer v;
    // Every file here has three images. The /data paths are never read, because both counting and
    // loading are replaced.
    v.panel->count = [] (const juce::String&) { return 3; };
    // Captured by reference, so setting it later makes the next open fail that image index. The
    // value -1 matches no index.
    int failing = -1;
    v.panel->load = [&failing] (ImageView& view, const juce::String& path, int index, juce::Rectangle<int> area)
    {
        if (index == failing)
            return false;
        // Each load gets its own fake loader with two levels, 1024 x 768 and 512 x 384.
        auto loader = viewtest::makeLoader ({ { 1024, 768 }, { 512, 384 } }, 256);
        return view.loadFromLoader (loader.get(), path.toStdString(), area.getWidth(), area.getHeight());
    };

    ASSERT_TRUE (v.panel->openFile ("/data/three.tif"));
    ASSERT_EQ (v.panel->getNumDocuments(), 3);
    for (int i = 0; i < 3; ++i)
    {
        // Document names add the 1-based image number, while the viewport's image index stays
        // 0-based. The view ids run from 1 to 3.
        EXPECT_EQ (v.panel->getDocument (i)->getName(), "three.tif:" + juce::String (i + 1));
        EXPECT_EQ (v.viewport (i)->getImageIndex(), i);
        EXPECT_EQ (v.view (i)->getViewId(), i + 1);
    }
    // Already open: any document of the file is made active, nothing more opens.
    ASSERT_TRUE (v.panel->openFile ("/data/three.tif"));
    EXPECT_EQ (v.panel->getNumDocuments(), 3);
    // Reopening makes document 0, the file's first, the active one.
    EXPECT_EQ (v.panel->getActiveDocument(), v.panel->getDocument (0));

    // One image that fails is skipped; the others stay and the open counts.
    failing = 1;
    // Image 2 of other.tif fails and is skipped, but the ids stay consecutive: other.tif:1 takes 4
    // and other.tif:3 takes 5, so the failed image leaves no gap.
    ASSERT_TRUE (v.panel->openFile ("/data/other.tif"));
    ASSERT_EQ (v.panel->getNumDocuments(), 5);
    EXPECT_EQ (v.panel->getDocument (3)->getName(), "other.tif:1");
    EXPECT_EQ (v.panel->getDocument (4)->getName(), "other.tif:3");
    EXPECT_EQ (v.view (4)->getViewId(), 5);

    // All of them failing is one alert.
    failing = -2;
    v.panel->load = [] (ImageView&, const juce::String&, int, juce::Rectangle<int>) { return false; };
    // When every image fails, the whole open fails with one warning, not one warning per image.
    EXPECT_FALSE (v.panel->openFile ("/data/none.tif"));
    EXPECT_EQ (v.dialogs.count ("warning"), 1);

    // Closing frees every fake loader, tile layer and tile thread the loads created.
    v.panel->closeAllDocuments (true);
    EXPECT_EQ (FakeTileLoader::liveInstances(), 0);
    EXPECT_EQ (qn_tile_layer::liveInstances(), 0);
    EXPECT_EQ (qn_tile_thread::liveInstances(), 0);
}

TEST (OpenRoad, ADocumentThePanelRefusesLeavesNothing)
{
    Viewer v;
    // With a limit of one document, the second open is refused by the panel after its image has
    // already loaded.
    v.panel->setMaximumNumDocuments (1);
    v.panel->load = [] (ImageView& view, const juce::String& path, int, juce::Rectangle<int> area)
    {
        auto loader = viewtest::makeLoader ({ { 1024, 768 }, { 512, 384 } }, 256);
        return view.loadFromLoader (loader.get(), path.toStdString(), area.getWidth(), area.getHeight());
    };
    v.panel->count = [] (const juce::String&) { return 1; };
    ASSERT_TRUE (v.panel->openFile ("/data/a.tif"));
    EXPECT_FALSE (v.panel->openFile ("/data/b.tif"));
    EXPECT_EQ (v.panel->getNumDocuments(), 1);
    EXPECT_EQ (v.dialogs.count ("warning"), 1);
    // The refused view went with its loader and chain.
    EXPECT_EQ (FakeTileLoader::liveInstances(), 1);
    v.panel->closeAllDocuments (true);
    EXPECT_EQ (FakeTileLoader::liveInstances(), 0);
    EXPECT_EQ (qn_tile_layer::liveInstances(), 0);
}

TEST (DocumentPanel, ClosingAsksWhereAnnotationsAreUnsaved)
{
    using A = UserDialogs::Answer;
    // Each case gives whether the annotations are modified, whether saving works, the scripted
    // answers to the question, and the expected closed state and save count.
    struct Case { const char* what; bool modified, saveWorks; std::vector<A> answers; bool closed; int saves; };
    const Case cases[] = {
        { "unmodified: no question", false, true, {}, true, 0 },
        { "Cancel: refused", true, true, { A::cancel }, false, 0 },
        { "Yes, failing save: refused, still modified", true, false, { A::yes }, false, 1 },
        { "Yes: saved and closed", true, true, { A::yes }, true, 1 },
        { "No: closed unsaved", true, true, { A::no }, true, 0 },
    };
    for (const auto& c : cases)
    {
        Viewer v;
        v.panel->count = [] (const juce::String&) { return 1; };
        v.panel->load = [] (ImageView& view, const juce::String& path, int, juce::Rectangle<int> area)
        {
            auto loader = viewtest::makeLoader ({ { 1024, 768 }, { 512, 384 } }, 256);
            return view.loadFromLoader (loader.get(), path.toStdString(), area.getWidth(), area.getHeight());
        };
        // Every case opens one fake document and settles it, so it is active before closeFile is
        // invoked.
        ASSERT_TRUE (v.panel->openFile ("/data/a.tif"));
        v.settle();
        int saves = 0;
        auto document = std::make_unique<ScriptedAnnotations> (c.saveWorks, saves);
        document->modified = c.modified;
        // The view owns the document after the move. This pointer stays valid only while the view
        // lives, which covers its use in the refused cases below.
        auto* annotations = document.get();
        v.view (0)->setAnnotationDocument (std::move (document));
        // The answers are loaded again before each attempt to close. Unmodified cases pass none.
        v.dialogs.answers.assign (c.answers.begin(), c.answers.end());

        // invoke reports the command as handled even when the close is refused. Only the document
        // count shows whether it closed.
        EXPECT_TRUE (v.invoke (C::closeFile)) << c.what;
        EXPECT_EQ (v.panel->getNumDocuments(), c.closed ? 0 : 1) << c.what;
        EXPECT_EQ (v.dialogs.count ("question"), c.modified ? 1 : 0) << c.what;
        EXPECT_EQ (saves, c.saves) << c.what;
        // Only refused cases continue. The window's close button and then Exit must stop at the
        // same question, leaving one document, no quit and both timers running.
        if (! c.closed)
        {
            EXPECT_TRUE (annotations->modified) << c.what;
            EXPECT_NE (v.panel->getActiveViewport(), nullptr) << c.what;
            // Closing the main window stops at it too; the timers run on.
            v.dialogs.answers.assign (c.answers.begin(), c.answers.end());
            v.window.closeButtonPressed();
            EXPECT_EQ (v.panel->getNumDocuments(), 1) << c.what;
            EXPECT_EQ (v.quits, 0) << c.what;
            EXPECT_TRUE (v.window.isTimerRunning (1) && v.window.isTimerRunning (2)) << c.what;
            // Exit takes the same road.
            v.dialogs.answers.assign (c.answers.begin(), c.answers.end());
            EXPECT_TRUE (v.invoke (C::exit));
            EXPECT_EQ (v.quits, 0) << c.what;
            // At shutdown nothing is asked.
            const auto questions = v.dialogs.count ("question");
            // shutdownPanel closes without asking. The question count stays the same and the
            // document goes, even though its annotations are still modified.
            v.panel->shutdownPanel();
            EXPECT_EQ (v.dialogs.count ("question"), questions);
            EXPECT_EQ (v.panel->getNumDocuments(), 0);
        }
        // Whether the document closed through the command or at shutdown, no active viewport and
        // no fake loader may remain.
        EXPECT_EQ (v.panel->getActiveViewport(), nullptr) << c.what;
        EXPECT_EQ (FakeTileLoader::liveInstances(), 0) << c.what;
    }
}

TEST (DocumentPanel, TheDocumentWindowsCloseButtonAsksToo)
{
    Viewer v;
    v.panel->count = [] (const juce::String&) { return 1; };
    v.panel->load = [] (ImageView& view, const juce::String& path, int, juce::Rectangle<int> area)
    {
        auto loader = viewtest::makeLoader ({ { 1024, 768 } }, 256);
        return view.loadFromLoader (loader.get(), path.toStdString(), area.getWidth(), area.getHeight());
    };
    v.panel->setLayoutMode (juce::MultiDocumentPanel::FloatingWindows);
    ASSERT_TRUE (v.panel->openFile ("/data/a.tif"));
    int saves = 0;
    v.view (0)->setAnnotationDocument (std::make_unique<ScriptedAnnotations> (true, saves));
    // In the floating-window layout, the document's parent is its MyMultiDocumentPanelWindow. Null
    // here would mean some other layout.
    auto* window = dynamic_cast<MyMultiDocumentPanelWindow*> (v.panel->getDocument (0)->getParentComponent());
    ASSERT_NE (window, nullptr);

    v.dialogs.answers = { UserDialogs::Answer::cancel };
    // The window's own close button goes through the same question: Cancel keeps the document, and
    // Yes saves once and then closes it.
    window->closeButtonPressed();
    EXPECT_EQ (v.dialogs.count ("question"), 1);
    EXPECT_EQ (v.panel->getNumDocuments(), 1);

    v.dialogs.answers = { UserDialogs::Answer::yes };
    window->closeButtonPressed();
    EXPECT_EQ (v.dialogs.count ("question"), 2);
    EXPECT_EQ (saves, 1);
    EXPECT_EQ (v.panel->getNumDocuments(), 0);
}

TEST (DocumentPanel, TabsShowTheCurrentTabsCloseButton)
{
    Viewer v;
    v.panel->count = [] (const juce::String&) { return 1; };
    v.panel->load = [] (ImageView& view, const juce::String& path, int, juce::Rectangle<int> area)
    {
        auto loader = viewtest::makeLoader ({ { 1024, 768 } }, 256);
        return view.loadFromLoader (loader.get(), path.toStdString(), area.getWidth(), area.getHeight());
    };
    for (const char* name : { "/d/a.tif", "/d/b.tif", "/d/c.tif" })
        ASSERT_TRUE (v.panel->openFile (name));

    // The three documents sit in tabs without any layout call, so the panel must hand back a
    // tabbed component.
    auto* tabs = v.panel->getCurrentTabbedComponent();
    ASSERT_NE (tabs, nullptr);
    auto& bar = tabs->getTabbedButtonBar();
    // Collects the indices of tabs whose close button is visible. Every tab must have a close
    // button, whether shown or not.
    auto visibleCloseButtons = [&bar]
    {
        std::vector<int> shown;
        for (int i = 0; i < bar.getNumTabs(); ++i)
        {
            auto* close = DocumentTabs::closeButtonOf (*bar.getTabButton (i));
            EXPECT_NE (close, nullptr) << "tab " << i;
            if (close != nullptr && close->isVisible())
                shown.push_back (i);
        }
        return shown;
    };
    // The last opened is current; only its button shows.
    EXPECT_EQ (bar.getCurrentTabIndex(), 2);
    EXPECT_EQ (visibleCloseButtons(), std::vector<int> { 2 });
    // Making another tab current moves the one visible button to that tab.
    bar.setCurrentTabIndex (0);
    EXPECT_EQ (visibleCloseButtons(), std::vector<int> { 0 });

    // 16 x 16, centred 16 pixels left of the tab's right edge and halfway
    // down; the name keeps a margin from the tab's left edge and ends before
    // the button, and the tab is long enough for the whole name (these are
    // short ones, drawn at half the tab's depth).
    for (int i = 0; i < bar.getNumTabs(); ++i)
    {
        SCOPED_TRACE (i);
        auto* tab = bar.getTabButton (i);
        auto* button = DocumentTabs::closeButtonOf (*tab);
        ASSERT_NE (button, nullptr);
        // For example, a tab of 120 x 24 has its button centred at (104, 12), spanning (96, 4) to
        // (112, 20).
        EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (16, 16).withCentre ({ tab->getWidth() - 16, tab->getHeight() / 2 }));
        const auto text = tab->getTextArea();
        EXPECT_GE (text.getX(), DocumentPanelLook::textMargin);
        EXPECT_LE (text.getRight(), button->getX());
        // The name's width, in a font half the tab's height, must fit in the text area, so no tab
        // cuts off its name.
        const float nameWidth = juce::Font (tab->getHeight() * 0.5f).getStringWidthFloat (tab->getButtonText());
        EXPECT_LE (nameWidth, float (text.getWidth())) << tab->getButtonText();
    }
    // Tab 0 is current, so its button is the one shown, and it acts on document 0, a.tif.
    auto* close = DocumentTabs::closeButtonOf (*bar.getTabButton (0));

    // Its click closes the active document, asking first.
    int saves = 0;
    // Only document 0 has modified annotations, so only closing it asks a question.
    v.view (0)->setAnnotationDocument (std::make_unique<ScriptedAnnotations> (true, saves));
    v.dialogs.answers = { UserDialogs::Answer::cancel };
    // triggerClick posts the click, so pending messages must be delivered before the panel has
    // acted on it.
    close->triggerClick();
    ASSERT_TRUE (deliverPendingMessages());
    EXPECT_EQ (v.dialogs.count ("question"), 1);
    EXPECT_EQ (v.panel->getNumDocuments(), 3);
    v.dialogs.answers = { UserDialogs::Answer::no };
    close->triggerClick();
    ASSERT_TRUE (deliverPendingMessages());
    // No closes the document without saving. The two documents left still show exactly one button,
    // on the current tab.
    EXPECT_EQ (v.panel->getNumDocuments(), 2);
    EXPECT_EQ (v.dialogs.count ("question"), 2);
    ASSERT_NE (v.panel->getCurrentTabbedComponent(), nullptr);
    EXPECT_EQ (visibleCloseButtons().size(), 1u);
    EXPECT_EQ (visibleCloseButtons()[0], v.panel->getCurrentTabbedComponent()->getCurrentTabIndex());
    // False closes the remaining documents without asking.
    v.panel->closeAllDocuments (false);
}

TEST (DocumentPanel, LayoutsMinimiseAndMaximise)
{
    REQUIRE_DISPLAY();
    Viewer v;
    v.panel->count = [] (const juce::String&) { return 1; };
    v.panel->load = [] (ImageView& view, const juce::String& path, int, juce::Rectangle<int> area)
    {
        // The fake images are large, so the viewport can scroll to (300, 200) and keep that
        // position.
        auto loader = viewtest::makeLoader ({ { 4096, 4096 }, { 2048, 2048 } }, 256);
        return view.loadFromLoader (loader.get(), path.toStdString(), area.getWidth(), area.getHeight());
    };
    for (const char* name : { "/d/a.tif", "/d/b.tif", "/d/c.tif" })
        ASSERT_TRUE (v.panel->openFile (name));

    // Starting from the tabs, this command switches to floating windows, where each window has a
    // minimise button.
    EXPECT_TRUE (v.invoke (C::windowedView));
    ASSERT_EQ (v.panel->getLayoutMode(), juce::MultiDocumentPanel::FloatingWindows);
    auto windowOf = [&v] (int i) { return dynamic_cast<MyMultiDocumentPanelWindow*> (v.panel->getDocument (i)->getParentComponent()); };
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_NE (windowOf (i), nullptr);
        EXPECT_NE (windowOf (i)->getMinimiseButton(), nullptr);
    }

    // Two minimised windows lie along the bottom, the second right of the first.
    auto* first = windowOf (0);
    auto* second = windowOf (1);
    first->setBounds (20, 30, 500, 400);
    v.viewport (0)->setViewPosition (300, 200);
    const auto scrolled = v.viewport (0)->getViewPosition();
    // The minimised height is the title bar's bottom plus 2, so a title bar ending at 24 gives 26.
    // The window's top then sits that far above the panel's bottom.
    const int height = first->getTitleBarArea().getBottom() + 2;
    first->minimiseButtonPressed();
    second->minimiseButtonPressed();
    // (The toolkit keeps a window at least as high as its frame, which may
    // be a little more than the title bar.)
    EXPECT_EQ (first->getBounds().getTopLeft(), juce::Point<int> (0, v.panel->getHeight() - height));
    // Minimised windows are 128 pixels wide and lie side by side, so the second starts at x = 128.
    EXPECT_EQ (second->getBounds().getTopLeft(), juce::Point<int> (128, v.panel->getHeight() - height));
    EXPECT_EQ (first->getWidth(), 128);
    EXPECT_EQ (second->getWidth(), 128);
    EXPECT_GE (first->getHeight(), height);
    EXPECT_LE (first->getHeight(), height + 4);
    // The next document's window comes to the front.
    EXPECT_EQ (v.panel->getChildren().getLast(), windowOf (2));

    // Pressed again: bounds and scroll position come back.
    first->minimiseButtonPressed();
    EXPECT_FALSE (first->isMinimisedInPanel());
    // The second press brings back the 500 x 400 bounds at (20, 30) and the scroll position saved
    // before minimising.
    EXPECT_EQ (first->getBounds(), juce::Rectangle<int> (20, 30, 500, 400));
    EXPECT_EQ (v.viewport (0)->getViewPosition(), scrolled);

    // Maximising a minimised window restores it and goes to tabs.
    second->maximiseButtonPressed();
    // second was still minimised. Maximising it ends the floating layout and switches the panel to
    // tabs.
    EXPECT_EQ (v.panel->getLayoutMode(), juce::MultiDocumentPanel::MaximisedWindowsWithTabs);

    // The Tabbed command restores minimised windows first.
    EXPECT_TRUE (v.invoke (C::windowedView));
    // Starting from tabs, the same command returns to floating windows so restoring can be
    // checked.
    windowOf (2)->minimiseButtonPressed();
    EXPECT_TRUE (windowOf (2)->isMinimisedInPanel());
    v.panel->restoreMinimisedWindows();
    EXPECT_FALSE (windowOf (2)->isMinimisedInPanel());

    // Tiling with every window in place.
    v.panel->setSize (600, 302);
    // At 600 x 302, the three windows stack 600 pixels wide. Because 302 does not divide by three,
    // the two spare pixels go to the first window, which spans 0 to 102, and the third spans 202
    // to 302.
    EXPECT_TRUE (v.invoke (C::tileHorizontally));
    EXPECT_EQ (windowOf (0)->getBounds(), juce::Rectangle<int> (0, 0, 600, 102));
    EXPECT_EQ (windowOf (2)->getBounds(), juce::Rectangle<int> (0, 202, 600, 100));
    v.panel->closeAllDocuments (false);
    // Tiling an empty panel does nothing.
    v.panel->tileVertically();
    // With every document closed, tiling finds no windows and adds no child.
    EXPECT_EQ (v.panel->getNumChildComponents(), 0);
}

TEST (DocumentPanel, FloatingWindowsStayInsideAndTilingKeepsEachViewsMiddle)
{
    REQUIRE_DISPLAY();
    Viewer v;
    v.panel->count = [] (const juce::String&) { return 1; };
    v.panel->load = [] (ImageView& view, const juce::String& path, int, juce::Rectangle<int> area)
    {
        auto loader = viewtest::makeLoader ({ { 8192, 8192 }, { 2048, 2048 }, { 512, 512 } }, 256);
        return view.loadFromLoader (loader.get(), path.toStdString(), area.getWidth(), area.getHeight());
    };
    for (const char* name : { "/d/a.tif", "/d/b.tif", "/d/c.tif" })
        ASSERT_TRUE (v.panel->openFile (name));

    // The tabs size each document to the whole panel; as windows they keep
    // that size, each one title bar (with the frame above it) further in
    // than the one before, so every title shows whole. Every window stays
    // inside the panel, its buttons in reach.
    auto windowOf = [&v] (int i) { return dynamic_cast<MyMultiDocumentPanelWindow*> (v.panel->getDocument (i)->getParentComponent()); };
    // Fails, naming the first window that is missing or not wholly inside the panel's local
    // bounds.
    auto allInside = [&]
    {
        for (int i = 0; i < v.panel->getNumDocuments(); ++i)
        {
            auto* window = windowOf (i);
            if (window == nullptr || ! v.panel->getLocalBounds().contains (window->getBounds()))
                return ::testing::AssertionFailure() << "window " << i << " at " << (window != nullptr ? window->getBounds().toString() : "none")
                                                     << " in a panel of " << v.panel->getLocalBounds().toString();
        }
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE (v.invoke (C::windowedView));
    ASSERT_EQ (v.panel->getLayoutMode(), juce::MultiDocumentPanel::FloatingWindows);
    EXPECT_TRUE (allInside());
    // The cascade step is the bottom of the title bar, meaning the bar plus the frame above it, so
    // it is at least the bar's height.
    const int step = windowOf (0)->getTitleBarArea().getBottom();
    EXPECT_GE (step, windowOf (0)->getTitleBarHeight());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (windowOf (i)->getPosition(), juce::Point<int> (i * step, i * step)) << i;
    // A document opened meanwhile takes the next place.
    ASSERT_TRUE (v.panel->openFile ("/d/d.tif"));
    // The fourth window continues the cascade at 3 steps. It is closed again so that three views
    // are left to tile.
    EXPECT_EQ (windowOf (3)->getPosition(), juce::Point<int> (3 * step, 3 * step));
    EXPECT_TRUE (allInside());
    v.panel->closeDocument (v.panel->getDocument (3), true);

    // Shrinking the panel by 300 x 200 must pull every window back inside. A round trip through
    // tabs and back must also place them all inside.
    v.panel->setSize (v.panel->getWidth() - 300, v.panel->getHeight() - 200);
    EXPECT_TRUE (allInside());
    EXPECT_TRUE (v.invoke (C::tabbedView));
    EXPECT_TRUE (v.invoke (C::windowedView));
    EXPECT_TRUE (allInside());

    // Each view on its own image point; tiled, each keeps that point at the
    // middle of what it shows, whatever its new size.
    auto middleOf = [&v] (int i)
    {
        // The image point at the middle of what is shown: the view area's centre minus the view's
        // margins around the image.
        auto* viewport = v.viewport (i);
        const auto area = viewport->getViewArea();
        return juce::Point<int> (area.getCentreX() - viewport->getView()->getMarginX(),
                                 area.getCentreY() - viewport->getView()->getMarginY());
    };
    std::vector<juce::Point<int>> before;
    for (int i = 0; i < 3; ++i)
    {
        auto* viewport = v.viewport (i);
        int width = 0, height = 0;
        viewport->getView()->getDisplayedSize (width, height);
        // Each view aims at a different fraction of its displayed image: 30% across and 60% down
        // for view 0, 50% by 50% for view 1, and 70% by 40% for view 2. With a displayed size of
        // 2000 x 2000, view 0 aims at (600, 1200).
        const auto wanted = juce::Point<int> (width * (3 + 2 * i) / 10, height * (6 - i) / 10);
        const auto area = viewport->getViewArea();
        // This scroll position puts that point at the centre: the point plus the margins, minus
        // half the shown area.
        viewport->setViewPosition (wanted.x + viewport->getView()->getMarginX() - area.getWidth() / 2,
                                   wanted.y + viewport->getView()->getMarginY() - area.getHeight() / 2);
        before.push_back (middleOf (i));
    }
    // After each command (vertical tiling, horizontal tiling, then tabs), every view must show the
    // same middle. A difference of one pixel is allowed for integer halving.
    for (const int command : { C::tileVertically, C::tileHorizontally, C::tabbedView })
    {
        SCOPED_TRACE (command);
        EXPECT_TRUE (v.invoke (command));
        for (int i = 0; i < 3; ++i)
        {
            // A tab is laid out when it is shown.
            if (auto* tabs = v.panel->getCurrentTabbedComponent())
                tabs->setCurrentTabIndex (i);
            // A zero width would mean the viewport has not been laid out, and the middle
            // comparison would say nothing.
            EXPECT_GT (v.viewport (i)->getViewWidth(), 0);
            const auto after = middleOf (i);
            EXPECT_LE (std::abs (after.x - before[size_t (i)].x), 1) << "view " << i;
            EXPECT_LE (std::abs (after.y - before[size_t (i)].y), 1) << "view " << i;
        }
    }
    v.panel->closeAllDocuments (false);
}

TEST (DocumentPanel, LookupsAndTheFileLabel)
{
    Viewer v;
    v.panel->count = [] (const juce::String&) { return 1; };
    v.panel->load = [] (ImageView& view, const juce::String& path, int, juce::Rectangle<int> area)
    {
        auto loader = viewtest::makeLoader ({ { 1024, 768 }, { 512, 384 } }, 256);
        return view.loadFromLoader (loader.get(), path.toStdString(), area.getWidth(), area.getHeight());
    };
    EXPECT_EQ (v.panel->getActiveView(), nullptr);
    ASSERT_TRUE (v.panel->openFile ("/d/a.tif"));
    ASSERT_TRUE (v.panel->openFile ("/d/b.tif"));
    // Ids follow the order of opening, so id 2 is b.tif's viewport. An id never handed out finds
    // nothing.
    EXPECT_EQ (v.panel->findViewportById (2), v.viewport (1));
    EXPECT_EQ (v.panel->findViewportById (7), nullptr);
    // The views open on the RGB channel, so asking for the same id with the red channel finds
    // nothing.
    EXPECT_EQ (v.panel->findViewportByIdAndChannel (1, DisplayChannel_RGB), v.viewport (0));
    EXPECT_EQ (v.panel->findViewportByIdAndChannel (1, DisplayChannel_Red), nullptr);

    // Nothing is active before the tick applies the change.
    EXPECT_EQ (v.label(), "");
    // Both documents are open, yet the label stays empty until the two ticks apply the activation.
    v.settle();
    EXPECT_EQ (v.panel->getActiveView(), v.view (1));
    EXPECT_EQ (v.label(), "/d/b.tif - 1024 x 768");
    // Making another document active also waits for the ticks before the label changes.
    v.panel->setActiveDocument (v.panel->getDocument (0));
    v.settle();
    EXPECT_EQ (v.label(), "/d/a.tif - 1024 x 768");

    // Closed without the question, the documents take the active viewport along.
    v.panel->closeAllDocuments (false);
    // Closing without the question must clear the active viewport and view, not leave them
    // pointing into closed documents.
    EXPECT_EQ (v.panel->getActiveViewport(), nullptr);
    EXPECT_EQ (v.panel->getActiveView(), nullptr);
    // After everything has closed, a parent resize followed by two ticks still leaves the label
    // empty.
    v.panel->parentSizeChanged();
    v.settle();
    EXPECT_EQ (v.label(), "");
}

TEST (OpenRoad, EntryPoints)
{
    REQUIRE_SLIDES();
    const auto dir = testfiles::makeTempDir ("entry");
    // As the chooser names it.
    const auto path = juce::File (slide ("cmu-1-pyramid.tif")).getFullPathName().toStdString();
    // The chooser hands back full path names, so the recent-files entries are compared in that
    // form.
    const auto small = linkAs (dir, slide ("small.svs"), "small.tif");
    const auto missing = dir + "/missing.tif";
    {
        Viewer v;
        const auto start = v.panel->getSettings().lastFolder;

        // Open: the chooser in the last folder; a failure changes nothing.
        v.dialogs.filesToOpen = { { juce::File (missing) }, { juce::File (path) } };
        // Two files are scripted for the first two opens. A third open finds none left, which acts
        // as a cancelled chooser.
        EXPECT_TRUE (v.invoke (C::openFile));
        ASSERT_EQ (v.dialogs.shown.size(), 2u);
        EXPECT_EQ (v.dialogs.shown[0].kind, "open");
        EXPECT_EQ (v.dialogs.shown[0].title, "Choose file to load");
        // The chooser's filter string is recorded as the message of its dialog entry.
        EXPECT_EQ (v.dialogs.shown[0].message, "*.tiff;*.tif");
        EXPECT_EQ (v.dialogs.lastStartingPlace, start);
        EXPECT_EQ (v.dialogs.shown[1].message, "Unable to open file missing.tif");
        // The failed open leaves lastFolder and the recent files as they were.
        EXPECT_EQ (v.panel->getSettings().lastFolder, start);
        EXPECT_EQ (v.window.getRecentFiles().size(), 0);

        EXPECT_TRUE (v.invoke (C::openFile));
        EXPECT_EQ (v.panel->getNumDocuments(), 1);
        EXPECT_EQ (v.panel->getSettings().lastFolder, juce::File (path).getParentDirectory());
        EXPECT_EQ (v.window.getRecentFiles().getEntries(), juce::StringArray (path));

        // A cancelled chooser does nothing.
        EXPECT_TRUE (v.invoke (C::openFile));
        EXPECT_EQ (v.dialogs.count ("warning"), 1);

        // A drop: every file tried; the one that opens joins the recent files.
        v.window.filesDropped ({ dir + "/picture.png", small }, 10, 10);
        // A drop tries each file in turn. The PNG fails with the second warning, and the linked
        // small.tif opens and joins the recent files after path.
        EXPECT_EQ (v.dialogs.count ("warning"), 2);
        EXPECT_EQ (v.panel->getNumDocuments(), 2);
        EXPECT_EQ (v.window.getRecentFiles().getEntries(), juce::StringArray (path, small));

        // Recent files: the list stays as it is, whatever the open gives.
        v.panel->closeAllDocuments (true);
        // With the documents closed and the missing file added to the list, the third entry fails
        // with one more warning and the second opens small.tif. Neither open may change the list.
        v.window.addRecentFile (missing);
        const auto before = v.window.getRecentFiles().getEntries();
        EXPECT_TRUE (v.invoke (C::openMruFile3));
        EXPECT_EQ (v.dialogs.count ("warning"), 3);
        EXPECT_TRUE (v.invoke (C::openMruFile2));
        EXPECT_EQ (v.panel->getNumDocuments(), 1);
        EXPECT_EQ (v.view (0)->getImagePath(), small);
        EXPECT_EQ (v.window.getRecentFiles().getEntries(), before);

        // Exit asks as closing the window does, then quits.
        EXPECT_TRUE (v.invoke (C::exit));
        // No annotations are modified, so Exit asks nothing, quits once and closes the last
        // document.
        EXPECT_EQ (v.quits, 1);
        EXPECT_EQ (v.panel->getNumDocuments(), 0);
    }
    expectNothingLeft (path);
}

TEST (OpenRoad, ASlideWithABrokenTileOpensAndKeepsItsPlaceholder)
{
    REQUIRE_SLIDES();
    const auto dir = testfiles::makeTempDir ("broken");
    // Linked under a .tif name so that the panel accepts it.
    const auto broken = linkAs (dir, slide ("unreadable.svs"), "unreadable.tif");
    const auto small = linkAs (dir, slide ("small.svs"), "small.tif");
    {
        Viewer v;
        // Its structure is sound: it opens, without an alert.
        ASSERT_TRUE (v.panel->openFile (broken));
        // The file's structure reads correctly, so openFile succeeds with no alert.
        EXPECT_TRUE (v.dialogs.shown.empty());
        ASSERT_EQ (v.panel->getNumDocuments(), 1);
        v.settle();

        // Its one tile never decodes: the position stays without a tile (the
        // file's thumbnail, which would give a placeholder, is no JPEG).
        auto* view = v.view (0);
        // pollUntilComplete returns false because the single tile never decodes, so the whole view
        // never completes.
        const auto area = viewtest::wholeView (*view);
        EXPECT_FALSE (viewtest::pollUntilComplete (*view, area, 1500));
        int visible = 0;
        // Exactly one tile is visible, and it holds either nothing or a placeholder, never a
        // decoded image.
        for (const auto& entry : view->getTileMap())
            if (entry.second.visible)
            {
                ++visible;
                EXPECT_TRUE (! entry.second.hasImage() || entry.second.placeholder);
            }
        EXPECT_EQ (visible, 1);

        // The next open works.
        ASSERT_TRUE (v.panel->openFile (small));
        // A broken tile in one document does not stop the next file from opening and fully
        // loading.
        ASSERT_EQ (v.panel->getNumDocuments(), 2);
        EXPECT_TRUE (viewtest::pollUntilComplete (*v.view (1), viewtest::wholeView (*v.view (1))));
        EXPECT_TRUE (v.dialogs.shown.empty());
    }
    // Checked after the Viewer is gone: the thread that kept failing on the broken tile must have
    // stopped and released the file.
    expectNothingLeft (broken);
}
