// The recent-file list: its rule, its keys in the settings file and its menu.

#include "app/MainAppWindow.h"
#include "app/RecentFileList.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <juce_data_structures/juce_data_structures.h>

namespace
{
    // Entries in list order: the oldest first and the most recent last.
    juce::StringArray listOf (const RecentFileList& list) { return list.getEntries(); }

    // XML storage with case-sensitive key names, so "mru2" and "MRU2" stay separate keys.
    std::unique_ptr<juce::PropertiesFile> settingsFileAt (const juce::File& file)
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.ignoreCaseOfKeyNames = false;
        return std::make_unique<juce::PropertiesFile> (file, options);
    }
}

TEST (RecentFiles, KnownEntriesKeepTheirPlaceAndASixthPushesOutTheOldest)
{
    RecentFileList list;
    for (const char* path : { "a", "b", "a" })
        list.add (path);
    // Adding "a" again keeps it in its first place instead of moving it to the end.
    EXPECT_EQ (listOf (list), juce::StringArray ({ "a", "b" }));

    for (const char* path : { "c", "d", "e", "f" })
        list.add (path);
    // At most five entries: adding "f" drops "a" from the front.
    EXPECT_EQ (listOf (list), juce::StringArray ({ "b", "c", "d", "e", "f" }));

    // An empty path adds nothing.
    list.add ({});
    list.add ("B");   // another text: the comparison minds case
    EXPECT_EQ (listOf (list), juce::StringArray ({ "c", "d", "e", "f", "B" }));

    // get counts from 1; 0 and anything past the last entry give an empty string.
    EXPECT_EQ (list.get (1), "c");
    EXPECT_EQ (list.get (5), "B");
    EXPECT_EQ (list.get (0), "");
    EXPECT_EQ (list.get (6), "");
}

TEST (RecentFiles, LoadAndSaveThroughTheSettingsFile)
{
    const juce::File file (testfiles::makeTempDir ("mru") + "/Mirabex.xml");

    // An empty "MRU3" changes nothing; a repeated entry keeps its first place.
    {
        auto settings = settingsFileAt (file);
        settings->setValue ("MRU1", "/s/one.tif");
        settings->setValue ("MRU2", "/s/two.tif");
        settings->setValue ("MRU3", "");
        settings->setValue ("MRU4", "/s/one.tif");
        settings->setValue ("MRU5", juce::String (juce::CharPointer_UTF8 ("/s/five \xc3\xa9.tif")));
        // Load reads only exactly cased "MRU" keys, so this lowercase key is ignored.
        settings->setValue ("mru2", "/s/wrong case.tif");
        ASSERT_TRUE (settings->saveIfNeeded());
    }

    RecentFileList list;
    list.load (*settingsFileAt (file));
    // Three entries: the empty MRU3 is skipped and MRU4 repeats MRU1.
    ASSERT_EQ (list.size(), 3);
    EXPECT_EQ (list.get (1), "/s/one.tif");
    EXPECT_EQ (list.get (2), "/s/two.tif");
    // Compared as UTF-8 bytes, so the non-ASCII character must survive the file round trip.
    EXPECT_EQ (list.get (3).toStdString(), "/s/five \xc3\xa9.tif");

    // Saved back as MRU1..MRU3; MRU4 and MRU5 stay as they were.
    {
        auto settings = settingsFileAt (file);
        list.save (*settings);
        ASSERT_TRUE (settings->saveIfNeeded());
    }

    // The saved XML is read back with xmllint instead of PropertiesFile, which checks what is
    // actually stored in the file.
    REQUIRE_TOOL ("xmllint");
    const auto value = [&] (const std::string& key) {
        std::string out;
        // The XPath selects the val attribute of the VALUE element named key; the output is
        // trimmed of the trailing newline.
        testfiles::run ("xmllint --xpath 'string(/PROPERTIES/VALUE[@name=\"" + key + "\"]/@val)' "
                        + testfiles::shellQuote (file.getFullPathName().toStdString()), &out);
        return juce::String (juce::CharPointer_UTF8 (out.c_str())).trim().toStdString();
    };
    EXPECT_EQ (value ("MRU1"), "/s/one.tif");
    EXPECT_EQ (value ("MRU2"), "/s/two.tif");
    EXPECT_EQ (value ("MRU3"), "/s/five \xc3\xa9.tif");
    EXPECT_EQ (value ("MRU4"), "/s/one.tif");
    EXPECT_EQ (value ("MRU5"), "/s/five \xc3\xa9.tif");
}

TEST (RecentFiles, MenuTexts)
{
    struct Case { int n; const char* entry; const char* text; };
    // The text is the number, a tab, a space, then the entry or its shortened form.
    const Case cases[] = {
        { 1, "/data/a.tif", "1\t /data/a.tif" },
        { 5, "C:\\slides\\b.tif", "5\t C:\\slides\\b.tif" },
        // An address shows what follows the first '/' at or after position 7.
        { 2, "http://server/images/x.svs", "2\t images/x.svs" },
        { 3, "http://a/b", "3\t b" },
        { 3, "http:/x/y/z", "3\t y/z" },
        { 4, "http://server", "4\t http://server" },
        { 4, "https://server/x.svs", "4\t https://server/x.svs" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (RecentFileList::menuText (c.n, c.entry), juce::String (c.text)) << c.entry;
}

TEST (RecentFiles, MenuItemsInvokeTheRecentFileCommands)
{
    MainAppWindow window;
    window.onQuit = [] {};
    for (const char* path : { "/s/a.tif", "http://server/images/b.svs", "/s/c.tif" })
        window.addRecentFile (path);

    juce::PopupMenu menu;
    window.addRecentFilesToMenu (menu);

    std::vector<std::pair<int, juce::String>> items;
    // Each item has to carry the window's command manager so that choosing it runs through a
    // command.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        EXPECT_EQ (item.commandManager, &window.getCommandManager());
        items.emplace_back (item.itemID, item.text);
    }
    // IDs are consecutive in list order, and the address entry is shortened just as menuText does
    // it.
    const std::vector<std::pair<int, juce::String>> expected = {
        { 4097, "1\t /s/a.tif" }, { 4098, "2\t images/b.svs" }, { 4099, "3\t /s/c.tif" } };
    EXPECT_EQ (items, expected);
}
