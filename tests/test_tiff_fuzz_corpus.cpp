// The seed corpus of the TIFF directory fuzz target, and its replay: every
// file in tests/fuzz/corpus/fuzz_tiff_directory/ (seeds and any committed
// crash file) goes through the fuzz harness in the normal test run.
//
// The seeds come from makeSeeds below. To write them again:
//   KESTRIN_WRITE_FUZZ_SEEDS=1 kestrin_tests --gtest_filter='TiffFuzzCorpus.*'

#include "fuzz/tiff_directory_harness.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace
{
    using Form = TiffBuilder::Form;

    // A small tiled pyramid: two levels, a strip label after them.
    std::vector<uint8_t> pyramid (Form form)
    {
        // Blobs are appended before any directory is added, and the offsets they return are what
        // the tile and strip entries below point at.
        TiffBuilder b (form);
        // This four-byte blob stands for every tile of both levels: each level lists its offset
        // twice, with byte counts of 4 to match its size.
        const uint64_t tile = b.appendBlob ({ 0xFF, 0xD8, 0xFF, 0xD9 });
        const uint64_t strip = b.appendBlob ({ 1, 2, 3, 4, 5, 6 });
        for (int level = 0; level < 2; ++level)
        {
            const size_t ifd = b.addIfd();
            b.addLongs (ifd, 254, { 0 });
            b.addShorts (ifd, 256, { static_cast<uint16_t> (level == 0 ? 300 : 150) });
            b.addShorts (ifd, 257, { static_cast<uint16_t> (level == 0 ? 200 : 100) });
            b.addShorts (ifd, 258, { 8, 8, 8 });
            b.addShorts (ifd, 259, { 7 });
            b.addShorts (ifd, 262, { 6 });
            if (level == 0)
                b.addAscii (ifd, 270, "Aperio Image Library v10.0.51\r\n300x200 (256x256) JPEG/RGB Q=30|AppMag = 20|MPP = 0.499");
            b.addShorts (ifd, 277, { 3 });
            b.addRational (ifd, 282, 40000, 1);
            b.addRational (ifd, 283, 40000, 1);
            b.addShorts (ifd, 296, { 3 });
            b.addShorts (ifd, 322, { 256 });
            b.addShorts (ifd, 323, { 256 });
            // BigTIFF forms take eight-byte offsets; classic forms narrow the same offset to 32
            // bits, which keeps its value because the built file stays far below 4 GiB.
            if (form == Form::BigLE || form == Form::BigBE)
                b.addLong8s (ifd, 324, { tile, tile });
            else
                b.addLongs (ifd, 324, { static_cast<uint32_t> (tile), static_cast<uint32_t> (tile) });
            b.addLongs (ifd, 325, { 4, 4 });
            // Type code 7 is passed explicitly, with eight bytes of value.
            b.addBytes (ifd, 347, 7, { 0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0xFF, 0xD9 });
            b.addShorts (ifd, 530, { 2, 2 });
        }
        // A third directory follows the two levels: value 1 under tag 254 and one strip pointing
        // at the six-byte blob, with a byte count of 6 to match.
        const size_t label = b.addIfd();
        b.addLongs (label, 254, { 1 });
        b.addShorts (label, 256, { 2 });
        b.addShorts (label, 257, { 1 });
        b.addShorts (label, 259, { 5 });
        b.addAscii (label, 270, "label 2x1");
        b.addLongs (label, 273, { static_cast<uint32_t> (strip) });
        b.addShorts (label, 278, { 1 });
        b.addLongs (label, 279, { 6 });
        return b.build();
    }

    // Every other type, signed values, a sub-directory link.
    std::vector<uint8_t> types (Form form)
    {
        // Each addValues call names its type code outright (6, 8 through 13, 17, 18) and hands the
        // value bits in as unsigned integers, so signed and floating values go in as raw patterns.
        TiffBuilder b (form);
        const size_t ifd = b.addIfd();
        b.addValues (ifd, 256, 8, { 0xFF00 });
        b.addValues (ifd, 257, 9, { 0xFFFFFF00u });
        b.addValues (ifd, 300, 6, { 0x80, 0x7F });
        b.addValues (ifd, 301, 10, { 0xFFFFFFFFu, 3 });
        b.addValues (ifd, 302, 11, { 0x40490FDBu });
        b.addValues (ifd, 303, 12, { 0x400921FB54442D18ull, 0 });
        b.addValues (ifd, 304, 17, { 0x8000000000000000ull });
        b.addValues (ifd, 330, 13, { 0 });
        b.addValues (ifd, 331, 18, { 8 });
        b.addBytes (ifd, 305, 2, { 'a', 0, 'b', 0 });
        // A second, one-entry directory gives the first one a next-directory link to follow.
        const size_t second = b.addIfd();
        b.addShorts (second, 256, { 1 });
        return b.build();
    }

    // std::map keeps the nine seeds sorted by file name, and both tests walk them in that order.
    std::map<std::string, std::vector<uint8_t>> makeSeeds()
    {
        std::map<std::string, std::vector<uint8_t>> seeds;
        seeds["pyramid-classic-le.tif"] = pyramid (Form::ClassicLE);
        seeds["pyramid-classic-be.tif"] = pyramid (Form::ClassicBE);
        seeds["pyramid-big-le.tif"] = pyramid (Form::BigLE);
        seeds["pyramid-big-be.tif"] = pyramid (Form::BigBE);
        seeds["types-classic-be.tif"] = types (Form::ClassicBE);
        seeds["types-big-le.tif"] = types (Form::BigLE);

        {
            TiffBuilder b (Form::ClassicLE);
            const size_t a = b.addIfd();
            b.addShorts (a, 256, { 4 });
            const size_t c = b.addIfd();
            b.addShorts (c, 257, { 4 });
            // Linking the second directory back to the first makes the directory chain circular,
            // so a reader that follows next links without noticing the revisit never stops.
            b.linkTo (c, a);
            seeds["loop.tif"] = b.build();
        }
        {
            TiffBuilder b (Form::BigBE);
            const size_t ifd = b.addIfd();
            b.addShorts (ifd, 256, { 64 });
            // withCount overstates the stored counts: 0xFFFFFFFF for three LONGs and 2^40 for two
            // LONG8s, so count times value size runs far past the end of the file.
            b.addLongs (ifd, 273, { 1, 2, 3 }).withCount (0xFFFFFFFFu);
            b.addLong8s (ifd, 324, { 1, 2 }).withCount (uint64_t (1) << 40);
            // The value pointer is set to 0x7FFFFFF0, beyond any byte this small file holds.
            b.addAscii (ifd, 270, "out of reach").atOffset (0x7FFFFFF0);
            // The declared entry count is 65540, although only four entries are added.
            b.setEntryCount (ifd, 65540);
            seeds["hostile-counts.tif"] = b.build();
        }
        {
            TiffBuilder b (Form::ClassicBE);
            const size_t ifd = b.addIfd();
            b.addShorts (ifd, 256, { 1 });
            // Tag 256 appears twice, with values 1 and then 2.
            b.addShorts (ifd, 256, { 2 });
            seeds["duplicate.tif"] = b.build();
        }
        return seeds;
    }

    // KESTRIN_SOURCE_DIR is fixed at build time, so the corpus is read from, and written to, the
    // source tree whatever the working directory is.
    std::string corpusDir()
    {
        return std::string (KESTRIN_SOURCE_DIR) + "/tests/fuzz/corpus/fuzz_tiff_directory";
    }
}

// The committed seeds are the generator's output (with
// KESTRIN_WRITE_FUZZ_SEEDS=1 the test writes them instead).
TEST (TiffFuzzCorpus, CommittedSeedsMatchTheGenerator)
{
    // Only whether the variable is set matters; its value is never read.
    const bool write = std::getenv ("KESTRIN_WRITE_FUZZ_SEEDS") != nullptr;
    if (write)
        std::filesystem::create_directories (corpusDir());
    for (const auto& [name, bytes] : makeSeeds())
    {
        const std::string path = corpusDir() + "/" + name;
        // In write mode the first failed write stops the test; in compare mode every differing
        // seed gets its own failure.
        if (write)
            ASSERT_TRUE (testfiles::writeFile (path, bytes)) << name;
        else
            EXPECT_TRUE (testfiles::readFile (path) == bytes) << name << " differs from the generator's seed";
    }
}

TEST (TiffFuzzCorpus, EveryCorpusFileReplaysCleanly)
{
    // Counts only the files found on disk, not the generated seeds replayed below.
    size_t files = 0;
    if (std::filesystem::is_directory (corpusDir()))
        for (const auto& item : std::filesystem::directory_iterator (corpusDir()))
        {
            SCOPED_TRACE (item.path().string());
            const auto bytes = testfiles::readFile (item.path().string());
            // The harness's outcome is not inspected: a file passes as long as the call returns
            // without crashing or failing an assertion.
            runTiffDirectoryHarness (bytes.data(), bytes.size());
            ++files;
        }
    // The generator's seeds are replayed even where the corpus is not checked out.
    for (const auto& [name, bytes] : makeSeeds())
    {
        SCOPED_TRACE (name);
        runTiffDirectoryHarness (bytes.data(), bytes.size());
    }
    // With nine seeds, at least nine files must be on disk; without the corpus directory files
    // stays 0 and this fails, although the seeds were replayed above.
    EXPECT_GE (files, makeSeeds().size());
}
