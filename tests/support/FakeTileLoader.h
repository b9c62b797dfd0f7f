#pragma once
// A tile loader for engine tests: level sizes, tile size and pixel type are
// set by the test, and every tile is painted in one colour that tells its
// column, row and level (pixelValue), so a test can tell where any pixel of a
// merged or halved tile came from.
//
// A test can slow reads down, make them fail, and hold a read at a gate until
// it opens it (to catch a worker in the middle of a read); it can count the
// reads of each tile and see the order in which reads started. Everything is
// safe to call from any thread while workers read.
//
// Gates never hold a read for ever: after gateTimeoutMs the read goes on and
// gateTimedOut() says so, so a failing test cannot hang the suite.

#include "formats/qn_tileloader_base.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class FakeTileLoader : public qn_tileloader_base
{
public:
    // Position of a tile in the loader's own numbering (level 0 finest).
    struct Key
    {
        int x = 0;
        int y = 0;
        int level = 0;

        bool operator< (const Key& o) const
        {
            if (level != o.level) return level < o.level;
            if (y != o.y) return y < o.y;
            return x < o.x;
        }
        bool operator== (const Key& o) const { return x == o.x && y == o.y && level == o.level; }
    };

    // A new loader with one reference: one image whose levels have the given
    // sizes (finest first), tiles of tileWidth x tileHeight, every level
    // decoding to pixelType.
    static FakeTileLoader* create (const std::vector<qn_level_size>& levelSizes, int tileWidth, int tileHeight,
                                   int pixelType = 4);

    // The sample one channel of a tile's pixels holds when read as type
    // (4 R,G,B; 1 B,G,R; 6 grey; 11 grey 16; 12 R,G,B 16). Never 0, so a
    // painted pixel is always told apart from a cleared one.
    static int pixelValue (int type, int x, int y, int level, int channel);

    // The sample of an associated picture (level -1, -2 or -3), every channel.
    static int associatedValue (int level) { return 200 - level; }

    // Loaders alive in the process, for tests that check nothing leaks.
    static int liveInstances() { return instances.load(); }

    // --- Configuration (any thread, any time).
    void setImageCount (int count);
    void setLevelPixelType (int level, int type);
    void setResolution (double horizontal, double vertical);
    void setMagnification (int value);
    void setDescription (const std::string& text);
    void setFileSize (int64_t bytes);
    void setCompression (int code);   // TiffCompression code, 1 by default
    void setAssociatedImage (int level, int width, int height);   // level -1, -2 or -3

    // Paints every pixel of a level tile with painter (type, x, y, level,
    // channel), x and y counted in the level's pixels, instead of the tile's
    // one colour. Reads begun before the call may paint either way.
    using Painter = std::function<int (int type, int x, int y, int level, int channel)>;
    void setPixelPainter (Painter painter);

    // Level tiles for which blank (x, y, level) is true read as black, every
    // sample 0 (a vast level whose few painted tiles are all a test looks at).
    using BlankTiles = std::function<bool (int x, int y, int level)>;
    void setBlankTiles (BlankTiles blank);

    // Every read sleeps this long (after its gate), and one tile longer.
    void setReadDelay (int milliseconds);
    void setTileDelay (const Key& key, int milliseconds);

    // The next `times` reads of key fail (-1: every read fails); failAll makes
    // every read fail until it is cleared.
    void failTile (const Key& key, int times = -1);
    void failAll (bool on);

    // Gates: a read of a held tile waits until the tile is released. holdAll
    // holds every tile (releaseAll opens every gate and clears holdAll).
    void holdTile (const Key& key);
    void releaseTile (const Key& key);
    void holdAll (bool on);
    void releaseAll();
    void setGateTimeout (int milliseconds);

    // Waits until a read of key is waiting at its gate; false on timeout.
    bool waitUntilHeld (const Key& key, int timeoutMs = 5000);

    // Waits until `count` reads have started in total; false on timeout.
    bool waitForReads (int count, int timeoutMs = 5000);

    // --- Observation.
    int readCount (const Key& key) const;       // readTile calls for key, failed ones included
    int totalReads() const;
    int successfulReads() const;
    int peakConcurrentReads() const;            // most reads in progress at one time
    int activeReads() const;
    std::vector<Key> readOrder() const;         // keys in the order reads started
    int abortCount() const { return aborts.load(); }
    int threadStartedCount() const { return threadStarts.load(); }
    bool gateTimedOut() const { return gateTimeouts.load() > 0; }
    void resetCounters();

    // --- qn_tileloader_base
    int getImageCount() override;
    void getResolution (int image, double& outHorizontal, double& outVertical) override;
    void getTileSize (int image, int& outWidth, int& outHeight) override;
    void getLevelSizes (int image, std::vector<qn_level_size>& out) override;
    void getTileGrid (int level, int image, int& outAcross, int& outDown) override;
    void getLevelSize (int level, int image, int& outWidth, int& outHeight) override;
    int getPixelType (int level, int image) override;
    int64_t getTotalTileCount (int image) override;
    bool readTile (int x, int y, int level, int image, imageContainer* destination, int requestedType) override;
    bool hasTileDecoder (int) override { return false; }
    bool createTileDecoder (qn_ptr<qn_tileDecoder_base>&, int) override { return false; }
    int getCompression (int image) override;
    int getSubsampling (int image) override;
    bool readThumbnailJpeg (qn_ptr<qn_raw_tile>&, int) override { return false; }
    std::string getDescription() override;
    int64_t getFileSize() override;
    bool readRawTile (int, int, int, int, qn_ptr<qn_raw_tile>&) override { return false; }
    bool readStoredTile (int, int, int, int, qn_ptr<qn_raw_tile>&) override { return false; }
    bool readJpegTables (int, int, qn_ptr<qn_raw_tile>&) override { return false; }
    int getMagnification (int image) override;
    void abort() override { aborts.fetch_add (1); }
    void threadStarted() override { threadStarts.fetch_add (1); }
    bool tileExists (int x, int y, int level, int image) override;
    int getFormatCode() override { return 0; }

    ~FakeTileLoader() override;

private:
    FakeTileLoader (const std::vector<qn_level_size>& levelSizes, int tileWidth, int tileHeight, int pixelType);

    struct Size { int width = 0; int height = 0; };

    // Size of the picture read for (x, y, level); false when out of range.
    // Called with the mutex held.
    bool pictureSize (int x, int y, int level, int image, Size& out) const;
    bool levelInRange (int level, int image) const;

    mutable std::mutex mutex;
    std::condition_variable changed;

    std::vector<qn_level_size> levels;
    std::vector<int> levelTypes;
    int tileWidth;
    int tileHeight;
    int imageCount = 1;
    double resolutionX = 0.0;
    double resolutionY = 0.0;
    int magnification = 20;
    std::string description;
    int64_t fileSize = 0;
    int compression = 1;
    std::map<int, Size> associated;

    int readDelayMs = 0;
    std::map<Key, int> tileDelays;
    std::map<Key, int> failures;
    bool failEverything = false;

    Painter painter;
    BlankTiles blankTiles;

    std::set<Key> held;
    bool holdEverything = false;
    std::multiset<Key> waiting;
    int gateTimeoutMs = 20000;

    std::map<Key, int> readsPerKey;
    std::vector<Key> order;
    int reads = 0;
    int successes = 0;
    int active = 0;
    int peakActive = 0;

    std::atomic<int> aborts { 0 };
    std::atomic<int> threadStarts { 0 };
    std::atomic<int> gateTimeouts { 0 };

    static std::atomic<int> instances;
};
