#pragma once
// The loader of plain uncompressed strip TIFF and BigTIFF images, the
// fallback of the open road when the slide loader refuses a file. The image
// is served as virtual 256 x 256 tiles, and a pyramid is invented: level 0
// at full size and levels each four times smaller, whose tiles are shrunk
// from the full-resolution rows on demand with the cubic resampler.
//
// Every seek and read of the file runs under the loader lock; the shrinking
// and conversions run outside it on the calling thread's own buffers.

#include "core/qn_stream.h"
#include "formats/qn_svs_tiff_read.h"
#include "formats/qn_tileloader_base.h"
#include "platform/qn_lock.h"

#include <cstdint>
#include <string>
#include <vector>

class TIFFVirtualTileLoader : public qn_tileloader_base
{
public:
    static constexpr int32_t kTileSize = 256;

    explicit TIFFVirtualTileLoader (qn_stream* stream);
    ~TIFFVirtualTileLoader() override;

    TIFFVirtualTileLoader (const TIFFVirtualTileLoader&) = delete;
    TIFFVirtualTileLoader& operator= (const TIFFVirtualTileLoader&) = delete;

    // Reads the header and first directory and builds the levels; false for
    // any file this loader does not serve. Called once, by openVirtualTiffLoader.
    bool open();

    int getImageCount() override { return 1; }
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
    int getCompression (int) override { return 1; }
    int getSubsampling (int) override { return 1; }
    bool readThumbnailJpeg (qn_ptr<qn_raw_tile>&, int) override { return false; }
    std::string getDescription() override;
    int64_t getFileSize() override { return fileSize; }
    bool readRawTile (int, int, int, int, qn_ptr<qn_raw_tile>&) override { return false; }
    bool readStoredTile (int, int, int, int, qn_ptr<qn_raw_tile>&) override { return false; }
    bool readJpegTables (int, int, qn_ptr<qn_raw_tile>&) override { return false; }
    // A strip image names no objective: its scale comes from its resolution.
    int getMagnification (int) override { return 0; }
    bool tileExists (int x, int y, int level, int image) override;
    int getFormatCode() override { return 0; }

    // The edge tile size of a level of the given size: the remainder, or a
    // whole tile (at most the level) when the size divides evenly.
    static qn_level_size edgeSizeFor (qn_level_size levelSize);

private:
    // Reads one span of a full-resolution row into destination. Takes the lock.
    bool readRowSpan (int64_t row, int64_t firstColumn, int64_t columns, uint8_t* destination);
    bool readLevelZeroTile (int x, int y, imageContainer* destination);
    bool readReducedTile (int x, int y, int level, imageContainer* destination);

    qn_critical_section loaderLock;
    qn_ptr<qn_stream> stream;
    qn_svs_stream_read reader;
    int64_t fileSize = 0;
    qn_svs_header_read header;
    qn_svs_ifdDir_read directory;
    std::vector<uint64_t> stripOffsets;
    std::vector<uint64_t> stripByteCounts;
    std::string description;
    int64_t rowsPerStrip = 0;
    int32_t pixelType = -1;
    int32_t bytesPerPixel = 0;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    std::vector<qn_level_size> levelSizes;
    std::vector<qn_level_size> edgeSizes;
    std::vector<qn_level_size> tileGrids;
    std::vector<int32_t> scales;
    int64_t totalTiles = 0;
    double resolutionX = 0.0;
    double resolutionY = 0.0;
    bool swap16 = false;
};

// Makes a loader over the opened stream and opens it. True with the loader
// (one reference) in out; false, out untouched and no loader left alive,
// when an argument is missing or the file is not one this loader serves.
bool openVirtualTiffLoader (qn_stream* stream, qn_ptr<qn_tileloader_base>* out);
