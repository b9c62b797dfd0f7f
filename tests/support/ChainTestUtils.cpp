/*
 * Test helpers for the tile chain: a guard that shortens tile and preview timings and restores
 * them, polling waits, and pictures built from the fake loader's flat tile values. Reference
 * levels come from the same flat tiles: 2x2 blocks are merged and halved with a fixed B-spline.
 * That gives tests exact expected pixels to compare against buffers read back from a chain that
 * makeChain builds over a FakeTileLoader.
 */
#include "support/ChainTestUtils.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace chaintest
{
// Saves every timing field it or a test may change, then shortens the polling intervals and
// removes preview pacing so that tests run quickly.
TimingGuard::TimingGuard()
{
    auto& t = tileTiming();
    idleSleep = t.idleSleepMs;
    idleLimit = t.idlePollLimit;
    waitPoll = t.waitPollMs;
    threadWait = t.threadWaitMs;
    releaseWait = t.secondaryReleaseWaitMs;
    layerBudget = t.layerPixelBudget;
    auto& p = previewTiming();
    budget = p.passBudgetMs;
    minPace = p.minPaceMs;
    maxPace = p.maxPaceMs;
    stopWait = p.stopWaitMs;

    t.idleSleepMs = 1;
    t.idlePollLimit = 50;
    t.waitPollMs = 1;
    p.minPaceMs = 0;
    p.maxPaceMs = 0;
}

// Restores all saved fields, including those the constructor left alone, so a test that changes
// them inside the guard's scope leaves no trace.
TimingGuard::~TimingGuard()
{
    auto& t = tileTiming();
    t.idleSleepMs = idleSleep;
    t.idlePollLimit = idleLimit;
    t.waitPollMs = waitPoll;
    t.threadWaitMs = threadWait;
    t.secondaryReleaseWaitMs = releaseWait;
    t.layerPixelBudget = layerBudget;
    auto& p = previewTiming();
    p.passBudgetMs = budget;
    p.minPaceMs = minPace;
    p.maxPaceMs = maxPace;
    p.stopWaitMs = stopWait;
}

bool waitFor (const std::function<bool()>& pred, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (! pred())
    {
        // Asks once more after the deadline, so a condition that became true during the last 1 ms
        // sleep still counts as met.
        if (std::chrono::steady_clock::now() >= deadline)
            return pred();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

bool waitUntilAllDestroyed (int ms)
{
    return waitFor ([] {
        return FakeTileLoader::liveInstances() == 0 && qn_tile_layer::liveInstances() == 0
            && qn_tile_thread::liveInstances() == 0 && qn_tile_secondary_thread::liveInstances() == 0
            && preview_tile_thread::liveWorkers() == 0;
    }, ms);
}

Picture makePicture (int width, int height, int channels, int fill)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    p.samples.assign (static_cast<size_t> (width) * height * channels, fill);
    return p;
}

Picture fakeTile (int type, int x, int y, int fileLevel, int levelWidth, int levelHeight, int tileWidth, int tileHeight)
{
    const int channels = (type == PixelType_Gray || type == PixelType_Gray16) ? 1 : 3;
    // Edge tiles are clipped to the level: levelWidth 300, tileWidth 256, x 1 gives w = min(256,
    // 300 - 256) = 44.
    const int w = std::min (tileWidth, levelWidth - x * tileWidth);
    const int h = std::min (tileHeight, levelHeight - y * tileHeight);
    Picture p = makePicture (w, h, channels);
    for (int c = 0; c < channels; ++c)
    {
        const int value = FakeTileLoader::pixelValue (type, x, y, fileLevel, c);
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col)
                p.at (col, row, c) = value;
    }
    return p;
}

namespace
{
    // The B-spline at scale exactly one half: target i takes source
    // 2i - 1, 2i, 2i + 1, 2i + 2 with weights 1, 23, 23, 1 (over 48), the
    // edge pixel repeated past the border; rounded to nearest, halves up.
    Picture halve (const Picture& source)
    {
        // The 1D weights sum to 48, so the 2D weights sum to 48 * 48 = 2304.
        static const int weights[4] = { 1, 23, 23, 1 };
        const int w = source.width / 2;
        const int h = source.height / 2;
        Picture out = makePicture (w, h, source.channels);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                for (int c = 0; c < source.channels; ++c)
                {
                    int64_t sum = 0;
                    for (int ty = 0; ty < 4; ++ty)
                    {
                        const int sy = std::clamp (2 * j - 1 + ty, 0, source.height - 1);
                        for (int tx = 0; tx < 4; ++tx)
                        {
                            const int sx = std::clamp (2 * i - 1 + tx, 0, source.width - 1);
                            sum += int64_t (weights[ty]) * weights[tx] * source.at (sx, sy, c);
                        }
                    }
                    // Adding half the divisor, 1152, rounds to nearest for these non-negative
                    // sums: a flat source of 100 gives 230400 + 1152 over 2304, which is 100.
                    out.at (i, j, c) = static_cast<int> ((sum + 1152) / 2304);
                }
        return out;
    }
}

Picture composeParent (const Picture* topLeft, const Picture* topRight, const Picture* bottomLeft,
                       const Picture* bottomRight, int tileWidth, int tileHeight)
{
    const int channels = topLeft->channels;
    Picture merged = makePicture (2 * tileWidth, 2 * tileHeight, channels);
    auto place = [&] (const Picture* child, int dx, int dy) {
        if (child == nullptr)
            return;
        for (int y = 0; y < child->height && dy + y < merged.height; ++y)
            for (int x = 0; x < child->width && dx + x < merged.width; ++x)
                for (int c = 0; c < channels; ++c)
                    merged.at (dx + x, dy + y, c) = child->at (x, y, c);
    };
    // Neighbours are placed at offsets taken from topLeft's size, so topLeft must not be null;
    // referencePyramid always passes an existing tile there.
    place (topLeft, 0, 0);
    place (topRight, topLeft->width, 0);
    place (bottomLeft, 0, topLeft->height);
    place (bottomRight, topLeft->width, topLeft->height);

    // Only the area the children really cover is kept. With 256-pixel tiles and no right
    // neighbour, coveredWidth is 256 and the parent is 128 wide. An odd covered size rounds down:
    // 301 gives 150.
    const int coveredWidth = std::min (merged.width, topLeft->width + (topRight != nullptr ? topRight->width : 0));
    const int coveredHeight = std::min (merged.height, topLeft->height + (bottomLeft != nullptr ? bottomLeft->height : 0));

    const Picture halved = halve (merged);
    Picture out = makePicture (coveredWidth / 2, coveredHeight / 2, channels);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < channels; ++c)
                out.at (x, y, c) = halved.at (x, y, c);
    return out;
}

std::vector<Grid> referencePyramid (int type, int fileLevel, int levelWidth, int levelHeight,
                                    int tileWidth, int tileHeight, int steps)
{
    std::vector<Grid> pyramid;
    // Ceiling division: a 300-wide level with 256-pixel tiles needs 2 tiles across.
    const int across = (levelWidth + tileWidth - 1) / tileWidth;
    const int down = (levelHeight + tileHeight - 1) / tileHeight;
    Grid base (static_cast<size_t> (down));
    for (int y = 0; y < down; ++y)
        for (int x = 0; x < across; ++x)
            base[static_cast<size_t> (y)].push_back (fakeTile (type, x, y, fileLevel, levelWidth, levelHeight, tileWidth, tileHeight));
    pyramid.push_back (std::move (base));

    for (int s = 0; s < steps; ++s)
    {
        const Grid& finer = pyramid.back();
        const int finerDown = static_cast<int> (finer.size());
        const int finerAcross = static_cast<int> (finer[0].size());
        // Each coarser tile comes from a 2x2 block of finer tiles. At an odd right or bottom edge
        // the missing children are null, and composeParent then covers less.
        Grid coarser (static_cast<size_t> ((finerDown + 1) / 2));
        for (int y = 0; y < finerDown; y += 2)
            for (int x = 0; x < finerAcross; x += 2)
            {
                auto child = [&] (int cx, int cy) -> const Picture* {
                    return (cx < finerAcross && cy < finerDown) ? &finer[static_cast<size_t> (cy)][static_cast<size_t> (cx)] : nullptr;
                };
                coarser[static_cast<size_t> (y / 2)].push_back (
                    composeParent (child (x, y), child (x + 1, y), child (x, y + 1), child (x + 1, y + 1), tileWidth, tileHeight));
            }
        pyramid.push_back (std::move (coarser));
    }
    return pyramid;
}

Picture fromBuffer (imageContainer& buffer)
{
    const int channels = buffer.getChannels();
    const bool wide = buffer.getBitsPerChannel() == 16;
    Picture p = makePicture (buffer.getWidth(), buffer.getHeight(), channels);
    const uint8_t* data = buffer.peekData();
    const int step = buffer.getStep();
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < channels; ++c)
            {
                const size_t index = static_cast<size_t> (x) * channels + c;
                // For 16-bit buffers, the row start is found with the byte step and the uint16_t
                // array is indexed from there; 8-bit buffers index bytes directly.
                p.at (x, y, c) = wide ? reinterpret_cast<const uint16_t*> (data + static_cast<ptrdiff_t> (y) * step)[index]
                                      : data[static_cast<ptrdiff_t> (y) * step + static_cast<ptrdiff_t> (index)];
            }
    return p;
}

qn_tile_layer* Chain::layerAt (int level) const
{
    // Follows the coarser links down from the root; returns null when no layer has that level.
    for (qn_tile_layer* layer = root.get(); layer != nullptr; layer = layer->getCoarser())
        if (layer->getLevel() == level)
            return layer;
    return nullptr;
}

void Chain::dispose()
{
    // The root is shut down before the chain's references to it and to the loader are dropped.
    if (root != nullptr)
        root->shutdown();
    root = nullptr;
    loader = nullptr;
}

Chain makeChain (const std::vector<qn_level_size>& levels, int tileSize, int type, int requesterBit)
{
    Chain chain;
    chain.loader = qn_ptr<FakeTileLoader>::adopt (FakeTileLoader::create (levels, tileSize, tileSize, type));
    chain.root.attach (new qn_tile_layer());
    chain.root->addRef();
    // The root takes the size of levels[0], so levels must not be empty; buildLevelChain then adds
    // the layers from level 0 on, using the given requester bit.
    chain.root->setSize (levels[0].width, levels[0].height);
    chain.root->setTileSize (tileSize, tileSize);
    chain.root->updateGeometry();
    buildLevelChain (chain.root.get(), chain.loader.get(), 0, requesterBit);
    return chain;
}
}
