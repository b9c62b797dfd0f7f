// The user settings file: where it lives, its text, its defaults, restarts,
// the delayed and the explicit save, and a save that fails midway.

#include "app/SettingsStore.h"

#include "ChildEntry.h"
#include "ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <juce_data_structures/juce_data_structures.h>

#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

namespace
{
    // Builds a File from the XDG_CONFIG_HOME environment variable, read as UTF-8. Every expected
    // settings location in these tests is derived from it, so the default path checks compare
    // against the same folder the store itself uses.
    juce::File configHome()
    {
        return juce::File (juce::CharPointer_UTF8 (std::getenv ("XDG_CONFIG_HOME")));
    }

    // Returns a file in a tests subfolder of the config home that does not exist on return. Any
    // copy left by an earlier run is deleted and the folder is created if needed, so each test
    // starts from a missing file.
    juce::File freshSettingsFile (const char* name)
    {
        const juce::File folder = configHome().getChildFile ("tests");
        folder.createDirectory();
        juce::File f = folder.getChildFile (name);
        f.deleteFile();
        return f;
    }

    // Runs a shell command and returns only what it printed, discarding whatever else
    // testfiles::run reports. The xmllint checks compare that text, including its trailing
    // newline.
    std::string run (const std::string& command)
    {
        std::string out;
        testfiles::run (command, &out);
        return out;
    }
}

TEST (SettingsStore, FileLivesInTheConfigFolderUnderQuenlar)
{
    // Built without a file, the store uses its default location: a fixed file name inside the same
    // folder that settingsFolder() returns.
    SettingsStore store;
    EXPECT_EQ (store.getFile().getFullPathName(),
               configHome().getChildFile ("Quenlar").getChildFile ("Mirabex.xml").getFullPathName());
    EXPECT_EQ (settingsFolder(), configHome().getChildFile ("Quenlar"));

    // Setting one value and saving must make the file exist at that default path, which proves the
    // save writes there.
    store.getUserSettings().setValue (SettingsKeys::jpegQuality, 70);
    ASSERT_TRUE (store.save());
    EXPECT_TRUE (configHome().getChildFile ("Quenlar/Mirabex.xml").existsAsFile());
}

TEST (SettingsStore, SavedTextIsThePropertiesFormat)
{
    const juce::File file = freshSettingsFile ("golden.xml");
    {
        // The store lives only in this block; the explicit save below has already written the file
        // before the text is compared.
        SettingsStore store (file);
        PanelSettings panel;
        panel.thumbnailVisible = false;
        panel.jpegQuality = 80;
        panel.lastFolder = juce::File ("/data/slides");
        panel.lastSaveFolder = juce::File ("/data/exports");
        panel.lastExportFormat = 7;
        // The expected text shows that a panel save writes every panel field, including ones left
        // at their defaults such as the filmstrip flag and the server address.
        panel.save (&store.getUserSettings());
        MagnifierPreferences magnifier;
        magnifier.showMagnifier = false;
        magnifier.save (&store.getUserSettings());
        GraphLineColour colour;
        colour.red = 200;
        // Only red is changed, yet all four colour components are written, the rest at their
        // defaults of 128, 128 and 255.
        colour.save (&store.getUserSettings());
        ASSERT_TRUE (store.save());
    }

    // The toolkit's XML writer ends its lines with CR LF; the file keeps its form.
    EXPECT_EQ (file.loadFileAsString().toStdString(),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
               "\r\n"
               "<PROPERTIES>\r\n"
               "  <VALUE name=\"ThumbnailVisible\" val=\"0\"/>\r\n"
               "  <VALUE name=\"FilmstripVisible\" val=\"1\"/>\r\n"
               "  <VALUE name=\"ServerURL\" val=\"images.quenlar.example/server\"/>\r\n"
               "  <VALUE name=\"JPEGQuality\" val=\"80\"/>\r\n"
               "  <VALUE name=\"LastFolderPath\" val=\"/data/slides\"/>\r\n"
               "  <VALUE name=\"LastSaveFolderPath\" val=\"/data/exports\"/>\r\n"
               "  <VALUE name=\"LastExportFormat\" val=\"7\"/>\r\n"
               "  <VALUE name=\"ShowMagnifier\" val=\"0\"/>\r\n"
               "  <VALUE name=\"SmoothZoom\" val=\"1\"/>\r\n"
               "  <VALUE name=\"GraphLineColorR\" val=\"200\"/>\r\n"
               "  <VALUE name=\"GraphLineColorG\" val=\"128\"/>\r\n"
               "  <VALUE name=\"GraphLineColorB\" val=\"128\"/>\r\n"
               "  <VALUE name=\"GraphLineColorA\" val=\"255\"/>\r\n"
               "</PROPERTIES>\r\n");

    // The toolkit's own writer makes the same bytes of the same values.
    const juce::File toolkitFile = freshSettingsFile ("golden-toolkit.xml");
    {
        // A toolkit PropertiesFile with the same options is filled key by key from a store that
        // rereads the golden file. Identical file text then shows the store writes exactly what
        // the toolkit's own writer would for these values.
        juce::PropertiesFile toolkit (toolkitFile, settingsFileOptions ("golden-toolkit"));
        SettingsStore ours (file);
        for (const auto& key : ours.getUserSettings().getAllProperties().getAllKeys())
            toolkit.setValue (key, ours.getUserSettings().getValue (key));
        ASSERT_TRUE (toolkit.save());
    }
    EXPECT_EQ (toolkitFile.loadFileAsString(), file.loadFileAsString());

    // The remaining checks need the xmllint command-line tool.
    REQUIRE_TOOL ("xmllint");
    const std::string path = testfiles::shellQuote (file.getFullPathName().toStdString());
    // With --noout, xmllint prints nothing for well-formed XML. Any output, error messages
    // included through 2>&1, fails the check.
    EXPECT_EQ (run ("xmllint --noout " + path + " 2>&1"), "");
    EXPECT_EQ (run ("xmllint --xpath 'string(/PROPERTIES/VALUE[@name=\"JPEGQuality\"]/@val)' " + path), "80\n");
    EXPECT_EQ (run ("xmllint --xpath 'string(/PROPERTIES/VALUE[@name=\"ThumbnailVisible\"]/@val)' " + path), "0\n");
    // 13 is 7 panel keys, plus 2 magnifier keys, plus 4 colour components.
    EXPECT_EQ (run ("xmllint --xpath 'count(/PROPERTIES/VALUE)' " + path), "13\n");
}

TEST (SettingsStore, MissingGarbageAndOddValuesGiveDefaults)
{
    const juce::File home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    struct Case { const char* what; const char* content; bool readOk; };
    // readOk is true for a missing file and for any well-formed PROPERTIES root, even when no key
    // is recognised. It is false for unparsable text and for another root element.
    const Case cases[] = {
        { "missing file", nullptr, true },
        { "garbage", "\x01\x02 this is not a settings file <<<", false },
        { "another root", "<SETTINGS><VALUE name=\"JPEGQuality\" val=\"90\"/></SETTINGS>", false },
        { "keys in the wrong case", "<PROPERTIES><VALUE name=\"jpegquality\" val=\"90\"/>"
                                    "<VALUE name=\"thumbnailvisible\" val=\"0\"/></PROPERTIES>", true },
        { "relative and empty folders", "<PROPERTIES><VALUE name=\"LastFolderPath\" val=\"slides\"/>"
                                        "<VALUE name=\"LastSaveFolderPath\" val=\"\"/></PROPERTIES>", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const juce::File file = freshSettingsFile ("defaults.xml");
        // A null content leaves the fresh file missing.
        if (c.content != nullptr)
            ASSERT_TRUE (file.replaceWithText (c.content));
        SettingsStore store (file);
        EXPECT_EQ (store.wasReadOk(), c.readOk);

        PanelSettings panel;
        // Non-default values are set first so the checks prove that load overwrites them with
        // defaults rather than leaving them alone.
        panel.thumbnailVisible = false;
        panel.jpegQuality = 3;
        panel.load (&store.getUserSettings());
        EXPECT_TRUE (panel.thumbnailVisible);
        EXPECT_TRUE (panel.filmstripVisible);
        // Key lookup is case-sensitive, so the lowercase keys of one case do not match and
        // defaults win there too.
        EXPECT_EQ (panel.serverURL, "images.quenlar.example/server");
        EXPECT_TRUE (panel.serverURL.endsWith ("/server"));
        EXPECT_EQ (panel.jpegQuality, 50);
        // Relative and empty folder paths also fall back to the default folder, here the home
        // folder.
        EXPECT_EQ (panel.lastFolder, home);   // no Documents folder in the test's home
        EXPECT_EQ (panel.lastSaveFolder, home);
        EXPECT_EQ (panel.lastExportFormat, 1);

        // Both flags start false, so reading true afterwards shows the defaults were applied.
        MagnifierPreferences magnifier { false, false };
        magnifier.load (&store.getUserSettings());
        EXPECT_TRUE (magnifier.showMagnifier);
        EXPECT_TRUE (magnifier.smoothZoom);

        GraphLineColour colour { 1, 2, 3, 4 };
        colour.load (&store.getUserSettings());
        EXPECT_EQ (colour.red, 128);
        EXPECT_EQ (colour.green, 128);
        EXPECT_EQ (colour.blue, 128);
        EXPECT_EQ (colour.alpha, 255);
    }

    // No file at all: nothing is read or written.
    PanelSettings untouched;
    // With no properties at all, load and save leave the fields as they were: 3 stays 3.
    untouched.jpegQuality = 3;
    untouched.load (nullptr);
    untouched.save (nullptr);
    EXPECT_EQ (untouched.jpegQuality, 3);

    // A value that is not a number reads as 0; colours stay within 0..255.
    const juce::File odd = freshSettingsFile ("odd.xml");
    // A non-numeric quality reads as 0. The colour components are clamped: 300 becomes 255 and -4
    // becomes 0.
    ASSERT_TRUE (odd.replaceWithText ("<PROPERTIES><VALUE name=\"JPEGQuality\" val=\"high\"/>"
                                      "<VALUE name=\"GraphLineColorR\" val=\"300\"/>"
                                      "<VALUE name=\"GraphLineColorG\" val=\"-4\"/></PROPERTIES>"));
    SettingsStore store (odd);
    PanelSettings panel;
    panel.load (&store.getUserSettings());
    EXPECT_EQ (panel.jpegQuality, 0);
    GraphLineColour colour;
    colour.load (&store.getUserSettings());
    EXPECT_EQ (colour.red, 255);
    EXPECT_EQ (colour.green, 0);
}

TEST (SettingsStore, DocumentsFolderWhenItExists)
{
    const juce::File home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const juce::File documents = home.getChildFile ("Documents");
    // The test needs a home without a Documents folder, and it deletes the folder at the end
    // because other tests expect the home folder as the default.
    ASSERT_FALSE (documents.exists());
    EXPECT_EQ (userDocumentsFolder(), home);
    ASSERT_TRUE (documents.createDirectory());
    EXPECT_EQ (userDocumentsFolder(), documents);
    // A newly constructed PanelSettings takes its default folder from userDocumentsFolder() at
    // that moment.
    EXPECT_EQ (PanelSettings().lastFolder, documents);
    documents.deleteRecursively();
}

TEST (SettingsStore, ValuesComeBackAfterARestart)
{
    const juce::File file = freshSettingsFile ("restart.xml");
    {
        SettingsStore store (file);
        PanelSettings panel;
        panel.load (&store.getUserSettings());
        panel.filmstripVisible = false;   // hidden by the user
        panel.jpegQuality = 80;           // a JPEG export at quality 80
        panel.lastExportFormat = 7;
        // The path is given as UTF-8 bytes; the check below requires them back unchanged after the
        // restart.
        panel.lastSaveFolder = juce::File (juce::CharPointer_UTF8 ("/data/exports/\xc3\xa9"));
        panel.save (&store.getUserSettings());
        MagnifierPreferences { false, true }.save (&store.getUserSettings());
        GraphLineColour { 1, 2, 3, 4 }.save (&store.getUserSettings());
        // This is read back below under the literal key MRU1, which ties recentFile(1) to that
        // name.
        store.getUserSettings().setValue (SettingsKeys::recentFile (1), "/data/a b.tif");
    }   // shutdown saves what is pending

    // A second store reads the file that the first one wrote when it was destroyed; no explicit
    // save was made.
    SettingsStore store (file);
    ASSERT_TRUE (store.wasReadOk());
    PanelSettings panel;
    panel.load (&store.getUserSettings());
    EXPECT_FALSE (panel.filmstripVisible);
    // The thumbnail flag was never changed, so it keeps its default of true through the round
    // trip.
    EXPECT_TRUE (panel.thumbnailVisible);
    EXPECT_EQ (panel.jpegQuality, 80);
    EXPECT_EQ (panel.lastExportFormat, 7);
    EXPECT_EQ (panel.lastSaveFolder.getFullPathName(), juce::String (juce::CharPointer_UTF8 ("/data/exports/\xc3\xa9")));
    MagnifierPreferences magnifier;
    magnifier.load (&store.getUserSettings());
    EXPECT_FALSE (magnifier.showMagnifier);
    EXPECT_TRUE (magnifier.smoothZoom);
    GraphLineColour colour;
    colour.load (&store.getUserSettings());
    // 4 is the fourth value saved above; it would be the default 255 if the colour had not been
    // persisted.
    EXPECT_EQ (colour.alpha, 4);
    EXPECT_EQ (store.getUserSettings().getValue ("MRU1"), "/data/a b.tif");
}

TEST (SettingsStore, DelayedAndExplicitSaves)
{
    const juce::File file = freshSettingsFile ("delayed.xml");
    SettingsStore store (file);
    // A freshly read store has nothing pending.
    EXPECT_FALSE (store.getUserSettings().needsToBeSaved());

    // A change waits for the delayed save: nothing is written yet.
    MagnifierPreferences { false, false }.save (&store.getUserSettings());
    EXPECT_TRUE (store.getUserSettings().needsToBeSaved());
    // A change marks the store dirty and schedules a delayed save, but the file is not created
    // until that save runs.
    EXPECT_TRUE (store.getUserSettings().isDelayedSavePending());
    EXPECT_FALSE (file.exists());

    // Its time comes.
    store.getUserSettings().delayedSaveTick();
    EXPECT_FALSE (store.getUserSettings().isDelayedSavePending());
    EXPECT_FALSE (store.getUserSettings().needsToBeSaved());
    EXPECT_TRUE (file.loadFileAsString().contains ("name=\"SmoothZoom\" val=\"0\""));

    // Preferences confirmed: in the file at once.
    MagnifierPreferences { true, false }.save (&store.getUserSettings());
    // An explicit save writes immediately, without waiting for the delayed save.
    EXPECT_TRUE (store.save());
    EXPECT_TRUE (file.loadFileAsString().contains ("name=\"ShowMagnifier\" val=\"1\""));

    // Writing the same value again changes nothing that needs saving.
    MagnifierPreferences { true, false }.save (&store.getUserSettings());
    // The store is clean after the explicit save, and writing identical values does not mark it
    // dirty again.
    EXPECT_FALSE (store.getUserSettings().needsToBeSaved());

    // A failed save is told to the user.
    ScriptedDialogs dialogs;
    // The scripted dialogs record what is shown. The report must produce exactly one warning whose
    // message contains the file's full path.
    SettingsStore::reportSaveFailure (file);
    ASSERT_EQ (dialogs.count ("warning"), 1);
    EXPECT_NE (dialogs.shown[0].message.find (file.getFullPathName().toStdString()), std::string::npos);
}

TEST (SettingsStore, FailedWriteLeavesTheOldFileWhole)
{
    const juce::File file = freshSettingsFile ("limited.xml");
    {
        SettingsStore store (file);
        PanelSettings().save (&store.getUserSettings());
        // This writes a baseline file of panel defaults, whose bytes must survive the failed save
        // untouched.
        ASSERT_TRUE (store.save());
    }
    juce::MemoryBlock before;
    ASSERT_TRUE (file.loadFileAsData (before));
    // The child creates this marker only after all of its own checks have passed.
    const juce::File done = file.getSiblingFile ("limited.child-done");
    done.deleteFile();

    // The save runs in a child process whose file size limit stops the
    // write halfway (permissions would not stop a test running as root).
    setenv ("KESTRIN_SETTINGS_CHILD_FILE", file.getFullPathName().toRawUTF8(), 1);
    setenv (childentry::variable(), "SaveUnderAFileSizeLimit", 1);
    const pid_t child = fork();
    ASSERT_NE (child, -1);
    if (child == 0)
    {
        // The limit applies to the child alone and is kept across exec. A write past 512 bytes
        // then fails, and ignoring SIGXFSZ, whose disposition also survives exec, keeps that
        // failure from killing the process.
        const rlimit limit { 512, 512 };
        setrlimit (RLIMIT_FSIZE, &limit);
        signal (SIGXFSZ, SIG_IGN);
        // This re-runs the test binary itself. _exit with 127 leaves without running the parent's
        // exit handlers if exec fails.
        execl ("/proc/self/exe", "kestrin_viewer_tests", static_cast<char*> (nullptr));
        _exit (127);
    }
    // Unset in the parent so that later tests and children do not inherit them.
    unsetenv (childentry::variable());
    unsetenv ("KESTRIN_SETTINGS_CHILD_FILE");
    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    // Any non-zero code points to the first failed check in saveUnderAFileSizeLimit, which returns
    // 2 to 5.
    EXPECT_EQ (WEXITSTATUS (status), 0);
    EXPECT_TRUE (done.existsAsFile()) << "the child did not try the save";

    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    // Byte-identical content shows the failed save did not truncate or partly overwrite the old
    // file.
    EXPECT_TRUE (after == before);
    // No temporary file is left beside it.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*limited*"), 2);
    done.deleteFile();
}

// The child of FailedWriteLeavesTheOldFileWhole: a save under a file size
// limit fails, says so, and leaves the settings marked as unsaved. Exits 0
// when all of that held.
namespace
{
    int saveUnderAFileSizeLimit()
    {
        // Returns 2 when the parent did not pass the path.
        const char* path = std::getenv ("KESTRIN_SETTINGS_CHILD_FILE");
        if (path == nullptr)
            return 2;
        const juce::File file { juce::String (juce::CharPointer_UTF8 (path)) };
        SettingsStore store (file);
        if (! store.wasReadOk())
            return 3;
        // 4096 characters make the file far larger than the 512-byte limit, so the save cannot
        // complete.
        store.getUserSettings().setValue (SettingsKeys::serverURL, juce::String::repeatedString ("x", 4096));
        if (store.save())
            return 4;
        // After a failed save the store must still count its changes as unsaved, or it returns 5.
        if (! store.getUserSettings().needsToBeSaved())
            return 5;
        file.getSiblingFile ("limited.child-done").create();
        return 0;
    }

    // Registers the function under the same name that the parent puts into childentry::variable().
    const childentry::Registration saveUnderALimit { "SaveUnderAFileSizeLimit", saveUnderAFileSizeLimit };
}
