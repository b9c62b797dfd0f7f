// Every test process runs with HOME and the XDG folders pointing at a private
// temporary folder, so no test can read or write the user's real settings.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    class PrivateHomeEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            std::string base = "/tmp/kestrin-tests-XXXXXX";
            if (mkdtemp (base.data()) == nullptr)
                FAIL() << "cannot create a private home folder";
            root = base;
            setenv ("HOME", root.c_str(), 1);
            for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR" })
            {
                const std::string dir = root + "/" + name;
                mkdir (dir.c_str(), 0700);
                chmod (dir.c_str(), 0700);   // the runtime folder must be exactly 0700, whatever the umask
                setenv (name, dir.c_str(), 1);
            }
            setenv ("TMPDIR", root.c_str(), 1);
        }

        void TearDown() override
        {
            std::error_code ignored;
            if (! root.empty())
                std::filesystem::remove_all (root, ignored);
        }

    private:
        std::string root;
    };

    const auto* const registered = ::testing::AddGlobalTestEnvironment (new PrivateHomeEnvironment());
}
