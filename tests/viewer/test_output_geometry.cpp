// The export's geometry against vips: whole levels and regions of LZW and
// uncompressed pyramids with 256- and 240-pixel tiles, in every rotation,
// written as flat TIFF and read back by vips, equal to vips' own extract
// and turn of the same page; and exactly the tiles the region touches read.

#include "support/ChainTestUtils.h"
#include "support/ExportFixtures.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <set>

using namespace exporttest;

namespace
{
    struct Fixture
    {
        const char* name;
        int width, height, tile;
        const char* compression;
    };

    // 768 x 512 is a whole number of 256-pixel tiles; 1000 x 700 is not one
    // of 240-pixel tiles.
    const Fixture exact { "exact", 768, 512, 256, "lzw" };
    const Fixture ragged { "ragged", 1000, 700, 240, "none" };

    struct Row
    {
        const char* what;
        const Fixture* fixture;
        int page;                        // the file level exported
        int x, y, width, height;         // the region; width 0: the whole level
        int rotation;
        int format;
    };

    class OutputGeometryTest : public ::testing::TestWithParam<Row>
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
    };

    std::string describe (const ::testing::TestParamInfo<Row>& info) { return info.param.what; }
    void PrintTo (const Row& row, std::ostream* os) { *os << row.what; }
}

TEST_P (OutputGeometryTest, PixelsEqualVipsAndOnlyTheRegionsTilesAreRead)
{
    REQUIRE_TOOL ("vips");
    const Row& row = GetParam();
    const Fixture& f = *row.fixture;
    const std::string dir = testfiles::makeTempDir ("geometry");
    const std::string slide = dir + "/" + f.name + ".tif";
    ASSERT_TRUE (makePyramid (slide, f.width, f.height, f.tile, f.compression));

    SlideChain chain;
    ASSERT_TRUE (chain.open (slide));
    int levelWidth = 0, levelHeight = 0;
    chain.loader->getLevelSize (row.page, 0, levelWidth, levelHeight);
    ASSERT_NE (chain.layerOfSize (levelWidth, levelHeight), nullptr);

    const int x = row.x, y = row.y;
    const int w = row.width > 0 ? row.width : levelWidth;
    const int h = row.width > 0 ? row.height : levelHeight;

    OutputViewSnapshot view = chain.snapshot();
    view.rotation = row.rotation;
    OutputTaskInputs inputs;
    inputs.path = dir + "/out.tif";
    inputs.levelWidth = levelWidth;
    inputs.levelHeight = levelHeight;
    if (row.width > 0)
    {
        inputs.regionX = x;
        inputs.regionY = y;
        inputs.regionWidth = w;
        inputs.regionHeight = h;
    }
    inputs.format = row.format;
    RecordingControl control;
    const auto result = runOutputTask (view, inputs, control);
    ASSERT_EQ (result.outcome, OutputTaskResult::Outcome::written) << result.cause;

    const bool turned = (row.rotation & 1) != 0;
    EXPECT_EQ (vipsField (inputs.path, "width"), std::to_string (turned ? h : w));
    EXPECT_EQ (vipsField (inputs.path, "height"), std::to_string (turned ? w : h));
    const auto expected = vipsRegion (slide, row.page, x, y, w, h, row.rotation);
    ASSERT_FALSE (expected.empty());
    EXPECT_TRUE (vipsRaw (inputs.path) == expected) << "pixels differ from vips";

    // Exactly the tiles the region touches, each at least once; a region of
    // one band is read once, tile by tile.
    std::set<std::pair<int, int>> wanted, read;
    for (int ty = y / f.tile; ty <= (y + h - 1) / f.tile; ++ty)
        for (int tx = x / f.tile; tx <= (x + w - 1) / f.tile; ++tx)
            wanted.insert ({ tx, ty });
    for (const auto& r : chain.loader->reads())
    {
        EXPECT_EQ (r.level, row.page);
        read.insert ({ r.x, r.y });
    }
    EXPECT_EQ (read, wanted);
    const int bands = turned ? (x + w - 1) / f.tile - x / f.tile + 1 : (y + h - 1) / f.tile - y / f.tile + 1;
    if (bands == 1)
        EXPECT_EQ (chain.loader->totalReads(), int (wanted.size()));
    else
        EXPECT_LE (chain.loader->totalReads(), int (wanted.size()) + bands);

    // Progress: once per tile of the region, rising to 1.
    ASSERT_EQ (control.progressValues.size(), wanted.size());
    for (size_t i = 1; i < control.progressValues.size(); ++i)
        EXPECT_LT (control.progressValues[i - 1], control.progressValues[i]);
    EXPECT_DOUBLE_EQ (control.progressValues.back(), 1.0);
    EXPECT_EQ (result.tilesRead, int64_t (wanted.size()));
    chain.dispose();
}

INSTANTIATE_TEST_SUITE_P (Table, OutputGeometryTest, ::testing::Values (
    Row { "WholeExactLevelReadsLastColumnAndRow", &exact, 0, 0, 0, 0, 0, 0, 1 },
    Row { "WholeRaggedLevelLzw", &ragged, 0, 0, 0, 0, 0, 0, 5 },
    Row { "CoarserFileLevelTurnedThrice", &exact, 1, 0, 0, 0, 0, 3, 5 },
    Row { "RegionInsideOneTileReadsIt", &exact, 0, 300, 40, 50, 60, 0, 1 },
    Row { "RegionEndingOnTileBoundaryReadsNothingPast", &exact, 0, 100, 100, 412, 156, 0, 5 },
    Row { "RegionTurnedOnce", &ragged, 0, 50, 60, 300, 200, 1, 1 },
    Row { "RegionTurnedTwiceLzw", &ragged, 0, 230, 10, 500, 470, 2, 5 },
    Row { "RegionTurnedThriceAcrossTiles", &ragged, 0, 239, 239, 522, 242, 3, 1 },
    Row { "EdgeRegionOfExactLevelTurnedOnce", &exact, 0, 500, 250, 268, 262, 1, 5 }), describe);

// Turned once, the output's top row is the region's left column read from
// the bottom up: checked against the unturned page directly.
TEST (OutputGeometry, QuarterTurnTopRowIsLeftColumnBottomUp)
{
    REQUIRE_TOOL ("vips");
    const std::string dir = testfiles::makeTempDir ("quarter");
    const std::string slide = dir + "/s.tif";
    ASSERT_TRUE (makePyramid (slide, 1000, 700, 240, "none"));
    SlideChain chain;
    ASSERT_TRUE (chain.open (slide));

    OutputViewSnapshot view = chain.snapshot();
    view.rotation = 1;
    OutputTaskInputs inputs;
    inputs.path = dir + "/out.tif";
    inputs.levelWidth = 1000;
    inputs.levelHeight = 700;
    inputs.regionX = 50;
    inputs.regionY = 60;
    inputs.regionWidth = 300;
    inputs.regionHeight = 200;
    inputs.format = 1;
    RecordingControl control;
    ASSERT_EQ (runOutputTask (view, inputs, control).outcome, OutputTaskResult::Outcome::written);
    view = {};
    chain.dispose();

    const auto page = vipsRegion (slide, 0, 50, 60, 300, 200, 0);
    const auto out = vipsRaw (inputs.path);
    ASSERT_EQ (out.size(), size_t (200 * 300 * 3));
    ASSERT_EQ (page.size(), out.size());
    for (int X = 0; X < 200; ++X)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ (out[size_t (X) * 3 + c], page[(size_t (199 - X) * 300) * 3 + c]) << "column " << X;
    EXPECT_TRUE (chaintest::waitUntilAllDestroyed());
}
