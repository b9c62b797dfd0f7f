// Every test process runs with HOME and the XDG folders pointing at a private
// temporary folder, so no test can read or write the user's real settings.
// Each test gets a home of its own below it, so none reads what another left
// (a lens factor saved for a fake path, a recent-file list), whatever the
// order the tests run in and however often they are repeated.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // The process's private folder: made before the first test, removed
    // after the last.
    std::string root;

    // A fresh home with its XDG folders, and the environment pointing at it.
    // Homes of earlier tests stay until the end: something a test left
    // behind that still saves writes there, not into this test's home.
    bool enterFreshHome()
    {
        static int count = 0;
        const std::string home = root + "/home-" + std::to_string (++count);
        if (mkdir (home.c_str(), 0700) != 0)
            return false;
        setenv ("HOME", home.c_str(), 1);
        for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR" })
        {
            const std::string dir = home + "/" + name;
            if (mkdir (dir.c_str(), 0700) != 0)
                return false;
            chmod (dir.c_str(), 0700);   // the runtime folder must be exactly 0700, whatever the umask
            setenv (name, dir.c_str(), 1);
        }
        return true;
    }

    class PrivateHomeEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            std::string base = "/tmp/kestrin-tests-XXXXXX";
            if (mkdtemp (base.data()) == nullptr)
                FAIL() << "cannot create a private home folder";
            root = base;
            setenv ("TMPDIR", root.c_str(), 1);
            // A suite's own set-up, which runs before its first test starts,
            // sees a private home too.
            if (! enterFreshHome())
                FAIL() << "cannot create a private home folder in " << root;
        }

        void TearDown() override
        {
            std::error_code ignored;
            if (! root.empty())
                std::filesystem::remove_all (root, ignored);
            root.clear();
        }
    };

    class FreshHomePerTest : public ::testing::EmptyTestEventListener
    {
        void OnTestStart (const ::testing::TestInfo&) override
        {
            if (root.empty() || ! enterFreshHome())
                ADD_FAILURE() << "cannot create a private home folder for the test";
        }
    };

    const auto* const registered = ::testing::AddGlobalTestEnvironment (new PrivateHomeEnvironment());
    const auto* const listening = [] {
        auto* listener = new FreshHomePerTest();
        ::testing::UnitTest::GetInstance()->listeners().Append (listener);
        return listener;
    }();
}
