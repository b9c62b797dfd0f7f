#pragma once
// Three single-channel images (one file each for red, green and blue) served
// as one colour image. Every tile is read from the three loaders at the same
// position and level and the three grey tiles are interleaved into one RGB
// tile; all geometry and descriptive facts come from the red loader. A tile
// whose level is not of one size in the three files is refused.
//
// The loader has no lock, cache or buffer of its own: it keeps no state
// between calls, and each of the three loaders serialises its own file
// access, so any number of tile threads may read through it at once.

#include "core/qn_stream.h"
#include "formats/qn_tileloader_base.h"

#include <string>

class MultiChannelLoader : public qn_tileloader_base
{
public:
    // outputType is 4 (8-bit RGB) or 12 (16-bit RGB). Takes a reference to
    // each loader that is given; createMultiChannelLoader is the checked way
    // to make one.
    MultiChannelLoader (int outputType, qn_tileloader_base* red, qn_tileloader_base* green, qn_tileloader_base* blue);
    ~MultiChannelLoader() override;

    int getImageCount() override { return 1; }
    void getResolution (int image, double& outHorizontal, double& outVertical) override;
    void getTileSize (int image, int& outWidth, int& outHeight) override;
    void getLevelSizes (int image, std::vector<qn_level_size>& out) override;
    void getTileGrid (int level, int image, int& outAcross, int& outDown) override;
    void getLevelSize (int level, int image, int& outWidth, int& outHeight) override;
    int getPixelType (int, int) override { return outputType; }
    int64_t getTotalTileCount (int image) override;
    bool readTile (int x, int y, int level, int image, imageContainer* destination, int requestedType) override;
    bool hasTileDecoder (int) override { return false; }
    bool createTileDecoder (qn_ptr<qn_tileDecoder_base>& out, int image) override;
    int getCompression (int image) override;
    int getSubsampling (int image) override;
    bool readThumbnailJpeg (qn_ptr<qn_raw_tile>&, int) override { return false; }
    std::string getDescription() override;
    int64_t getFileSize() override;
    bool readRawTile (int, int, int, int, qn_ptr<qn_raw_tile>&) override { return false; }
    bool readStoredTile (int, int, int, int, qn_ptr<qn_raw_tile>&) override { return false; }
    bool readJpegTables (int, int, qn_ptr<qn_raw_tile>&) override { return false; }
    int getMagnification (int image) override;
    bool tileExists (int x, int y, int level, int image) override;
    int getFormatCode() override { return 0; }

private:
    const int outputType;
    qn_ptr<qn_tileloader_base> red;
    qn_ptr<qn_tileloader_base> green;
    qn_ptr<qn_tileloader_base> blue;
};

// A merged loader over the three, holding one reference for the caller; null
// when any of them is missing or red's level 0 is neither 8-bit grey (6,
// giving 8-bit RGB) nor 16-bit grey (11, giving 16-bit RGB). Green and blue
// are not examined here: the channel check below is the caller's.
MultiChannelLoader* createMultiChannelLoader (qn_tileloader_base* red, qn_tileloader_base* green, qn_tileloader_base* blue);

// The check the separate-channel open road makes of each channel's loader
// against the red one, in order: grey (8 or 16 bits), the same pixel type,
// the same full-resolution size, the same tile size, the same list of level
// sizes (a strip file's reduced levels are not a pyramid's). Returns the
// message of the first rule broken, or an empty string when the loader fits.
// The red loader itself is checked with red == nullptr, which applies the
// first rule only.
std::string checkChannelLoader (qn_tileloader_base& loader, qn_tileloader_base* red);

// The open road of one channel file: the slide loader with inspection, else
// the strip TIFF loader. False, with no loader left alive, when neither
// accepts the file.
bool openChannelLoader (qn_stream* stream, qn_ptr<qn_tileloader_base>* out);
