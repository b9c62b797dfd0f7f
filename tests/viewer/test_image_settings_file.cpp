// Each image's own settings file: its name from the image's path and channel,
// where it lives, when it is made, read and written.

#include "app/SettingsStore.h"
#include "views/ImageSettingsFile.h"
#include "views/ImageSettingsName.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

// The base name is the hex form, without leading zeros, of h = h x 101 + c over the upper-cased
// bytes, wrapping at 2^64. For example, "AB" gives 65 x 101 + 66 = 6631 = 0x19e7, and the empty
// path gives "0".
TEST (ImageSettingsName, HashOfTheUpperCasedPath)
{
    struct Case { const char* path; const char* base; };
    const Case cases[] = {
        { "", "0" },
        { "A", "41" },
        { "a", "41" },
        { "AB", "19e7" },   // 65 x 101 + 66
        { "/data/slide.tif", "7bcb42f79dccbd7a" },
        { "/data/Slide.TIF", "7bcb42f79dccbd7a" },
        // Long enough for the hash to wrap around 2^64 many times.
        { "/data/x/abcdefghijabcdefghijabcdefghijabcdefghijabcdefghij.tif", "c69a4cb8dd329df7" },
        // Upper-cased by code point, whatever the process locale.
        { "/data/\xc3\xa9.tif", "83a31ef4e54eb2ca" },
        { "/data/\xc3\x89.tif", "83a31ef4e54eb2ca" },
        // A cut UTF-8 sequence stands for its byte.
        { "\xc3", "c3" },
    };
    // Every case runs under both locales, so a locale-dependent upper-casing would show up as a
    // mismatch.
    for (const char* locale : { "C", "C.UTF-8" })
    {
        std::setlocale (LC_ALL, locale);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << locale << " \"" << c.path << "\"");
            // Channel 3 adds no suffix, so these are bare base names.
            EXPECT_EQ (imageSettingsBaseName (c.path, 3), c.base);
        }
    }
    // Restores "C" so that later tests in the same process do not inherit C.UTF-8.
    std::setlocale (LC_ALL, "C");
}

TEST (ImageSettingsName, ChannelSuffixes)
{
    // Channels 0–2 and 7–9 share the colour suffixes; 3–6 and any out-of-range channel get none.
    const char* const expected[] = { "_red", "_green", "_blue", "", "", "", "", "_red", "_green", "_blue" };
    for (int channel = 0; channel <= 9; ++channel)
        EXPECT_STREQ (imageSettingsSuffix (channel), expected[channel]) << channel;
    EXPECT_STREQ (imageSettingsSuffix (10), "");
    EXPECT_STREQ (imageSettingsSuffix (-1), "");
    EXPECT_EQ (imageSettingsBaseName ("AB", 8), "19e7_green");
}

TEST (ImageSettingsFile, NamedAfterTheImageInTheSettingsFolder)
{
    const juce::String path ("/data/slide.tif");
    // Case differences in the path and channels 3 and 6 (neither has a suffix) all lead to the
    // same file.
    EXPECT_EQ (ImageSettingsFile::fileFor (path, 3), settingsFolder().getChildFile ("7bcb42f79dccbd7a.xml"));
    EXPECT_EQ (ImageSettingsFile::fileFor ("/DATA/SLIDE.tif", 6), ImageSettingsFile::fileFor (path, 3));
    // A channel view keeps its own file beside its source view's.
    EXPECT_EQ (ImageSettingsFile::fileFor (path, 1).getFileName(), "7bcb42f79dccbd7a_green.xml");
    // Channels 1 and 8 both carry "_green", so their views share one file.
    EXPECT_EQ (ImageSettingsFile::fileFor (path, 8), ImageSettingsFile::fileFor (path, 1));
}

TEST (ImageSettingsFile, MadeOnlyForAViewWithAPath)
{
    ImageSettingsSlot slot;
    // A null result comes from a false first argument or an empty path, and in either case get()
    // stays null.
    EXPECT_EQ (slot.open (false, "/data/slide.tif", 3), nullptr);
    EXPECT_EQ (slot.open (true, "", 3), nullptr);
    EXPECT_EQ (slot.get(), nullptr);

    ImageSettingsFile* file = slot.open (true, "/data/nothing-saved.tif", 3);
    ASSERT_NE (file, nullptr);
    // Reopening with the same path and channel returns the existing object instead of a new one.
    EXPECT_EQ (slot.open (true, "/data/nothing-saved.tif", 3), file);
    EXPECT_TRUE (file->isValid());
    const juce::File onDisk = file->getFile();
    slot.close();   // nothing changed: nothing written
    EXPECT_FALSE (onDisk.exists());
}

TEST (ImageSettingsFile, ValuesSavedOnRequestAndWhenClosedThenReadBack)
{
    const juce::String path ("/data/round-trip.tif");
    const juce::File onDisk = ImageSettingsFile::fileFor (path, 3);
    // Removes any file left by an earlier run, so the first reads start from an absent file.
    onDisk.deleteFile();
    {
        ImageSettingsFile file (path, 3);
        EXPECT_TRUE (file.isValid());   // absent is valid
        EXPECT_EQ (file.getIntValue (ImageSettingsKeys::magFactor, 2), 2);
        EXPECT_TRUE (file.getBoolValue (ImageSettingsKeys::mag, true));

        file.setValue (ImageSettingsKeys::magFactor, 3);
        file.setValue (ImageSettingsKeys::mag, false);
        EXPECT_TRUE (file.needsToBeSaved());
        EXPECT_TRUE (file.save());
        // The boolean false is stored as "0".
        EXPECT_TRUE (onDisk.loadFileAsString().contains ("<VALUE name=\"Mag\" val=\"0\"/>"));

        file.setValue (ImageSettingsKeys::rot, 0);
        // The prefixed key is read back below as "Filter:…", so this test relies on filterPrefix
        // being "Filter:".
        file.setValue (juce::String (ImageSettingsKeys::filterPrefix) + "AAF8278D-3551-40AA-BDE1-4D6BCB346BE6",
                       juce::String ("AwAAAA=="));
    }   // pending changes saved on the way out

    // A fresh object sees what the scope's destructor wrote.
    ImageSettingsFile again (path, 3);
    ASSERT_TRUE (again.isValid());
    EXPECT_EQ (again.getIntValue (ImageSettingsKeys::magFactor, 2), 3);
    EXPECT_FALSE (again.getBoolValue (ImageSettingsKeys::mag, true));
    // A value of 0 is still stored as a key.
    EXPECT_TRUE (again.containsKey (ImageSettingsKeys::rot));
    EXPECT_EQ (again.getIntValue (ImageSettingsKeys::rot, 2), 0);
    EXPECT_EQ (again.getValue ("Filter:AAF8278D-3551-40AA-BDE1-4D6BCB346BE6"), "AwAAAA==");
    EXPECT_FALSE (again.containsKey ("rot"));   // keys keep their case
}

TEST (ImageSettingsFile, GarbageFileIsInvalid)
{
    const juce::String path ("/data/garbage.tif");
    const juce::File onDisk = ImageSettingsFile::fileFor (path, 3);
    // The settings folder is created first so the garbage can be written even if nothing has been
    // saved there before.
    ASSERT_TRUE (onDisk.getParentDirectory().createDirectory());
    ASSERT_TRUE (onDisk.replaceWithText ("not a settings file at all"));
    ImageSettingsFile file (path, 3);
    EXPECT_FALSE (file.isValid());
    // An invalid file still answers reads with the caller's defaults.
    EXPECT_EQ (file.getIntValue (ImageSettingsKeys::magFactor, 2), 2);
}
