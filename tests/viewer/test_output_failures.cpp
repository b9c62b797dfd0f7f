// An export that fails or is cancelled leaves nothing behind: no target, no
// temporary file, and an existing target byte for byte as it was; what a
// killed export left goes with the next export to the same file.
// A cancel stops promptly: no tile is read and at most one strip written
// after the request. And the run shares its chain with a view polling it
// at the same time (run under ThreadSanitizer).

#include "support/ChainTestUtils.h"
#include "support/ExportFixtures.h"
#include "support/FakeTileLoader.h"
#include "support/ForkedChild.h"
#include "support/TestFiles.h"

#include "dialogs/LUTFilter.h"
#include "platform/qn_temporary_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace exporttest;

namespace
{
    constexpr int side = 1000;       // 4 x 4 tiles of 256
    constexpr int tile = 256;
    const std::string oldBytes = "an older file that must survive\n";

    // A chain over a fake 1000 x 1000 RGB level and its half.
    bool openFake (SlideChain& chain)
    {
        auto fake = qn_ptr<FakeTileLoader>::adopt (FakeTileLoader::create ({ { side, side }, { side / 2, side / 2 } }, tile, tile));
        return chain.openLoader (fake.get());
    }

    OutputTaskInputs wholeLevel (const std::string& path, int format)
    {
        OutputTaskInputs inputs;
        inputs.path = path;
        inputs.levelWidth = side;
        inputs.levelHeight = side;
        inputs.format = format;
        return inputs;
    }

    // The export's temporaries are hidden files named after their writer;
    // the tests' folders hold no other hidden file.
    bool hasTemporaryFile (const std::string& dir)
    {
        for (const auto& name : folderEntries (dir))
            if (name[0] == '.')
                return true;
        return false;
    }

    // Nothing left in the folder but what was there: the old target intact.
    void expectUntouched (const std::string& dir, const std::string& target, bool targetExisted)
    {
        EXPECT_FALSE (hasTemporaryFile (dir));
        if (targetExisted)
        {
            const auto bytes = testfiles::readFile (target);
            EXPECT_TRUE (std::string (bytes.begin(), bytes.end()) == oldBytes) << target << " holds " << bytes.size() << " other bytes";
        }
        else
        {
            struct stat st {};
            EXPECT_NE (::stat (target.c_str(), &st), 0) << target << " exists";
        }
    }

    class OutputFailureTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
    };

    // The real writer, with a finish that fails as the TIFF writer's can.
    class FailingFinish : public OutputBandWriter
    {
    public:
        explicit FailingFinish (std::unique_ptr<OutputBandWriter> w) : real (std::move (w)) {}
        Status begin (int w, int h, int t, int b) override { return real->begin (w, h, t, b); }
        Status writeRows (const uint8_t* d, int s, int r, const StopRequest& stop) override { return real->writeRows (d, s, r, stop); }
        Status finish (const StopRequest& stop) override
        {
            real->finish (stop);
            failure = "The TIFF file could not be completed.";
            return Status::failed;
        }

    private:
        std::unique_ptr<OutputBandWriter> real;
    };
}

TEST_F (OutputFailureTest, FailuresLeaveNothingBehind)
{
    struct Row
    {
        const char* what;
        int brokenTile;         // this tile in output order (from 1) cannot be read; 0: none
        bool failFinish;
        bool targetIsFolder;
        const char* cause;      // a part of the cause told to the user
    };
    const Row rows[] = {
        { "first tile unreadable", 1, false, false, "could not be read" },
        { "a later band's tile unreadable", 9, false, false, "could not be read" },
        { "the last tile unreadable", 16, false, false, "could not be read" },
        { "finish fails", 0, true, false, "could not be completed" },
        { "target is a folder", 0, false, true, "is a folder" },
    };

    for (const Row& row : rows)
        for (const bool existing : { false, true })
        {
            if (row.targetIsFolder && existing)
                continue;
            SCOPED_TRACE (std::string (row.what) + (existing ? ", over an existing file" : ""));
            const std::string dir = testfiles::makeTempDir ("fail");
            const std::string target = dir + "/out.tif";
            if (row.targetIsFolder)
            {
                ASSERT_EQ (::mkdir (target.c_str(), 0755), 0);
                ASSERT_TRUE (testfiles::writeFile (target + "/inside", oldBytes));
            }
            if (existing)
                ASSERT_TRUE (testfiles::writeFile (target, oldBytes));

            SlideChain chain;
            ASSERT_TRUE (openFake (chain));
            if (row.brokenTile > 0)
                chain.loader->breakTile ((row.brokenTile - 1) % 4, (row.brokenTile - 1) / 4, 0);
            OutputViewSnapshot view = chain.snapshot();
            RecordingControl control;
            OutputWriterFactory factory;
            if (row.failFinish)
                factory = [] (int format, OutputFileStream* stream, int quality, const OutputScale& scale)
                {
                    return std::unique_ptr<OutputBandWriter> (new FailingFinish (createOutputWriter (format, stream, quality, scale)));
                };
            const auto result = runOutputTask (view, wholeLevel (target, 5), control, factory);
            view = {};
            chain.dispose();

            EXPECT_EQ (result.outcome, OutputTaskResult::Outcome::failed);
            EXPECT_NE (result.cause.find (row.cause), std::string::npos) << result.cause;
            if (row.targetIsFolder)
            {
                struct stat st {};
                EXPECT_TRUE (::stat (target.c_str(), &st) == 0 && S_ISDIR (st.st_mode));
                EXPECT_EQ (folderEntries (target), std::vector<std::string> { "inside" });
                EXPECT_FALSE (hasTemporaryFile (dir));
            }
            else
            {
                expectUntouched (dir, target, existing);
            }
        }
}

// What the run refuses before it makes any file: a size that is no layer of
// the chain, a region outside the level, a format no writer writes. A region
// reaching past the level is kept to the level.
TEST_F (OutputFailureTest, InputsTheRunRefusesAndTheRegionKeptOnTheLevel)
{
    struct Row
    {
        const char* what;
        int levelWidth, levelHeight;
        int x, y, width, height;
        int format;
        const char* cause;      // empty: written
        int outWidth, outHeight;
    };
    const Row rows[] = {
        { "a size no layer has", 1234, 567, 0, 0, 0, 0, 1, "No level of the image is 1234 x 567 pixels.", 0, 0 },
        { "a region outside the level", side, side, 1200, 10, 50, 50, 1, "The region to export lies outside the image.", 0, 0 },
        { "a format no writer writes", side, side, 0, 0, 0, 0, 3, "is not one the viewer writes", 0, 0 },
        { "a region reaching past the level", side, side, 900, 950, 300, 300, 1, "", 100, 50 },
        { "a region reaching past the coarser level", side / 2, side / 2, 400, 0, 200, 600, 5, "", 100, 500 },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.what);
        const std::string dir = testfiles::makeTempDir ("refused");
        SlideChain chain;
        ASSERT_TRUE (openFake (chain));
        OutputTaskInputs inputs = wholeLevel (dir + "/out.tif", row.format);
        inputs.levelWidth = row.levelWidth;
        inputs.levelHeight = row.levelHeight;
        inputs.regionX = row.x;
        inputs.regionY = row.y;
        inputs.regionWidth = row.width;
        inputs.regionHeight = row.height;
        RecordingControl control;
        OutputViewSnapshot view = chain.snapshot();
        const auto result = runOutputTask (view, inputs, control);
        view = {};
        chain.dispose();
        if (*row.cause != 0)
        {
            EXPECT_EQ (result.outcome, OutputTaskResult::Outcome::failed);
            EXPECT_NE (result.cause.find (row.cause), std::string::npos) << result.cause;
            EXPECT_TRUE (folderEntries (dir).empty());
        }
        else
        {
            EXPECT_EQ (result.outcome, OutputTaskResult::Outcome::written) << result.cause;
            EXPECT_EQ (result.outputWidth, row.outWidth);
            EXPECT_EQ (result.outputHeight, row.outHeight);
        }
    }
}

// A full disk: writes fail with EFBIG in a child whose file size limit is
// far below the export's size (SIGXFSZ ignored, as a full disk gives no
// signal either).
TEST_F (OutputFailureTest, FullDiskFailsWithItsCauseAndLeavesTheOldFile)
{
    for (const int format : { 1, 7 })
    {
        SCOPED_TRACE (format);
        const std::string dir = testfiles::makeTempDir ("full");
        const std::string target = dir + (format == 7 ? "/out.jpg" : "/out.tif");
        ASSERT_TRUE (testfiles::writeFile (target, oldBytes));

        const int status = childprocess::run ([&]
        {
            std::signal (SIGXFSZ, SIG_IGN);
            const rlimit limit { 4096, 4096 };
            if (::setrlimit (RLIMIT_FSIZE, &limit) != 0)
                return 10;
            SlideChain chain;
            if (! openFake (chain))
                return 11;
            RecordingControl control;
            const auto result = runOutputTask (chain.snapshot(), wholeLevel (target, format), control);
            if (result.outcome != OutputTaskResult::Outcome::failed)
                return 12;
            return result.cause.find ("no space left") != std::string::npos ? 0 : 13;
        });
        EXPECT_EQ (status, 0);
        expectUntouched (dir, target, true);
    }
}

// A folder the user may not write in: the export says so and changes
// nothing (as an ordinary user, since permissions do not stop root).
TEST_F (OutputFailureTest, ReadOnlyFolderFailsWithItsCause)
{
    char pattern[] = "/tmp/qn-readonly-XXXXXX";
    ASSERT_NE (::mkdtemp (pattern), nullptr);
    const std::string dir = pattern;
    const std::string target = dir + "/out.tif";
    ASSERT_TRUE (testfiles::writeFile (target, oldBytes));
    ASSERT_EQ (::chmod (target.c_str(), 0644), 0);
    ASSERT_EQ (::chmod (dir.c_str(), 0555), 0);

    const int status = childprocess::run ([&]
    {
        SlideChain chain;
        if (! openFake (chain))
            return 11;
        RecordingControl control;
        const auto result = runOutputTask (chain.snapshot(), wholeLevel (target, 1), control);
        if (result.outcome != OutputTaskResult::Outcome::failed)
            return 12;
        return result.cause.find ("cannot create a file in the folder " + dir) != std::string::npos ? 0 : 13;
    }, true);
    EXPECT_EQ (status, 0);
    expectUntouched (dir, target, true);

    ::chmod (dir.c_str(), 0755);
    std::remove (target.c_str());
    ::rmdir (dir.c_str());
}

//==============================================================================
namespace
{
    // The real writer; records the temporary file's size when it goes.
    class SizeWatch : public OutputBandWriter
    {
    public:
        SizeWatch (std::unique_ptr<OutputBandWriter> w, OutputFileStream* s, int64_t& sizeAtEnd)
            : real (std::move (w)), stream (s), end (sizeAtEnd) {}
        ~SizeWatch() override { end = fileSize (stream); }

        static int64_t fileSize (OutputFileStream* s)
        {
            struct stat st {};
            return ::fstat (s->getDescriptor(), &st) == 0 ? int64_t (st.st_size) : -1;
        }

        Status begin (int w, int h, int t, int b) override { return real->begin (w, h, t, b); }
        Status writeRows (const uint8_t* d, int s, int r, const StopRequest& stop) override { return real->writeRows (d, s, r, stop); }
        Status finish (const StopRequest& stop) override { return real->finish (stop); }

    private:
        std::unique_ptr<OutputBandWriter> real;
        OutputFileStream* stream;
        int64_t& end;
    };
}

TEST_F (OutputFailureTest, CancelStopsPromptlyAndLeavesNothing)
{
    // Where the stop request comes: after this many tiles, at the n-th
    // check from then on. The last band of 1000 rows in 256-row bands has
    // 232 rows: 7 strips of 32 from its rows, then the held 8 rows as the
    // last strip when the file is finished (the 8th check).
    struct Row { const char* what; int afterTiles; int atCheck; };
    const Row rows[] = {
        { "after the first tile", 1, 1 },
        { "in the middle of a band", 2, 1 },
        { "between bands", 4, 2 },
        { "at the last strip", 16, 8 },
        { "before the file is completed", 16, 9 },
    };
    constexpr int64_t stripBytes = int64_t (side) * 3 * 32;

    for (const Row& row : rows)
        for (const bool existing : { false, true })
        {
            SCOPED_TRACE (std::string (row.what) + (existing ? ", over an existing file" : ""));
            const std::string dir = testfiles::makeTempDir ("cancel");
            const std::string target = dir + "/out.tif";
            if (existing)
                ASSERT_TRUE (testfiles::writeFile (target, oldBytes));

            SlideChain chain;
            ASSERT_TRUE (openFake (chain));
            OutputFileStream* stream = nullptr;
            int64_t sizeAtStop = -1, sizeAtEnd = -1;
            OutputWriterFactory factory = [&] (int format, OutputFileStream* s, int quality, const OutputScale& scale)
            {
                stream = s;
                return std::unique_ptr<OutputBandWriter> (new SizeWatch (createOutputWriter (format, s, quality, scale), s, sizeAtEnd));
            };

            RecordingControl control;
            int checksSince = 0;
            bool stopped = false;
            control.stopWhen = [&]
            {
                if (! stopped && int (control.progressValues.size()) >= row.afterTiles && ++checksSince == row.atCheck)
                {
                    stopped = true;
                    chain.loader->mark();
                    sizeAtStop = SizeWatch::fileSize (stream);
                }
                return stopped;
            };
            OutputViewSnapshot view = chain.snapshot();
            const auto result = runOutputTask (view, wholeLevel (target, 1), control, factory);
            view = {};

            EXPECT_EQ (result.outcome, OutputTaskResult::Outcome::cancelled) << result.cause;
            EXPECT_TRUE (stopped);
            int runReadsAfter = 0;
            for (const auto& r : chain.loader->reads())
                runReadsAfter += r.afterMark && r.thread == std::this_thread::get_id() ? 1 : 0;
            EXPECT_LE (runReadsAfter, 1);
            EXPECT_GE (sizeAtStop, 0);
            EXPECT_LE (sizeAtEnd - sizeAtStop, stripBytes);
            EXPECT_EQ (int64_t (control.progressValues.size()), std::min<int64_t> (16, result.tilesRead));
            chain.dispose();
            expectUntouched (dir, target, existing);
        }
}

//==============================================================================
// An export killed half way (two of its four bands written) leaves its
// temporary file, named after it; the next export to the same file removes
// it, and neither the file of an export still running nor another file.
TEST_F (OutputFailureTest, AKilledExportsFileGoesWithTheNextExport)
{
    const std::string dir = testfiles::makeTempDir ("killed");
    const std::string target = dir + "/out.tif";
    ASSERT_TRUE (testfiles::writeFile (target, oldBytes));

    const int status = childprocess::run ([&]
    {
        SlideChain chain;
        if (! openFake (chain))
            return 11;
        RecordingControl control;
        control.stopWhen = [&]
        {
            if (control.progressValues.size() >= 9)
                ::raise (SIGKILL);
            return false;
        };
        runOutputTask (chain.snapshot(), wholeLevel (target, 1), control);
        return 12;
    });
    ASSERT_EQ (status, 128 + SIGKILL);
    const auto bytes = testfiles::readFile (target);
    EXPECT_TRUE (std::string (bytes.begin(), bytes.end()) == oldBytes);   // the target as it was...
    auto names = folderEntries (dir);
    std::sort (names.begin(), names.end());
    ASSERT_EQ (names.size(), 2u);          // ...beside the killed export's file
    const std::string killed = names[0];
    const auto owner = qn_safe_file::parseTemporaryName ("out.tif", killed);
    ASSERT_TRUE (owner.has_value()) << killed;
    EXPECT_EQ (qn_safe_file::writerState (*owner), qn_safe_file::WriterState::gone);
    struct stat left {};
    ASSERT_EQ (::stat ((dir + "/" + killed).c_str(), &left), 0);
    EXPECT_GT (left.st_size, 0);

    // An export of the same file still running in another process, and a
    // file whose writer nobody can tell.
    const pid_t running = ::fork();
    ASSERT_GE (running, 0);
    if (running == 0)
        for (;;)
            ::pause();
    qn_safe_file::TemporaryOwner runningOwner = qn_safe_file::currentOwner();
    runningOwner.pid = running;
    runningOwner.startTime = qn_safe_file::processStartTime (running).value_or (0);
    const std::string runningName = qn_safe_file::temporaryPrefix (target, runningOwner) + "Ab12Cd";
    const std::string stays[] = { std::filesystem::path (runningName).filename().string(), "qntmpAb12Cd" };
    for (const auto& name : stays)
        ASSERT_TRUE (testfiles::writeFile (dir + "/" + name, oldBytes));

    SlideChain chain;
    ASSERT_TRUE (openFake (chain));
    RecordingControl control;
    OutputViewSnapshot view = chain.snapshot();
    const auto result = runOutputTask (view, wholeLevel (target, 1), control);
    view = {};
    chain.dispose();
    ::kill (running, SIGKILL);
    ::waitpid (running, nullptr, 0);

    EXPECT_EQ (result.outcome, OutputTaskResult::Outcome::written) << result.cause;
    std::vector<std::string> expected { "out.tif", stays[0], stays[1] };
    std::sort (expected.begin(), expected.end());
    names = folderEntries (dir);
    std::sort (names.begin(), names.end());
    EXPECT_EQ (names, expected);
}

//==============================================================================
// The run and a view share one chain: the view requests, takes and trims
// tiles of the same layers and applies the same filter to its own copies
// while the export reads through the blocking lookup and its read-ahead.
TEST_F (OutputFailureTest, RunSharesItsChainWithAPollingView)
{
    chaintest::TimingGuard timing;
    const std::string dir = testfiles::makeTempDir ("shared");
    auto fake = qn_ptr<FakeTileLoader>::adopt (FakeTileLoader::create ({ { 3000, 2000 }, { 1500, 1000 } }, 256, 256));
    fake->setReadDelay (1);
    SlideChain chain;
    ASSERT_TRUE (chain.openLoader (fake.get()));
    fake = nullptr;

    auto filter = qn_ptr<LUTFilter>::adopt (createLUTFilter());
    filter->setPixelType (375, 250, 256, 256, 4);
    filter->getState (0).whitePoint = 200.0;
    filter->getState (0).buildTable();
    filter->getTables().set8 (0, filter->getState (0));

    OutputViewSnapshot view = chain.snapshot();
    view.filters.push_back (qn_ptr<ImageFilter> (filter.get()));
    view.rotation = 1;
    OutputTaskInputs inputs;
    inputs.path = dir + "/out.tif";
    inputs.levelWidth = 3000;
    inputs.levelHeight = 2000;
    inputs.format = 5;

    std::atomic<bool> done { false };
    OutputTaskResult result;
    std::thread exporter ([&]
    {
        RecordingControl control;
        result = runOutputTask (view, inputs, control);
        done = true;
    });

    // The view: polls a screen of level 0 and of the coarser layer, renders
    // its tiles through the filter, and trims as it would every tenth poll.
    qn_tile_layer* level0 = chain.root.get();
    qn_ptr<qn_tile_layer> coarser = chain.root->coarserRef();
    auto scratch = qn_ptr<imageContainer>::adopt (createImageContainer());
    int polls = 0;
    while (! done)
    {
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                for (qn_tile_layer* l : { level0, coarser.get() })
                {
                    const TileKey key { x + (polls % 5), y, l->getLevel() };
                    qn_ptr<qn_zoom_tile_base> tile;
                    if (l->getTile (key, &tile, true) && tile != nullptr)
                    {
                        qn_ptr<imageContainer> pixels;
                        if (tile->getContainer (pixels, -1) && pixels->isAllocated() && scratch->cloneFrom (pixels.get(), false))
                            filter->apply (scratch.get());
                    }
                    else
                    {
                        l->requestTile (key);
                    }
                }
        if (++polls % 10 == 0)
        {
            trimTileCache (level0, false);
            trimChainResults (level0, false);
        }
        std::this_thread::yield();
    }
    exporter.join();
    view = {};
    ASSERT_EQ (result.outcome, OutputTaskResult::Outcome::written) << result.cause;
    EXPECT_EQ (vipsField (inputs.path, "width"), testfiles::toolForCheck ("vipsheader") ? "2000" : "");
    chain.dispose();
}
