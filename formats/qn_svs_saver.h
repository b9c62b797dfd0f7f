#pragma once
// The TIFF writer: little-endian TIFF or BigTIFF, decided when the file is
// finished. The export writes flat images through it as horizontal strips
// (uncompressed, or LZW with the horizontal predictor); the tiled pyramid
// mode (tiled main image, pyramid levels, thumbnail) builds its directories
// here, and its encoder threads hang off the locks and the event that each
// writer owns.
//
// Layout: the 16-byte header and the main directory (reserved at its
// BigTIFF size) come first, at 0 and 16; strips, out-of-line values and
// further directories are appended; finish rewrites the header and every
// directory in place in the chosen form.
//
// A false result of writeStrip or finish leaves the file unusable: the
// caller discards it.

#include "core/imageContainer.h"
#include "core/qn_raw_tile.h"
#include "core/qn_refcount.h"
#include "core/qn_stream.h"
#include "formats/qn_svs_write.h"
#include "platform/qn_lock.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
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

// One writer writes one file. Its locks, its queue event and its thread
// counters are its own, so that writers never share or free each other's.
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
    bool getPaused() const override { return paused; }
    void setPaused (bool p) override { paused = p; }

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
    bool writeHeader();
    // Waits until no encoder thread runs (none runs unless the tiled mode
    // started some).
    void waitForEncoderThreads();
    bool writeStripData (int stripIndex, int rows, imageContainer* strip);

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
    bool paused = false;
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

    // Locks of this writer: its own, the file lock of every strip and tile
    // write, the tile-directory lock and the tile-queue lock, and the
    // auto-reset event the encoder threads wait on.
    qn_critical_section ownLock;
    qn_critical_section fileLock;
    qn_critical_section tileDirectoryLock;
    qn_critical_section queueLock;
    std::condition_variable_any queueEvent;
    bool queueSignalled = false;
    qn_atomic_counter runningEncoders;
    int32_t configuredEncoderThreads = 0;
};

// Makes a writer over an output stream opened for writing (new or truncated)
// and hands out one reference; false only when it cannot be allocated.
bool createSvsSaver (qn_stream* output, qn_ptr<qn_svs_saver>& out);
