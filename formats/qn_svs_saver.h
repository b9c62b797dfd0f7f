#pragma once
// The TIFF writer: little-endian TIFF or BigTIFF, decided when the file is
// finished. The export writes flat images through it as horizontal strips
// (uncompressed, or LZW with the horizontal predictor). The tiled pyramid
// mode writes a tiled main image, further tiled directories for pyramid
// levels and a thumbnail; its tiles are queued with queueTile and encoded
// either on the calling thread or on the writer's encoder threads.
//
// Layout: the 16-byte header and the main directory (reserved at its
// BigTIFF size) come first, at 0 and 16; strips, tiles, out-of-line values
// and further directories are appended; finish rewrites the header and every
// directory in place in the chosen form. In the minimal layout every
// directory is reserved before the first tile, one directly after the other.
//
// Until finish succeeds the header names no first directory (offset 0), so
// no reader takes an unfinished, aborted or failed file for an image. A
// false result of writeStrip, queueTile or finish leaves the file unusable:
// the caller deletes it.

#include "core/imageContainer.h"
#include "core/qn_raw_tile.h"
#include "core/qn_refcount.h"
#include "core/qn_stream.h"
#include "formats/qn_global.h"
#include "formats/qn_svs_write.h"
#include "formats/qn_svstile_saver.h"
#include "formats/qn_tile_source.h"
#include "platform/qn_lock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The writer's interface, in slot order.
class qn_svs_saver_base
{
public:
    virtual ~qn_svs_saver_base() = default;

    virtual bool setJpegTableSource (qn_raw_tile* source) = 0;
    virtual void setResolution (double xPixelsPerInch, double yPixelsPerInch) = 0;
    virtual void setTileSize (int width, int height) = 0;
    virtual bool beginStrips (int width, int height, int pixelType, int rowsPerStrip) = 0;
    virtual bool beginTiledLevel (int width, int height, int levelCode, int quality, qn_raw_tile* tableSource) = 0;
    virtual bool addDirectory (int levelCode, int width, int height, int quality, qn_raw_tile* tableSource) = 0;
    virtual bool reservedTileOpA (int, int, int, int) = 0;
    virtual bool reservedTileOpB (int, int, int, int) = 0;
    virtual bool writeStrip (int firstRow, imageContainer* strip) = 0;
    virtual bool reservedTileOpC (int, int, int, int, int, int, int) = 0;
    virtual bool setThumbnail (int levelCode, int width, int height, int tilesAcross, int tilesDown, int quality) = 0;
    virtual bool setThumbnailFromJpeg (qn_raw_tile* jpeg) = 0;
    virtual bool finish() = 0;
    virtual void abort() = 0;
    virtual void setCompression (int compression) = 0;
    virtual void setSubsampling (int subsamplingCode) = 0;
    virtual void setColourCode (int pixelType) = 0;
    virtual void setReservedOption (int value) = 0;
    virtual int getCompression() const = 0;
    virtual void setDescription (const std::string& text) = 0;
    virtual void setAsciiTag (int tag, const std::string& text) = 0;
    virtual void setJ2kEncoderFlag (uint8_t flag) = 0;
    virtual uint8_t getJ2kEncoderFlag() const = 0;
    virtual void setJpegEncoderFlag (uint8_t flag) = 0;
    virtual uint8_t getJpegEncoderFlag() const = 0;
    virtual void setMagnification (double magnification, double secondValue) = 0;
    virtual void setMinimalLayout (bool minimal) = 0;
    virtual bool getMinimalLayout() const = 0;
    virtual bool reservedCheckD() = 0;
    virtual bool getPaused() const = 0;
    virtual void setPaused (bool paused) = 0;
};

// Fits a thumbnail size into 1024 x 768, keeping its aspect (floor).
void fitThumbnailSize (int width, int height, int& outWidth, int& outHeight);

// The number of the description's "|AppMag = " part for a magnification,
// empty for none (below 1, or not a finite number). Slide readers take
// AppMag as the objective's power and read it only as a whole number: a
// magnification within 2 % of a whole number (a 20X scan calibrated at
// 20.04X, its quarter at 5.01X) is written as that number; any other (the
// 2.5X of a 40X scan's sixteenth) with at most two decimals ("2.5",
// "1.25"), which such readers leave unread rather than take for another
// power. Locale-free.
std::string appMagText (double magnification);

// One writer writes one file. Its locks, its queue, its queue event and its
// encoder threads are its own, so that writers never share or free each
// other's and several may work at once.
//
// Encoder threads: as many as the codec settings configure (none by
// default), started when the first tile is queued. They take items oldest
// first; finish queues an end marker behind everything queued and waits
// for them, abort puts one in front of the queue. Releasing a writer whose
// threads still run aborts it.
class qn_svs_saver : public qn_svs_saver_base, public qn_refcount
{
public:
    explicit qn_svs_saver (qn_stream* output);
    ~qn_svs_saver() override;

    bool setJpegTableSource (qn_raw_tile* source) override;
    void setResolution (double x, double y) override { resolution[0] = x; resolution[1] = y; }
    void setTileSize (int width, int height) override;
    bool beginStrips (int width, int height, int pixelType, int rowsPerStrip) override;
    bool beginTiledLevel (int width, int height, int levelCode, int quality, qn_raw_tile* tableSource) override;
    bool addDirectory (int levelCode, int width, int height, int quality, qn_raw_tile* tableSource) override;
    bool reservedTileOpA (int, int, int, int) override { return false; }
    bool reservedTileOpB (int, int, int, int) override { return false; }
    bool writeStrip (int firstRow, imageContainer* strip) override;
    bool reservedTileOpC (int, int, int, int, int, int, int) override { return false; }
    bool setThumbnail (int levelCode, int width, int height, int tilesAcross, int tilesDown, int quality) override;
    bool setThumbnailFromJpeg (qn_raw_tile* jpeg) override;
    bool finish() override;
    void abort() override;
    void setCompression (int code) override { compression = code; }
    void setSubsampling (int code) override { subsampling = code; }
    void setColourCode (int pixelType) override { colourCode = pixelType; }
    void setReservedOption (int value) override { reservedOption = value; }
    int getCompression() const override { return compression; }
    void setDescription (const std::string& text) override { description = text; }
    void setAsciiTag (int tag, const std::string& text) override;
    void setJ2kEncoderFlag (uint8_t flag) override { j2kEncoderFlag = flag; }
    uint8_t getJ2kEncoderFlag() const override { return j2kEncoderFlag; }
    void setJpegEncoderFlag (uint8_t flag) override { jpegEncoderFlag = flag; }
    uint8_t getJpegEncoderFlag() const override { return jpegEncoderFlag; }
    void setMagnification (double m, double second) override { magnification = m; secondMagnification = second; }
    void setMinimalLayout (bool minimal) override { minimalLayout = minimal; }
    bool getMinimalLayout() const override { return minimalLayout; }
    bool reservedCheckD() override { return true; }
    bool getPaused() const override { return paused.load(); }
    void setPaused (bool p) override { paused.store (p); }

    // The producer of the tiled mode: encodes and writes tile (column, row)
    // of the directory with that level code (the main image's code given to
    // beginTiledLevel, a pyramid level's given to addDirectory, -1 for the
    // thumbnail of setThumbnail, whose "tiles" are its 16-row strips with
    // column 0). A container or Y plane is the whole tile, or only its part
    // inside the image at the right and bottom edges (the rest is filled by
    // repeating the last column and row); a thumbnail strip is exactly its
    // rows. The tile takes its directory's quality, colour code and JPEG
    // table source and the writer's subsampling setting.
    //
    // Without encoder threads the tile is encoded and written before this
    // returns, and the result says whether it was. With threads it is
    // queued (after waiting, in bounded polls, while the threads ask the
    // producer to pause) and the result says whether it was accepted;
    // finish reports tiles that were never written. Before the first tile
    // the header and the main directory are written (in the minimal layout
    // every directory). False for a directory or position that does not
    // exist, a tile already written, a source that does not fit, and after
    // finish or abort.
    bool queueTile (int levelCode, int column, int row, qn_tile_source* source);

    // Encoder threads started so far and still running (for tests).
    int getStartedEncoderThreads() const;
    int getRunningEncoderThreads() const { return runningEncoders.get(); }
    // For tests and the export's diagnostics.
    const qn_svs_ifdDir& getMainDirectory() const { return mainDirectory; }
    bool isBigTiff() const { return header.bigTiff != 0; }

private:
    // Builds the entries of a directory of kind 0 (main image, pyramid
    // level) or -1 (thumbnail); entries already present are kept.
    bool buildEntries (qn_svs_ifdDir& directory, int kind);
    bool applyTableSource (qn_svs_ifdDir& directory, qn_raw_tile* source);
    // Completes the main directory and writes the header and it, at 0 and 16.
    bool writeHeaderAndMainDirectory();
    // The header in its form; it names the first directory only when finished.
    bool writeHeader (bool finished);
    // Waits, polling every 100 ms, until no encoder thread runs, then joins
    // the threads started.
    void waitForEncoderThreads();
    bool writeStripData (int stripIndex, int rows, imageContainer* strip);

    // --- tiled mode (qn_svs_saver_tiles.cpp)
    qn_svs_ifdDir* findTiledDirectory (int levelCode);
    // The header and main directory, and in the minimal layout every other
    // directory right behind it; once, before the first tile.
    bool placeDirectoriesForTiles();
    // Whether the source fits the tile (or strip): its container, or Y
    // plane with chroma planes of planeCode, is the whole tile or its part
    // inside the image.
    bool checkTileSource (const qn_svs_ifdDir& directory, int column, int row, int planeCode, qn_tile_source& source) const;
    void startEncoderThreads();
    void encoderThreadMain();
    // Encodes the item into its bytes with the workspace's encoder for its
    // compression; false (with the message) on failure.
    bool encodeItem (qn_svstile_saver& item, qn_tile_workspace& workspace);
    // Appends the item's bytes to the file as its tile, once per position.
    bool writeTileItem (qn_svstile_saver& item);
    void pushEndMarker (bool inFront);
    void clearQueue();
    // A tiled directory or thumbnail some of whose tiles or strips were never written.
    bool hasMissingSegments() const;
    bool writeJpegThumbnailBytes();
    qn_svs_stream output;
    qn_svs_header header;
    qn_svs_ifdDir mainDirectory;
    std::vector<std::unique_ptr<qn_svs_ifdDir>> directories;

    // Settings.
    double resolution[2] = { 0.0, 0.0 };
    int tileWidth = 512;
    int tileHeight = 512;
    int compression = 7;
    int subsampling = 5;
    int colourCode = 3;
    int reservedOption = 0;
    std::string description;
    std::map<int, std::string> asciiTags;
    uint8_t j2kEncoderFlag = 0;
    uint8_t jpegEncoderFlag = 0;
    double magnification = 20.0;
    double secondMagnification = 0.5;
    bool minimalLayout = false;
    bool stripMode = false;

    // The flat image.
    int imageWidth = 0;
    int imageHeight = 0;
    int pixelType = 4;
    int rowsPerStrip = 0;
    bool mainWritten = false;
    std::vector<uint8_t> stripsWritten;

    qn_ptr<qn_raw_tile> tableSource;
    qn_ptr<qn_raw_tile> thumbnailSource;
    int thumbnailLevel = -1;

    // The tiled mode.
    bool tilesPlaced = false;       // header and directories written for the tiles
    std::atomic<bool> finished { false };
    std::atomic<bool> aborted { false };

    // Locks of this writer: its own, the file lock of every strip and tile
    // write, the tile-directory lock and the tile-queue lock; the queue and
    // the auto-reset event the encoder threads wait on. The queue lock is
    // never held while encoding or writing; the tile-directory lock and the
    // file lock are taken one after the other, never nested.
    qn_critical_section ownLock;
    qn_critical_section fileLock;
    qn_critical_section tileDirectoryLock;
    mutable qn_critical_section queueLock;
    qn_critical_section sourceLock;   // around copying pixels out of tile sources
    qn_critical_section syncLock;     // around tiles encoded on the calling thread
    qn_tile_workspace syncWorkspace;
    std::condition_variable_any queueEvent;
    bool queueSignalled = false;
    std::deque<std::unique_ptr<qn_svstile_saver>> tileQueue;
    std::atomic<bool> paused { false };

    qn_atomic_counter runningEncoders;
    std::mutex encoderEndMutex;
    std::condition_variable encoderEnded;
    int32_t configuredEncoderThreads = 0;
    std::thread encoderThreads[qn_global::maxEncoderThreads];
    bool threadsLaunched = false;   // under the queue lock, with the two below
    int threadsStarted = 0;
};

// Makes a writer over an output stream opened for writing (new or truncated)
// and hands out one reference; false only when it cannot be allocated.
bool createSvsSaver (qn_stream* output, qn_ptr<qn_svs_saver>& out);
