// The slide loader's part of the TIFF fuzz target: a few small slide seeds
// for tests/fuzz/corpus/fuzz_tiff_directory/, and the replay of every file of
// that corpus (seeds and any committed crash file) through the slide harness
// in the normal test run.
//
// To write the slide seeds again:
//   KESTRIN_WRITE_FUZZ_SEEDS=1 kestrin_tests --gtest_filter='SlideFuzzCorpus.*'

#include "fuzz/slide_harness.h"
#include "support/SlideFixtures.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

using namespace slidefixtures;

namespace
{
    std::map<std::string, std::vector<uint8_t>> makeSlideSeeds()
    {
        std::map<std::string, std::vector<uint8_t>> seeds;
        {
            const std::string dir = testfiles::makeTempDir ("seeds");
            if (writeTiledTiff (dir + "/lzw.tif", 40, 24, 16, 3, 8, false, false, 5))
                seeds["slide-lzw-rgb.tif"] = testfiles::readFile (dir + "/lzw.tif");
            if (writeTiledTiff (dir + "/lzw16.tif", 20, 20, 16, 1, 16, true, true, 5))
                seeds["slide-lzw-grey16-big-be.tif"] = testfiles::readFile (dir + "/lzw16.tif");
        }
        seeds["slide-packed-chain.tif"] = packedChain (false);
        {
            TiffBuilder b (TiffBuilder::Form::ClassicLE);
            Level level;
            level.width = 40;
            level.height = 20;
            level.tileWidth = level.tileHeight = 16;
            level.jpegTables = tinyTables();
            level.description = "Aperio|AppMag = 20|MPP = 0.5";
            addLevel (b, level);
            level.width = 20;
            level.height = 10;
            level.description.reset();
            addLevel (b, level);
            addPicture (b, Picture { std::nullopt, std::nullopt, true });
            addPicture (b, Picture { std::string ("label"), std::nullopt, false });
            addPicture (b, Picture { std::nullopt, 9u, false });
            seeds["slide-aperio-pictures.tif"] = b.build();
        }
        return seeds;
    }

    std::string corpusDir()
    {
        return std::string (KESTRIN_SOURCE_DIR) + "/tests/fuzz/corpus/fuzz_tiff_directory";
    }
}

// The committed seeds are the generator's output (with
// KESTRIN_WRITE_FUZZ_SEEDS=1 the test writes them instead).
TEST (SlideFuzzCorpus, CommittedSeedsMatchTheGenerator)
{
    const bool write = std::getenv ("KESTRIN_WRITE_FUZZ_SEEDS") != nullptr;
    if (write)
        std::filesystem::create_directories (corpusDir());
    for (const auto& [name, bytes] : makeSlideSeeds())
    {
        const std::string path = corpusDir() + "/" + name;
        if (write)
            ASSERT_TRUE (testfiles::writeFile (path, bytes)) << name;
        else
            EXPECT_TRUE (testfiles::readFile (path) == bytes) << name << " differs from the generator's seed";
    }
}

TEST (SlideFuzzCorpus, EveryCorpusFileReplaysCleanly)
{
    if (std::filesystem::is_directory (corpusDir()))
        for (const auto& item : std::filesystem::directory_iterator (corpusDir()))
        {
            SCOPED_TRACE (item.path().string());
            const auto bytes = testfiles::readFile (item.path().string());
            runSlideHarness (bytes.data(), bytes.size());
        }
    // The seeds are replayed even where the corpus is not checked out, and
    // each one is a slide the loader takes.
    for (const auto& [name, bytes] : makeSlideSeeds())
    {
        SCOPED_TRACE (name);
        runSlideHarness (bytes.data(), bytes.size());
        EXPECT_TRUE (openBytes (bytes).accepted);
    }
}
