#pragma once
// The one interface through which the rest of the system reads a slide: the
// tile engine asks it for level geometry and decoded tiles, the views and the
// open road for image count, sizes, resolution, magnification and the
// thumbnail, the properties window for the descriptive facts and the label
// and macro pictures.
//
// Vocabulary: an image is one pyramid inside the file (numbered from 0); a
// level is one resolution of an image, 0 being the finest (full size); tiles
// are addressed by column and row from the top left, the last column and row
// being cut to the level's edge. Negative levels name the associated
// pictures (AssociatedImage); for those the tile address is ignored and the
// whole picture is meant.
//
// Every index a caller passes is checked as 0 <= value < count: a negative
// image, level, column or row is out of range, except the negative level
// codes a given operation documents. Out of range gives the documented
// neutral answer ((0, 0) sizes, empty lists, 0 counts, false reads).
//
// One loader is called from several threads at once (message thread, tile
// threads and their secondary workers, preview, graph and export threads).
// Every implementation serialises the seeks and reads of its file under its
// own re-entrant lock and decodes level tiles outside that lock, so two
// threads can decode different tiles of one loader at the same time.

#include "core/qn_refcount.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class imageContainer;
class qn_raw_tile;
class qn_tileDecoder_base;

// The negative level numbers that name a slide's small pictures.
enum AssociatedImage : int32_t
{
    AssociatedImage_Thumbnail = -1,
    AssociatedImage_Label = -2,
    AssociatedImage_Macro = -3,
};

// Further special codes understood by readRawTile only; they let the slide
// loaders reuse the raw read for their own bookkeeping and have no caller
// outside them.
enum RawReadCode : int32_t
{
    RawReadCode_Directories = -512,       // level: the header and all directories as bytes
    RawReadCode_TagValue = -1024,         // level: the value bytes of one tag of one directory
    RawReadCode_DirectoryTile = -2048,    // image: one tile of any directory by its position in the file
    RawReadCode_Nothing = -4096,          // level: yields nothing
};

// Width and height of one level (or across and down of a grid).
struct qn_level_size
{
    int32_t width = 0;
    int32_t height = 0;

    bool operator== (const qn_level_size& other) const { return width == other.width && height == other.height; }
    bool operator!= (const qn_level_size& other) const { return ! (*this == other); }
};

// The tile-loader interface. It holds no data; loaders are shared objects
// (every holder keeps its own reference) and keep their stream for their
// whole life. The operations with a constant answer in every loader are
// given here; the others are each implementation's.
class qn_tileloader_base : public qn_refcount
{
public:
    qn_tileloader_base();
    ~qn_tileloader_base() override;

    // Loaders alive in the process, of every kind: a road that gives up must
    // leave none behind (tests and diagnostics only).
    static int liveInstances() { return instances.load(); }

    // Number of images (pyramids) in the file.
    virtual int getImageCount() = 0;

    // Pixels per inch, horizontally and vertically; 0 when the file gives none.
    virtual void getResolution (int image, double& outHorizontal, double& outVertical) = 0;

    // The image's tile size; (0, 0) for an image out of range.
    virtual void getTileSize (int image, int& outWidth, int& outHeight) = 0;

    // Size of every level of the image, finest first; empty out of range.
    virtual void getLevelSizes (int image, std::vector<qn_level_size>& out) = 0;

    // Tiles across and down of one level; (0, 0) out of range.
    virtual void getTileGrid (int level, int image, int& outAcross, int& outDown) = 0;

    // Width and height of one level; (0, 0) out of range.
    virtual void getLevelSize (int level, int image, int& outWidth, int& outHeight) = 0;

    // The PixelType a level decodes to; -1 when no type fits.
    virtual int getPixelType (int level, int image) = 0;

    // across x down summed over the image's levels; 0 out of range.
    virtual int64_t getTotalTileCount (int image) = 0;

    // Reads tile (x, y) of a level into the caller's destination, which the
    // loader (re)allocates to the tile's size (edge tiles cut to the level's
    // edge) and converts to requestedType. Levels -1 to -3 fill it with the
    // whole associated picture. On failure the content is unspecified and the
    // caller queues the request again.
    virtual bool readTile (int x, int y, int level, int image, imageContainer* destination, int requestedType) = 0;

    // Reserved; no caller.
    virtual bool reservedQueryA (int value);

    // Whether the image's JPEG tiles are YCbCr: false in every loader, which
    // always hands out converted pixels.
    virtual bool isYCbCr (int image);

    // Reserved; no caller.
    virtual bool reservedReadB (int a, int b, int c, int d, void* e, int f);

    // Whether createTileDecoder can make a decoder for the image's tiles.
    virtual bool hasTileDecoder (int image) = 0;

    // Reserved; no caller.
    virtual bool reservedQueryC (int value);

    // A new decoder (one reference) for the image's tiles.
    virtual bool createTileDecoder (qn_ptr<qn_tileDecoder_base>& out, int image) = 0;

    // The image's TiffCompression code; 0 out of range.
    virtual int getCompression (int image) = 0;

    // The image's SubsamplingCode; 5 out of range or without subsampling facts.
    virtual int getSubsampling (int image) = 0;

    // Reserved; no caller. 100 in every loader.
    virtual int reservedValueD();

    // The thumbnail as one self-contained stream (a single JPEG for a JPEG
    // thumbnail).
    virtual bool readThumbnailJpeg (qn_ptr<qn_raw_tile>& out, int image) = 0;

    // The file's description text, empty when there is none.
    virtual std::string getDescription() = 0;

    // Size of the file in bytes.
    virtual int64_t getFileSize() = 0;

    // The tile's bytes as a self-contained stream (tables merged in); also
    // the label and macro (levels -2, -3) and the RawReadCode requests.
    virtual bool readRawTile (int x, int y, int level, int image, qn_ptr<qn_raw_tile>& out) = 0;

    // The tile's bytes exactly as stored.
    virtual bool readStoredTile (int x, int y, int level, int image, qn_ptr<qn_raw_tile>& out) = 0;

    // The level's JPEGTables bytes.
    virtual bool readJpegTables (int level, int image, qn_ptr<qn_raw_tile>& out) = 0;

    // The objective the scanner names (20 for a 20x scan, as Aperio's
    // AppMag); 0 when the file names none. The slide's scale and the
    // magnification shown come from slideScaleOf (qn_slide_scale.h), which
    // takes this, the resolution and the description together.
    virtual int getMagnification (int image) = 0;

    // Called when a thread reading through this loader is stopped. A read in
    // progress is never interrupted; the hook does nothing.
    virtual void abort();

    // Called first thing in every worker's run loop; does nothing.
    virtual void threadStarted();

    // Whether the tile (or, for levels -1 to -3, the associated picture) exists.
    virtual bool tileExists (int x, int y, int level, int image) = 0;

    // The file's SlideFormatCode.
    virtual int getFormatCode() = 0;

protected:
    // The one index check of every loader: 0 <= value < count.
    static bool indexInRange (int64_t value, int64_t count) { return value >= 0 && value < count; }

    // True for the three associated-picture levels.
    static bool isAssociatedLevel (int level)
    {
        return level == AssociatedImage_Thumbnail || level == AssociatedImage_Label || level == AssociatedImage_Macro;
    }

private:
    static std::atomic<int> instances;
};
