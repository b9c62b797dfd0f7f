/*
 * Stands in for a tile file reader: level sizes, tile size and pixel types come from the test, and
 * readTile fills each tile with samples derived from its position. All configuration and counters
 * live behind one mutex, and the condition variable changed is notified whenever a read starts,
 * parks at a gate or finishes, so the waiting helpers and gated reads wake up. readTile counts a
 * read first, may then wait at a gate, takes its size, delay and failure decision under the lock,
 * and paints the pixels outside it.
 */
#include "support/FakeTileLoader.h"

#include "core/imageContainer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

std::atomic<int> FakeTileLoader::instances { 0 };

FakeTileLoader* FakeTileLoader::create (const std::vector<qn_level_size>& levelSizes, int tileW, int tileH, int pixelType)
{
    // nothrow new gives null on allocation failure; otherwise the single reference from addRef
    // belongs to the caller.
    auto* loader = new (std::nothrow) FakeTileLoader (levelSizes, tileW, tileH, pixelType);
    if (loader != nullptr)
        loader->addRef();
    return loader;
}

FakeTileLoader::FakeTileLoader (const std::vector<qn_level_size>& levelSizes, int tileW, int tileH, int pixelType)
    : levels (levelSizes), levelTypes (levelSizes.size(), pixelType), tileWidth (tileW), tileHeight (tileH)
{
    // The counter behind liveInstances, for leak checks.
    instances.fetch_add (1);
}

FakeTileLoader::~FakeTileLoader()
{
    instances.fetch_sub (1);
}

int FakeTileLoader::pixelValue (int type, int x, int y, int level, int channel)
{
    switch (type)
    {
        case PixelType_RGB:
        {
            // Example: RGB tile x 0, y 2, level 1 reads 1, 3, 2.
            const int values[3] = { (x + 1) & 0xFF, (y + 1) & 0xFF, (level + 1) & 0xFF };
            return values[channel];
        }
        case PixelType_BGR:
            // The RGB samples in reverse channel order, so channel 0 of BGR carries level + 1.
            return pixelValue (PixelType_RGB, x, y, level, 2 - channel);
        case PixelType_Gray:
            // Three bits each of x and y and one of level, plus 1: level 1, y 2, x 3 gives 64 + 16
            // + 3 + 1 = 84, so values run from 1 to 128.
            return 1 + (((level & 1) << 6) | ((y & 7) << 3) | (x & 7));
        case PixelType_Gray16:
            // Six bits each of x and y and three of level, plus 1; the largest is 32767 + 1 =
            // 32768, within 16 bits.
            return 1 + (((level & 7) << 12) | ((y & 63) << 6) | (x & 63));
        case PixelType_RGB16:
        {
            // Example: x 5, y 7, level 2 reads 1005, 2007, 3002.
            const int values[3] = { 1000 + x, 2000 + y, 3000 + level };
            return values[channel] & 0xFFFF;
        }
        default:
            // Unknown types give 0, which makes readTile fail the read, as it needs a non-zero
            // first sample.
            return 0;
    }
}

//==============================================================================
void FakeTileLoader::setImageCount (int count) { std::lock_guard<std::mutex> g (mutex); imageCount = count; }

void FakeTileLoader::setLevelPixelType (int level, int type)
{
    std::lock_guard<std::mutex> g (mutex);
    // Levels outside the list are ignored.
    if (level >= 0 && level < static_cast<int> (levelTypes.size()))
        levelTypes[static_cast<size_t> (level)] = type;
}

void FakeTileLoader::setResolution (double h, double v) { std::lock_guard<std::mutex> g (mutex); resolutionX = h; resolutionY = v; }
void FakeTileLoader::setMagnification (int value) { std::lock_guard<std::mutex> g (mutex); magnification = value; }
void FakeTileLoader::setDescription (const std::string& text) { std::lock_guard<std::mutex> g (mutex); description = text; }
void FakeTileLoader::setFileSize (int64_t bytes) { std::lock_guard<std::mutex> g (mutex); fileSize = bytes; }
void FakeTileLoader::setCompression (int code) { std::lock_guard<std::mutex> g (mutex); compression = code; }

void FakeTileLoader::setAssociatedImage (int level, int width, int height)
{
    std::lock_guard<std::mutex> g (mutex);
    // Only the associated level numbers are stored; others are ignored.
    if (isAssociatedLevel (level))
        associated[level] = { width, height };
}

void FakeTileLoader::setReadDelay (int ms) { std::lock_guard<std::mutex> g (mutex); readDelayMs = ms; }
void FakeTileLoader::setTileDelay (const Key& key, int ms) { std::lock_guard<std::mutex> g (mutex); tileDelays[key] = ms; }
void FakeTileLoader::failTile (const Key& key, int times) { std::lock_guard<std::mutex> g (mutex); failures[key] = times; }
void FakeTileLoader::failAll (bool on) { std::lock_guard<std::mutex> g (mutex); failEverything = on; }
void FakeTileLoader::setGateTimeout (int ms) { std::lock_guard<std::mutex> g (mutex); gateTimeoutMs = ms; }

void FakeTileLoader::holdTile (const Key& key)
{
    std::lock_guard<std::mutex> g (mutex);
    held.insert (key);
}

void FakeTileLoader::releaseTile (const Key& key)
{
    {
        std::lock_guard<std::mutex> g (mutex);
        held.erase (key);
    }
    // Notified after the lock is released; the read at the gate wakes, sees the key gone and goes
    // on.
    changed.notify_all();
}

void FakeTileLoader::holdAll (bool on)
{
    {
        std::lock_guard<std::mutex> g (mutex);
        holdEverything = on;
    }
    changed.notify_all();
}

void FakeTileLoader::releaseAll()
{
    {
        std::lock_guard<std::mutex> g (mutex);
        held.clear();
        holdEverything = false;
    }
    changed.notify_all();
}

bool FakeTileLoader::waitUntilHeld (const Key& key, int timeoutMs)
{
    std::unique_lock<std::mutex> g (mutex);
    // waiting holds the keys of reads parked at a gate, so this returns as soon as such a read is
    // parked, and false after timeoutMs.
    return changed.wait_for (g, std::chrono::milliseconds (timeoutMs), [&] { return waiting.count (key) > 0; });
}

bool FakeTileLoader::waitForReads (int count, int timeoutMs)
{
    std::unique_lock<std::mutex> g (mutex);
    return changed.wait_for (g, std::chrono::milliseconds (timeoutMs), [&] { return reads >= count; });
}

int FakeTileLoader::readCount (const Key& key) const
{
    std::lock_guard<std::mutex> g (mutex);
    auto it = readsPerKey.find (key);
    return it == readsPerKey.end() ? 0 : it->second;
}

int FakeTileLoader::totalReads() const { std::lock_guard<std::mutex> g (mutex); return reads; }
int FakeTileLoader::successfulReads() const { std::lock_guard<std::mutex> g (mutex); return successes; }
int FakeTileLoader::peakConcurrentReads() const { std::lock_guard<std::mutex> g (mutex); return peakActive; }
int FakeTileLoader::activeReads() const { std::lock_guard<std::mutex> g (mutex); return active; }
std::vector<FakeTileLoader::Key> FakeTileLoader::readOrder() const { std::lock_guard<std::mutex> g (mutex); return order; }

void FakeTileLoader::resetCounters()
{
    std::lock_guard<std::mutex> g (mutex);
    readsPerKey.clear();
    order.clear();
    reads = 0;
    successes = 0;
    // The peak restarts from the reads still in progress, since active is not reset and those
    // reads will still decrement it.
    peakActive = active;
    aborts.store (0);
    threadStarts.store (0);
    gateTimeouts.store (0);
}

//==============================================================================
bool FakeTileLoader::levelInRange (int level, int image) const
{
    // levels is fixed at construction, so its size may be read with or without the mutex.
    return indexInRange (image, imageCount) && indexInRange (level, static_cast<int64_t> (levels.size()));
}

bool FakeTileLoader::pictureSize (int x, int y, int level, int image, Size& out) const
{
    if (! indexInRange (image, imageCount))
        return false;

    if (isAssociatedLevel (level))
    {
        auto it = associated.find (level);
        if (it == associated.end())
            return false;
        out = it->second;
        return true;
    }

    if (! levelInRange (level, image) || tileWidth <= 0 || tileHeight <= 0)
        return false;

    const qn_level_size& size = levels[static_cast<size_t> (level)];
    // Rounded-up tile counts: a 1000 x 700 level with 256-pixel tiles has 4 across and 3 down.
    const int across = (size.width + tileWidth - 1) / tileWidth;
    const int down = (size.height + tileHeight - 1) / tileHeight;
    if (! indexInRange (x, across) || ! indexInRange (y, down))
        return false;

    // Edge tiles are cut to the level's edge, as every real loader does.
    out.width = std::min (tileWidth, size.width - x * tileWidth);
    // For that level, tile (3, 2) is 1000 - 768 = 232 wide and 700 - 512 = 188 high.
    out.height = std::min (tileHeight, size.height - y * tileHeight);
    return true;
}

int FakeTileLoader::getImageCount() { std::lock_guard<std::mutex> g (mutex); return imageCount; }

void FakeTileLoader::getResolution (int image, double& outH, double& outV)
{
    std::lock_guard<std::mutex> g (mutex);
    const bool ok = indexInRange (image, imageCount);
    outH = ok ? resolutionX : 0.0;
    outV = ok ? resolutionY : 0.0;
}

void FakeTileLoader::getTileSize (int image, int& outWidth, int& outHeight)
{
    std::lock_guard<std::mutex> g (mutex);
    const bool ok = indexInRange (image, imageCount);
    outWidth = ok ? tileWidth : 0;
    outHeight = ok ? tileHeight : 0;
}

void FakeTileLoader::getLevelSizes (int image, std::vector<qn_level_size>& out)
{
    std::lock_guard<std::mutex> g (mutex);
    out.clear();
    if (indexInRange (image, imageCount))
        out = levels;
}

void FakeTileLoader::getTileGrid (int level, int image, int& outAcross, int& outDown)
{
    std::lock_guard<std::mutex> g (mutex);
    outAcross = 0;
    outDown = 0;
    if (! levelInRange (level, image) || tileWidth <= 0 || tileHeight <= 0)
        return;
    const qn_level_size& size = levels[static_cast<size_t> (level)];
    outAcross = (size.width + tileWidth - 1) / tileWidth;
    outDown = (size.height + tileHeight - 1) / tileHeight;
}

void FakeTileLoader::getLevelSize (int level, int image, int& outWidth, int& outHeight)
{
    std::lock_guard<std::mutex> g (mutex);
    outWidth = 0;
    outHeight = 0;
    if (! levelInRange (level, image))
        return;
    outWidth = levels[static_cast<size_t> (level)].width;
    outHeight = levels[static_cast<size_t> (level)].height;
}

int FakeTileLoader::getPixelType (int level, int image)
{
    std::lock_guard<std::mutex> g (mutex);
    // -1 for a level or image out of range.
    return levelInRange (level, image) ? levelTypes[static_cast<size_t> (level)] : -1;
}

int64_t FakeTileLoader::getTotalTileCount (int image)
{
    int64_t total = 0;
    // Each getTileGrid call takes the mutex itself, so this method must not hold it; levels out of
    // range add 0.
    const int count = static_cast<int> (levels.size());
    for (int level = 0; level < count; ++level)
    {
        int across = 0, down = 0;
        getTileGrid (level, image, across, down);
        total += int64_t (across) * down;
    }
    return total;
}

int FakeTileLoader::getCompression (int image) { std::lock_guard<std::mutex> g (mutex); return indexInRange (image, imageCount) ? compression : 0; }
int FakeTileLoader::getSubsampling (int image) { std::lock_guard<std::mutex> g (mutex); return indexInRange (image, imageCount) ? 1 : 5; }
std::string FakeTileLoader::getDescription() { std::lock_guard<std::mutex> g (mutex); return description; }
int64_t FakeTileLoader::getFileSize() { std::lock_guard<std::mutex> g (mutex); return fileSize; }
int FakeTileLoader::getMagnification (int image) { std::lock_guard<std::mutex> g (mutex); return indexInRange (image, imageCount) ? magnification : 0; }

bool FakeTileLoader::tileExists (int x, int y, int level, int image)
{
    std::lock_guard<std::mutex> g (mutex);
    Size size;
    // True only for a tile inside its level's grid, or an associated picture the test has set, on
    // a valid image.
    return pictureSize (x, y, level, image, size);
}

//==============================================================================
void FakeTileLoader::setPixelPainter (Painter newPainter)
{
    std::lock_guard<std::mutex> g (mutex);
    painter = std::move (newPainter);
}

void FakeTileLoader::setBlankTiles (BlankTiles blank)
{
    std::lock_guard<std::mutex> g (mutex);
    blankTiles = std::move (blank);
}

bool FakeTileLoader::readTile (int x, int y, int level, int image, imageContainer* destination, int requestedType)
{
    const Key key { x, y, level };
    Size size;
    int delay = 0;
    bool fail = false;

    {
        std::unique_lock<std::mutex> g (mutex);
        // Counted before the gate, so waitForReads and readCount already see a read that is still
        // held.
        ++reads;
        ++readsPerKey[key];
        order.push_back (key);
        ++active;
        peakActive = std::max (peakActive, active);
        changed.notify_all();

        // The gate: a held tile waits here until the test releases it.
        if (holdEverything || held.count (key) > 0)
        {
            // waiting is a multiset because several reads of the same key may wait at once;
            // erasing by iterator removes only this read's entry.
            auto it = waiting.insert (key);
            changed.notify_all();
            // Waits until neither holdAll nor a hold of this key is in force, or gateTimeoutMs
            // passes; on timeout the read goes on and gateTimeouts records it.
            const bool opened = changed.wait_for (g, std::chrono::milliseconds (gateTimeoutMs),
                                                  [&] { return ! holdEverything && held.count (key) == 0; });
            if (! opened)
                gateTimeouts.fetch_add (1);
            waiting.erase (it);
        }

        const bool inRange = pictureSize (x, y, level, image, size);
        delay = readDelayMs;
        // Total sleep is the delay for every read plus this key's own, e.g. 10 + 50 = 60 ms.
        if (auto d = tileDelays.find (key); d != tileDelays.end())
            delay += d->second;

        // A null destination always fails, which also keeps the create call below from being
        // reached.
        fail = ! inRange || destination == nullptr || failEverything;
        // A count of -1 never reaches 0, so every read of the key fails; a positive count fails
        // that many reads and then stops; 0 has no effect.
        if (auto f = failures.find (key); f != failures.end() && f->second != 0)
        {
            fail = true;
            if (f->second > 0)
                --f->second;
        }
    }

    // Slept outside the lock, so other reads proceed meanwhile and can overlap.
    if (delay > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (delay));

    // The pixels are painted outside the lock, like a real decode, so
    // several threads really work at once.
    bool ok = false;
    // The picture is made in requestedType, not the level's configured type, so the samples follow
    // the type the caller asked for.
    if (! fail && destination->create (requestedType, size.width, size.height, false))
    {
        const int channels = destination->getChannels();
        const bool wide = destination->getBitsPerChannel() == 16;
        int samples[3] = { 0, 0, 0 };
        for (int c = 0; c < channels && c < 3; ++c)
            samples[c] = isAssociatedLevel (level) ? associatedValue (level) : pixelValue (requestedType, x, y, level, c);

        // Fails for a destination with more than three channels or a first sample of 0, as for an
        // unknown pixel type.
        ok = channels > 0 && channels <= 3 && samples[0] != 0;
        BlankTiles blank;
        {
            std::lock_guard<std::mutex> g (mutex);
            // The functions are copied under the lock and called without it, so a test may replace
            // them while reads run.
            blank = blankTiles;
        }
        // Blank tiles are still successful reads, only black; associated pictures are never
        // blanked.
        if (ok && blank && ! isAssociatedLevel (level) && blank (x, y, level))
            samples[0] = samples[1] = samples[2] = 0;
        if (ok)
        {
            uint8_t* data = nullptr;
            int step = 0;
            destination->lock (data, step);
            if (wide)
            {
                const uint16_t values[3] = { uint16_t (samples[0]), uint16_t (samples[1]), uint16_t (samples[2]) };
                // Fills the whole tile with the one colour first; a painter below then overwrites
                // every pixel.
                qn_imaging::set16u (values, channels, reinterpret_cast<uint16_t*> (data), step, size.width, size.height);
            }
            else
            {
                const uint8_t values[3] = { uint8_t (samples[0]), uint8_t (samples[1]), uint8_t (samples[2]) };
                qn_imaging::set8u (values, channels, data, step, size.width, size.height);
            }

            // A painter gives every pixel its own samples, by its position in the level.
            Painter paint;
            {
                std::lock_guard<std::mutex> g (mutex);
                paint = painter;
            }
            if (paint && ! isAssociatedLevel (level))
                for (int row = 0; row < size.height; ++row)
                    for (int column = 0; column < size.width; ++column)
                        for (int c = 0; c < channels && c < 3; ++c)
                        {
                            // The painter sees level coordinates: with 256-pixel tiles, column 10
                            // of tile x 2 is x 522.
                            const int v = paint (requestedType, x * tileWidth + column, y * tileHeight + row, level, c);
                            // The row offset uses the destination's step; each sample takes one
                            // byte, or two when wide.
                            uint8_t* at = data + size_t (row) * size_t (step) + size_t (column * channels + c) * (wide ? 2 : 1);
                            if (wide)
                            {
                                const uint16_t v16 = uint16_t (v);
                                // memcpy writes the 16-bit sample without assuming the address is
                                // aligned for uint16_t.
                                std::memcpy (at, &v16, 2);
                            }
                            else
                            {
                                *at = uint8_t (v);
                            }
                        }
            destination->unlock();
        }
    }

    {
        std::lock_guard<std::mutex> g (mutex);
        // Failed reads leave active too, so activeReads returns to 0 once every read has finished.
        --active;
        if (ok)
            ++successes;
    }
    // Wakes any waiter after active and successes have changed.
    changed.notify_all();
    return ok;
}
