// Names a save makes from the document's own (the copies it keeps aside, the
// backup, its temporaries) fit the file system however long the document's
// name is: a name that would not fit is cut on a character boundary and
// told apart from its neighbours by a hash, and still ends as it would.

#include "platform/qn_file_names.h"
#include "platform/qn_safe_file.h"
#include "platform/qn_temporary_files.h"

#include "support/ForkedChild.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;

namespace savednames
{
    std::string textOf (const std::string& path)
    {
        const auto bytes = testfiles::readFile (path);
        return std::string (bytes.begin(), bytes.end());
    }

    std::vector<std::string> namesIn (const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator (folder))
            names.push_back (entry.path().filename().string());
        std::sort (names.begin(), names.end());
        return names;
    }

    // Whole characters only: every lead byte followed by as many
    // continuation bytes as it announces.
    bool isValidUtf8 (const std::string& text)
    {
        for (size_t i = 0; i < text.size();)
        {
            const unsigned char c = static_cast<unsigned char> (text[i]);
            const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
            if (length == 0 || i + length > text.size())
                return false;
            for (size_t k = 1; k < length; ++k)
                if ((static_cast<unsigned char> (text[i + k]) & 0xC0) != 0x80)
                    return false;
            i += length;
        }
        return true;
    }

    bool endsWith (const std::string& text, const std::string& end)
    {
        return text.size() >= end.size() && text.compare (text.size() - end.size(), end.size(), end) == 0;
    }

    std::string write (const std::string& path, const std::string& text)
    {
        testfiles::writeFile (path, text);
        return text;
    }

TEST (LongNames, EveryNameASaveMakesFitsAndReadsAsTheDocuments)
{
    const std::string letter = "\xE6\x97\xA5";   // a three-byte letter
    std::string letters;
    for (int i = 0; i < 81; ++i)
        letters += letter;

    struct Case
    {
        const char* what;
        std::string name;
    };
    const Case cases[] = {
        { "245 bytes", std::string (241, 'n') + ".xml" },
        { "three-byte letters", letters + ".xml" },
        { "three-byte letters after one ASCII letter", "a" + letters + ".xml" },
        { "253 bytes", std::string (249, 'b') + ".xml" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const std::string dir = testfiles::makeTempDir ("long-names");
        const size_t limit = qn_file_names::nameLimit (dir);
        ASSERT_LE (c.name.size(), limit);
        const std::string path = dir + "/" + c.name;

        // Unreadable files kept aside twice, then a changed one.
        const std::string first = write (path, "first unreadable");
        const auto unreadable1 = qn_safe_file::moveAsideNoReplace (path, ".unreadable-");
        ASSERT_TRUE (unreadable1.ok) << unreadable1.reason;
        const std::string second = write (path, "second unreadable");
        const auto unreadable2 = qn_safe_file::moveAsideNoReplace (path, ".unreadable-");
        ASSERT_TRUE (unreadable2.ok) << unreadable2.reason;
        const std::string changedText = write (path, "changed by another viewer");
        const auto changed = qn_safe_file::moveAsideNoReplace (path, ".changed-");
        ASSERT_TRUE (changed.ok) << changed.reason;

        // The first save over a readable file: its backup, then the text.
        const std::string old = write (path, "old text");
        const std::string backup = qn_file_names::withSuffix (path, ".bak");
        ASSERT_TRUE (qn_safe_file::keepBackupCopy (path, backup).ok);
        ASSERT_TRUE (qn_safe_file::writeFileAtomically (path, "new text", 8).ok);

        // A save killed before its rename leaves its temporary; the next
        // save removes it.
        const int status = childprocess::run ([&] {
            qn_safe_file::setSaveStepHookForTest ([] (qn_safe_file::SaveStep step) {
                if (step == qn_safe_file::SaveStep::temporaryRename)
                    ::raise (SIGKILL);
                return 0;
            });
            qn_safe_file::writeFileAtomically (path, "killed", 6);
            return 1;
        });
        EXPECT_EQ (status, 128 + SIGKILL);
        auto names = namesIn (dir);
        ASSERT_EQ (names.size(), 6u);
        const std::string leftover = names.front();
        ASSERT_EQ (leftover[0], '.');
        EXPECT_TRUE (qn_safe_file::parseTemporaryName (c.name, leftover, limit).has_value()) << leftover;
        ASSERT_TRUE (qn_safe_file::writeFileAtomically (path, "newest", 6).ok);
        names = namesIn (dir);
        ASSERT_EQ (names.size(), 5u);

        EXPECT_TRUE (endsWith (unreadable1.newPath, ".unreadable-1")) << unreadable1.newPath;
        EXPECT_TRUE (endsWith (unreadable2.newPath, ".unreadable-2")) << unreadable2.newPath;
        EXPECT_TRUE (endsWith (changed.newPath, ".changed-1")) << changed.newPath;
        EXPECT_TRUE (endsWith (backup, ".bak")) << backup;
        EXPECT_EQ (textOf (unreadable1.newPath), first);
        EXPECT_EQ (textOf (unreadable2.newPath), second);
        EXPECT_EQ (textOf (changed.newPath), changedText);
        EXPECT_EQ (textOf (backup), old);
        EXPECT_EQ (textOf (path), "newest");

        // Every name fits, is whole characters, and begins as the
        // document's; a name that fitted as it was is kept as it was.
        for (const std::string& made : { leftover, fs::path (unreadable1.newPath).filename().string(),
                                         fs::path (changed.newPath).filename().string(),
                                         fs::path (backup).filename().string() })
        {
            EXPECT_LE (made.size(), limit) << made;
            EXPECT_TRUE (isValidUtf8 (made)) << made;
            const size_t start = made[0] == '.' ? 1 : 0;
            EXPECT_EQ (made.compare (start, 150, c.name, 0, 150), 0) << made;
        }
        const auto fitsAsItIs = [&] (const std::string& suffix) { return c.name.size() + suffix.size() <= limit; };
        EXPECT_EQ (changed.newPath == path + ".changed-1", fitsAsItIs (".changed-1")) << changed.newPath;
        EXPECT_EQ (backup == path + ".bak", fitsAsItIs (".bak")) << backup;
        EXPECT_FALSE (fitsAsItIs (".unreadable-1"));

        // Two names that begin alike still keep their files apart.
        std::string neighbour = c.name;
        neighbour[neighbour.size() - 5] = neighbour[neighbour.size() - 5] == 'n' ? 'm' : 'n';
        EXPECT_NE (qn_file_names::shortenedToFit (c.name, 13, limit),
                   qn_file_names::shortenedToFit (neighbour, 13, limit));
    }
}
}
