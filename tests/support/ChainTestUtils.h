#pragma once
// Helpers for tests of level chains: shortened engine timing restored after
// each test, a wait until every engine object of the process is gone, and an
// independent picture of what a chain composes from a FakeTileLoader level
// (the tiles merged into twice the tile size and halved with the exact
// 1/48, 23/48, 23/48, 1/48 B-spline, written here from the filter's weights).

#include "tiles/qn_tile_layer.h"
#include "tiles/qn_tile_scalelayer.h"
#include "support/FakeTileLoader.h"

#include <functional>
#include <vector>

namespace chaintest
{
    // Shortens the engine's pauses and waits; the destructor restores them,
    // and the layer budget a test may set.
    class TimingGuard
    {
    public:
        TimingGuard();
        ~TimingGuard();

    private:
        int idleSleep, idleLimit, waitPoll, threadWait, releaseWait;
        int64_t layerBudget;
        int budget, minPace, maxPace, stopWait;
    };

    // Polls pred every millisecond up to ms.
    bool waitFor (const std::function<bool()>& pred, int ms = 10000);

    // Waits until no loader, layer, tile thread, secondary worker or preview
    // worker is alive in the process; false when some remain after ms.
    bool waitUntilAllDestroyed (int ms = 20000);

    // A picture of integer samples, channels interleaved.
    struct Picture
    {
        int width = 0;
        int height = 0;
        int channels = 3;
        std::vector<int> samples;

        int& at (int x, int y, int c) { return samples[(static_cast<size_t> (y) * width + x) * channels + c]; }
        int at (int x, int y, int c) const { return samples[(static_cast<size_t> (y) * width + x) * channels + c]; }
    };

    Picture makePicture (int width, int height, int channels, int fill = 0);

    // Tile (x, y) of a FakeTileLoader level of the given size as the loader
    // paints it (edge tiles cut to the level).
    Picture fakeTile (int type, int x, int y, int fileLevel, int levelWidth, int levelHeight, int tileWidth, int tileHeight);

    // The parent of four children (null for a missing one): merged at their
    // sizes into 2 x tile size with 0 elsewhere, halved, cut to half the
    // covered size.
    Picture composeParent (const Picture* topLeft, const Picture* topRight, const Picture* bottomLeft,
                           const Picture* bottomRight, int tileWidth, int tileHeight);

    // The tiles of every layer of a chain over one fake file level, from the
    // full-size grid up: pyramid[0] is the file level, pyramid[k] k steps coarser.
    using Grid = std::vector<std::vector<Picture>>;   // [row][column]
    std::vector<Grid> referencePyramid (int type, int fileLevel, int levelWidth, int levelHeight,
                                        int tileWidth, int tileHeight, int steps);

    // The samples of a buffer as a picture.
    Picture fromBuffer (imageContainer& buffer);

    // A FakeTileLoader and a chain built on it (requester bit 1).
    struct Chain
    {
        qn_ptr<FakeTileLoader> loader;
        qn_ptr<qn_tile_layer> root;

        // The layer of a chain level, or null.
        qn_tile_layer* layerAt (int level) const;
        // Shuts the chain down and lets go of it and the loader.
        void dispose();
    };

    Chain makeChain (const std::vector<qn_level_size>& levels, int tileSize, int type = 4, int requesterBit = 1);
}
