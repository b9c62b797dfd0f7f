#pragma once
// Support for the export tests: slides made by vips with pixels that differ
// in every channel, a loader that counts (and can fail or watch) every tile
// read of the slide it wraps, a chain over it as a view builds one, and the
// independent answers of vips for a region of a page, turned.

#include "dialogs/OutputTaskRun.h"
#include "formats/qn_tileloader_base.h"
#include "tiles/qn_tile_layer.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace exporttest
{
    // A pyramid made by vips: width x height, three bands of noise (or one
    // with grey), 8 or 16 bits, tiles of tile pixels, compression "lzw",
    // "none" or "jpeg". False when vips failed.
    bool makePyramid (const std::string& path, int width, int height, int tile, const std::string& compression,
                      int bands = 3, bool sixteenBits = false);

    // A loader that reads through another and records every tile read.
    class CountingLoader : public qn_tileloader_base
    {
    public:
        struct Read
        {
            int x, y, level;
            std::thread::id thread;
            bool afterMark;          // started after mark() was called
        };

        explicit CountingLoader (qn_tileloader_base* inner);

        // Reads of a key (any thread) and every read in order.
        int readCount (int x, int y, int level) const;
        std::vector<Read> reads() const;
        int totalReads() const;
        void resetCounts();

        // Every read of the tile fails from now on (a tile whose bytes are
        // damaged in the file).
        void breakTile (int x, int y, int level);
        // Called at the start of every read, on the reading thread.
        void setOnRead (std::function<void (const Read&)> callback);
        // Reads from now on are counted as after the mark.
        void mark() { marked = true; }

        int getImageCount() override { return inner->getImageCount(); }
        void getResolution (int image, double& x, double& y) override { inner->getResolution (image, x, y); }
        void getTileSize (int image, int& w, int& h) override { inner->getTileSize (image, w, h); }
        void getLevelSizes (int image, std::vector<qn_level_size>& out) override { inner->getLevelSizes (image, out); }
        void getTileGrid (int level, int image, int& a, int& d) override { inner->getTileGrid (level, image, a, d); }
        void getLevelSize (int level, int image, int& w, int& h) override { inner->getLevelSize (level, image, w, h); }
        int getPixelType (int level, int image) override { return inner->getPixelType (level, image); }
        int64_t getTotalTileCount (int image) override { return inner->getTotalTileCount (image); }
        bool readTile (int x, int y, int level, int image, imageContainer* destination, int requestedType) override;
        bool isYCbCr (int image) override { return inner->isYCbCr (image); }
        bool hasTileDecoder (int image) override { return inner->hasTileDecoder (image); }
        bool createTileDecoder (qn_ptr<qn_tileDecoder_base>& out, int image) override { return inner->createTileDecoder (out, image); }
        int getCompression (int image) override { return inner->getCompression (image); }
        int getSubsampling (int image) override { return inner->getSubsampling (image); }
        bool readThumbnailJpeg (qn_ptr<qn_raw_tile>& out, int image) override { return inner->readThumbnailJpeg (out, image); }
        std::string getDescription() override { return inner->getDescription(); }
        int64_t getFileSize() override { return inner->getFileSize(); }
        bool readRawTile (int x, int y, int l, int i, qn_ptr<qn_raw_tile>& out) override { return inner->readRawTile (x, y, l, i, out); }
        bool readStoredTile (int x, int y, int l, int i, qn_ptr<qn_raw_tile>& out) override { return inner->readStoredTile (x, y, l, i, out); }
        bool readJpegTables (int l, int i, qn_ptr<qn_raw_tile>& out) override { return inner->readJpegTables (l, i, out); }
        int getMagnification (int image) override { return inner->getMagnification (image); }
        void abort() override { inner->abort(); }
        void threadStarted() override { inner->threadStarted(); }
        bool tileExists (int x, int y, int level, int image) override { return inner->tileExists (x, y, level, image); }
        int getFormatCode() override { return inner->getFormatCode(); }

    private:
        qn_ptr<qn_tileloader_base> inner;
        mutable std::mutex mutex;
        std::vector<Read> log;
        std::vector<std::tuple<int, int, int>> broken;
        std::atomic<bool> marked { false };
        std::function<void (const Read&)> onRead;
    };

    // A chain over a slide file or any loader, as a view builds it (requester bit 1).
    struct SlideChain
    {
        qn_ptr<CountingLoader> loader;
        qn_ptr<qn_tile_layer> root;

        bool open (const std::string& path);
        bool openLoader (qn_tileloader_base* source);
        qn_tile_layer* layerOfSize (int width, int height) const;
        OutputViewSnapshot snapshot() const;
        void dispose();
        ~SlideChain() { dispose(); }
    };

    // A control that never stops, recording the progress it is told.
    struct RecordingControl : OutputTaskControl
    {
        std::function<bool()> stopWhen;       // asked at every check; none: never
        std::vector<double> progressValues;
        std::atomic<int> stopChecks { 0 };

        bool shouldStop() override
        {
            ++stopChecks;
            return stopWhen && stopWhen();
        }
        void progress (double fraction) override { progressValues.push_back (fraction); }
    };

    // vips's pixels of a region of a page of a file, turned `rotation`
    // quarter turns clockwise, as raw interleaved samples.
    std::vector<uint8_t> vipsRegion (const std::string& file, int page, int x, int y, int width, int height, int rotation);

    // The raw samples of a whole image file as vips reads it.
    std::vector<uint8_t> vipsRaw (const std::string& file);

    // vipsheader's field of a file ("width", "bands", ...), trimmed.
    std::string vipsField (const std::string& file, const std::string& field);

    // The names in a folder.
    std::vector<std::string> folderEntries (const std::string& dir);

    // The entries of a TIFF's first directory as tiffdump prints them: tag
    // number -> its type name, count and values (as printed between < and
    // >, e.g. "8 8 8").
    struct TiffEntry
    {
        std::string type;
        long count = 0;
        std::string values;
    };
    std::map<int, TiffEntry> tiffTags (const std::string& file);
}
