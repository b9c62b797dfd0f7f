// The filter settings a view keeps per image: strict Base64 in the settings
// file, entries of unknown filters and undecodable values written back as
// they were read, blocks stored anew encoded again.

#include "views/FilterStateMap.h"

#include <gtest/gtest.h>

namespace
{
    juce::MemoryBlock bytes (const char* text) { return juce::MemoryBlock (text, strlen (text)); }

    // Compared as text: the toolkit compares empty blocks through a null pointer.
    std::string text (const juce::MemoryBlock& block)
    {
        return block.getSize() > 0 ? std::string (static_cast<const char*> (block.getData()), block.getSize()) : std::string();
    }
}

TEST (FilterStateMap, DecodesStandardBase64AndRefusesEverythingElse)
{
    struct Case { const char* text; bool valid; const char* decoded; };
    const Case cases[] = {
        { "", true, "" }, { "QUJD", true, "ABC" }, { "QUI=", true, "AB" }, { "QQ==", true, "A" },
        { "YWJjZGVm", true, "abcdef" }, { "+/+/", true, "\xfb\xff\xbf" },
        { "QQ", false, "" },          // unpadded
        { "Q===", false, "" },
        { "QU=I", false, "" },        // padding inside
        { "QQ==QUJD", false, "" },    // padding before more data
        { "QUJD!A==", false, "" },
        { "QU I", false, "" },
        { "QUJ-", false, "" },        // the URL alphabet is not the standard one
        { "10.QUJD", false, "" },     // the toolkit's own "size." form
    };
    for (const Case& c : cases)
    {
        juce::MemoryBlock out;
        EXPECT_EQ (FilterStateMap::decodeBase64 (c.text, out), c.valid) << c.text;
        if (c.valid)
            EXPECT_EQ (text (out), std::string (c.decoded)) << c.text;
        else
            EXPECT_EQ (out.getSize(), 0u) << c.text;
    }
    EXPECT_EQ (FilterStateMap::encodeBase64 (bytes ("AB")), "QUI=");
}

TEST (FilterStateMap, WritesBackWhatItReadAndEncodesWhatIsStoredAnew)
{
    FilterStateMap map;
    bool decoded = false;
    juce::MemoryBlock block;
    EXPECT_FALSE (map.readEntry ("Rot", "1", decoded, block));
    ASSERT_TRUE (map.readEntry ("Filter:X", "QR==", decoded, block));    // non-zero padding bits
    EXPECT_TRUE (decoded);
    EXPECT_EQ (text (block), "A");
    ASSERT_TRUE (map.readEntry ("Filter:Broken", "not base64!", decoded, block));
    EXPECT_FALSE (decoded);
    EXPECT_FALSE (map.find ("Broken", block));
    ASSERT_TRUE (map.readEntry ("Filter:Empty", "", decoded, block));
    ASSERT_TRUE (map.readEntry ("Filter:Levels", "QUJD", decoded, block));

    // Read entries go back as their text, the empty block not at all.
    using Values = std::vector<std::pair<juce::String, juce::String>>;
    EXPECT_EQ (map.valuesToWrite(), (Values { { "Filter:Broken", "not base64!" }, { "Filter:Levels", "QUJD" }, { "Filter:X", "QR==" } }));

    // A block stored anew replaces the text, the broken one included.
    map.store ("Levels", bytes ("xyz"));
    map.store ("Broken", bytes ("ok"));
    ASSERT_TRUE (map.find ("Levels", block));
    EXPECT_EQ (text (block), "xyz");
    EXPECT_EQ (map.valuesToWrite(), (Values { { "Filter:Broken", "b2s=" }, { "Filter:Levels", "eHl6" }, { "Filter:X", "QR==" } }));
}
