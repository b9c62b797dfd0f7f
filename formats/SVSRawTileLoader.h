#pragma once
// The pyramidal TIFF and BigTIFF slide reader: the state a slide loader keeps
// about its file (levels, tile geometry, compression, resolution, the
// thumbnail, label and macro directories) and the access to the stored bytes
// of its tiles. SVSTileLoader derives it and adds the decoding of tiles into
// pixels; this class itself answers -1 for pixel types and false for decoded
// reads.
//
// Inspection (inspectSlide) reads the header and the first directory; the
// rest of the directory chain is read once, by the first operation that
// needs it, under the loader lock. After that the tables never change, so
// the threads that share a loader read them freely. Every seek and read of
// the file, and every lazy fetch of directory values, runs under the loader
// lock; decoding (LZW, predictor, the JPEG tables merge) runs outside it.

#include "core/qn_raw_tile.h"
#include "core/qn_stream.h"
#include "formats/qn_svs_tiff_read.h"
#include "formats/qn_tileloader_base.h"
#include "platform/qn_lock.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class SVSRawTileLoader;

// Reads the header and first directory, decides the SlideFormatCode and
// answers whether the loader accepts the file (qn_slide_variants.cpp).
bool inspectSlide (SVSRawTileLoader* loader);

// The resolution in pixels per inch that the resolution tags of a directory
// give, per centimetre or per inch, both directions positive (the
// horizontal value serves both); false, the resolution untouched, when they
// give none. No magnification comes from here: what a resolution means as a
// scale, in whatever unit, is decided in one place (qn_slide_scale.h).
// Callers hold the loader lock (the values are fetched).
bool resolutionFromTags (const qn_svs_ifdDir_read& directory, qn_svs_stream_read& reader, qn_critical_section& loaderLock,
                         double& outHorizontal, double& outVertical);

// Whether the pixels a directory's tags describe are pixels its tiles can
// be read as: a pixel type the loader knows, every sample of one depth, and
// for JPEG and JPEG 2000 tiles 8-bit grey (one sample) or three 8-bit
// samples, which is all their decoders give; uncompressed and LZW tiles
// are read as rows of pixels, so never stored YCbCr. A level reported as a
// type no read delivers would have every tile fail at every retry. Takes
// the lock (the values are fetched).
bool hasDeliverablePixels (const qn_svs_ifdDir_read& directory, qn_svs_stream_read& reader, qn_critical_section& loaderLock);

// Bytes per pixel of a level's pixels as the raw tiles carry them: 1 for 8-bit
// grey, 2 for 16-bit grey, 6 for 16-bit RGB, 3 for every other type.
int rawBytesPerPixel (int pixelType);

// The Predictor (317) of a directory: 1 when the tag is absent, -1 when it is
// there but gives no readable value. Fetches under the loader lock.
int32_t predictorOfDirectory (const qn_svs_ifdDir_read& directory, qn_svs_stream_read& reader, qn_critical_section& loaderLock);

// Whether the predictor of a directory is one its pixels can be read with.
// LZW pixels are read with none (1) or horizontal differencing (2) only: any
// other value (3, floating point, or one no reader knows) would give wrong
// pixels reported as read. Other compressions have no predictor step, and
// TIFF readers ignore the tag on them.
bool hasReadablePredictor (const qn_svs_ifdDir_read& directory, qn_svs_stream_read& reader, qn_critical_section& loaderLock);

class SVSRawTileLoader : public qn_tileloader_base
{
public:
    // Takes a reference to the stream; nothing is read before inspection.
    explicit SVSRawTileLoader (qn_stream* stream);
    ~SVSRawTileLoader() override;

    SVSRawTileLoader (const SVSRawTileLoader&) = delete;
    SVSRawTileLoader& operator= (const SVSRawTileLoader&) = delete;

    // Reads the directories after the first: further levels of image 0 and
    // the thumbnail, label and macro pictures. Runs once: later calls answer
    // true at once, even when the first one stopped at a broken directory.
    // True when at least one level exists.
    bool readDirectoryChain();

    // Width of the last column and height of the last row of a level; (0, 0)
    // out of range.
    void getEdgeSize (int level, int image, int& outWidth, int& outHeight);

    // The directory of a level, or the shared empty directory.
    const qn_svs_ifdDir_read& findLevelDirectory (int image, int level) const;

    // The directory of an associated picture (-1 thumbnail, -2 label,
    // -3 macro); the shared empty directory when the file has none.
    const qn_svs_ifdDir_read& associatedDirectory (int level) const;

    // Offset and byte count of tile number index of a directory. The tile
    // must lie inside the file and its byte count under the cap for the
    // directory's tile size. Takes the loader lock.
    bool locateTile (const qn_svs_ifdDir_read& directory, int64_t index, uint64_t& outOffset, uint32_t& outByteCount);

    // The largest byte count a stored tile of this directory may have: four
    // times its pixel bytes plus 1 MiB (never above a raw tile's maximum).
    int64_t storedTileCap (const qn_svs_ifdDir_read& directory);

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
    bool hasTileDecoder (int image) override;
    bool createTileDecoder (qn_ptr<qn_tileDecoder_base>& out, int image) override;
    int getCompression (int image) override;
    int getSubsampling (int image) override;
    bool readThumbnailJpeg (qn_ptr<qn_raw_tile>& out, int image) override;
    std::string getDescription() override;
    int64_t getFileSize() override;
    bool readRawTile (int x, int y, int level, int image, qn_ptr<qn_raw_tile>& out) override;
    bool readStoredTile (int x, int y, int level, int image, qn_ptr<qn_raw_tile>& out) override;
    bool readJpegTables (int level, int image, qn_ptr<qn_raw_tile>& out) override;
    int getMagnification (int image) override;
    bool tileExists (int x, int y, int level, int image) override;
    int getFormatCode() override;

    // Each side of a tile is at most this many pixels and a tile at most
    // kMaxTilePixels pixels: a larger tile is no slide's, and would make every
    // read ask for gigabytes.
    static constexpr int32_t kMaxTileSide = 16384;
    static constexpr int64_t kMaxTilePixels = int64_t (1) << 26;
    // A level has at most this many tiles: its tile tables could list no
    // more in classic TIFF form (4-byte offsets in the largest value block
    // an entry may load). The strip TIFF loader's virtual grid keeps to it too.
    static constexpr int64_t kMaxLevelTiles = int64_t (kMaxTiffValueBytes / 4);
    // The chain is bounded so that a hostile file cannot keep the reader busy
    // or fill memory with directory copies.
    static constexpr size_t kMaxDirectories = 1024;
    static constexpr size_t kMaxChainEntries = 200000;

protected:
    friend bool inspectSlide (SVSRawTileLoader* loader);

    // The whole label (-2) or macro (-3) picture as one raw tile; the
    // decoding loader supplies it.
    virtual bool readAssociatedPicture (int level, qn_ptr<qn_raw_tile>& out);

    // The level's pixel type from its directory; -1 out of range. Takes the lock.
    int levelPixelType (int absoluteLevel);

    // Whether a tiled directory can serve as a level: a size, a sane tile size,
    // a known compression and pixel layout in one plane, a stored location
    // for every tile of its grid, and for JPEG 2000 a first tile whose
    // codestream decodes to the level's pixels. Later levels must also match
    // level 0's tile size and compression. Takes the lock (the tile tables
    // are fetched).
    bool isUsableLevelDirectory (const qn_svs_ifdDir_read& directory, bool firstLevel);

    // Whether the codestream of a JPEG 2000 level's first tile decodes to
    // pixels of the level's type, judged from the SIZ segment at its start
    // (a few dozen bytes read): a grey level's must be grey, a colour
    // level's may be grey or colour, since grey comes out as RGB but colour
    // never as grey; and it must fit the tile. A first tile that cannot be
    // located or whose bytes hold no SIZ segment is a damaged tile, left to
    // fail alone. Takes the lock.
    bool codestreamGivesLevelPixels (const qn_svs_ifdDir_read& directory);

    // Appends a tiled directory as the next level of image 0.
    void appendLevel (const qn_svs_ifdDir_read& directory);

    // Makes sure the chain was read; after it the tables are final.
    void ensureChain();

    // Seeks and reads count bytes at offset into destination, under the lock.
    bool readFileBytes (uint64_t offset, uint32_t count, uint8_t* destination);

    // The stored bytes of a JPEG tile made self-contained: SOI, the tables
    // without their own SOI and EOI, the tile without its SOI; then the
    // component identifiers normalised. tables may be null (a tile that is
    // already self-contained).
    bool readCompletedJpeg (const qn_svs_ifdItem_read* tables, uint64_t offset, uint32_t count,
                            int nominalWidth, int nominalHeight, qn_ptr<qn_raw_tile>& out);

    // The special reads of readRawTile.
    bool readDirectoryDump (qn_ptr<qn_raw_tile>& out);
    bool readTagValue (int directoryPosition, int tag, qn_ptr<qn_raw_tile>& out);
    bool readDirectoryTile (int x, int y, int directoryPosition, qn_ptr<qn_raw_tile>& out);

    // True when 16-bit samples of this file must be swapped to reach host order.
    bool needsSwap16() const;

    // --- state, filled by inspection and the chain reader
    qn_ptr<qn_refcount> settingsObject;          // the codec settings' shared object
    std::vector<int32_t> magnifications;         // per image
    int64_t fileSize = 0;
    qn_critical_section loaderLock;              // every seek and read, every lazy fetch
    qn_critical_section thumbnailLock;           // taken before loaderLock, never after
    uint64_t nextDirectoryOffset = 0;            // 0 once the chain has been read
    std::string description;
    qn_ptr<qn_stream> stream;
    qn_svs_stream_read reader;
    int32_t formatCode = 0;
    int32_t imageCount = 0;
    std::vector<qn_level_size> levelSizes;       // every level of every image, finest first
    std::vector<qn_level_size> tileSizes;        // per image
    std::vector<int32_t> subsamplings;           // per image (SubsamplingCode)
    std::vector<int32_t> compressions;           // per image (TiffCompression)
    std::vector<int32_t> firstLevels;            // per image, into the per-level lists
    std::vector<int32_t> levelCounts;            // per image
    std::vector<int32_t> jpegTablesIndex;        // per level: the level whose JPEGTables it uses
    std::vector<qn_level_size> tileGrids;        // per level (across, down)
    std::vector<qn_level_size> edgeSizes;        // per level (last column width, last row height)
    std::vector<int64_t> totalTileCounts;        // per image, 0 = not computed
    qn_svs_header_read header;
    std::vector<qn_svs_ifdDir_read> allDirectories;    // file order
    std::vector<qn_svs_ifdDir_read> levelDirectories;  // level order
    qn_svs_ifdDir_read thumbnailDirectory;
    qn_svs_ifdDir_read labelDirectory;
    qn_svs_ifdDir_read macroDirectory;
    double resolutionX = 0.0;
    double resolutionY = 0.0;
    std::atomic<bool> chainRead { false };
};
