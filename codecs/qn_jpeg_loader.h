#pragma once
// Reading one complete JPEG stream held in a qn_stream (in practice a memory
// stream over one tile's bytes):
// - qn_JPEGFileInfo, the facts of its header (size, density, colour code,
//   output types, chroma subsampling, estimated quality);
// - qn_JPEGLoader, the whole image at once, interleaved (RGB or grey) or as
//   Y, Cb and Cr planes without colour conversion or chroma upsampling;
// - qn_JPEGStripLoader, the same image in bands of rows.
//
// All of them run libjpeg through the shared glue: the throwing error exit,
// the stream source manager, a catch-all handler around every library call.
// A loader and what it hands out belong to the thread that made them.

#include "codecs/qn_jpeg_glue.h"
#include "codecs/qn_jpeg_planes.h"
#include "core/imageContainer.h"
#include "core/qn_codes.h"
#include "core/qn_refcount.h"
#include "core/qn_stream.h"

#include <cstdint>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

using qn_size_pair = std::pair<int32_t, int32_t>;

// The interface of the facts of an image file's header.
class qn_FileInfo
{
public:
    virtual ~qn_FileInfo() = default;

    virtual bool isValid() const = 0;
    virtual std::vector<qn_size_pair> getSizes() const = 0;
    virtual qn_size_pair getSize() const = 0;
    virtual int reservedOne() const = 0;
    virtual qn_size_pair getDensity() const = 0;
    virtual int getColourCode() const = 0;
    virtual std::set<int32_t> getOutputColourCodes() const = 0;
    virtual bool reservedFlagA() const = 0;
    virtual bool reservedFlagB() const = 0;
    virtual qn_size_pair reservedPair() const = 0;
    virtual bool reservedFlagC() const = 0;
    virtual int getEstimatedQuality() const = 0;
    virtual void printInfo (std::ostream& out) const = 0;
    virtual int getSubsampling() const = 0;
    virtual int reservedOneB() const = 0;
};

// The facts of one JPEG header.
class qn_JPEGFileInfo : public qn_FileInfo, public qn_refcount
{
public:
    qn_JPEGFileInfo() = default;

    bool isValid() const override { return valid; }
    std::vector<qn_size_pair> getSizes() const override { return sizes; }
    qn_size_pair getSize() const override { return { width, height }; }
    int reservedOne() const override { return 1; }
    qn_size_pair getDensity() const override { return { densityX, densityY }; }
    int getColourCode() const override { return colourCode; }
    std::set<int32_t> getOutputColourCodes() const override { return outputCodes; }
    bool reservedFlagA() const override { return false; }
    bool reservedFlagB() const override { return false; }
    qn_size_pair reservedPair() const override { return { 0, 0 }; }
    bool reservedFlagC() const override { return false; }
    int getEstimatedQuality() const override;
    void printInfo (std::ostream& out) const override;
    int getSubsampling() const override { return subsampling; }
    int reservedOneB() const override { return 1; }

    // Each component's downsampled width and height, in header order.
    const std::vector<qn_size_pair>& getComponentSizes() const { return componentSizes; }

    // Reads the header from the object's source (image not required) and
    // records its facts. False, with the previous facts kept, when the
    // header does not read. Library errors throw (the caller's handler
    // catches them).
    bool readHeader (j_decompress_ptr cinfo);

private:
    int32_t densityX = 0;
    int32_t densityY = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t colourCode = PixelType_None;
    std::set<int32_t> outputCodes;
    std::vector<qn_size_pair> sizes;
    int32_t subsampling = Subsampling_None;
    std::vector<qn_size_pair> componentSizes;
    // The estimate is made when first asked for: tile decoders read a header
    // per tile and never ask, and the search costs about as much as a
    // twentieth of a tile's decode.
    mutable int32_t quality = 0;
    mutable bool qualityKnown = true;
    uint16_t luminanceTable[64] = {};
    bool valid = false;
};

class qn_JPEGStripLoader;

// The interface of whole-image loaders.
class qn_loader_base
{
public:
    virtual ~qn_loader_base() = default;

    virtual bool getFileInfo (qn_ptr<qn_JPEGFileInfo>& out) = 0;
    virtual bool reservedFlag() = 0;
    virtual bool createStripLoader (qn_ptr<qn_JPEGStripLoader>& out) = 0;
    virtual bool decode (imageContainer* destination, int type) = 0;
    virtual bool isYCbCr() = 0;
    virtual bool decodePlanes (imageContainer* y, imageContainer* cb, imageContainer* cr) = 0;
};

// Decodes one JPEG stream at once. Every operation rereads the stream from
// position 0 on a codec object of its own.
class qn_JPEGLoader : public qn_loader_base, public qn_refcount
{
public:
    qn_JPEGLoader() = default;

    void setStream (qn_stream* newStream) { stream.assign (newStream); }

    // Frames larger than this are refused before any pixel memory is made.
    void setSizeLimit (const qn_jpeg_size_limit& limit) { sizeLimit = limit; }

    bool getFileInfo (qn_ptr<qn_JPEGFileInfo>& out) override;
    bool reservedFlag() override { return false; }
    bool createStripLoader (qn_ptr<qn_JPEGStripLoader>& out) override;

    // The whole image as interleaved samples of type (4 RGB, 6 grey, 3
    // YCbCr). The destination is (re)created at the image's size unless it
    // already has storage of that type at least that large; a larger one
    // keeps its size and receives the image in its top-left corner.
    bool decode (imageContainer* destination, int type) override;
    bool isYCbCr() override;

    // Y, Cb and Cr planes (types 7, 8, 9) at each component's own
    // (downsampled) size, without colour conversion or upsampling. Only for
    // three-component YCbCr images.
    bool decodePlanes (imageContainer* y, imageContainer* cb, imageContainer* cr) override;

private:
    qn_ptr<qn_stream> stream;
    qn_jpeg_size_limit sizeLimit;
};

// A new loader on the stream (one reference on each); false when either is null.
bool createJpegLoader (qn_stream* stream, qn_ptr<qn_JPEGLoader>& out);

// The interface of band-wise loaders.
class qn_stripLoader_base
{
public:
    virtual ~qn_stripLoader_base() = default;

    virtual int reservedOne() = 0;
    virtual qn_size_pair getSize() = 0;
    virtual bool hasRows() = 0;
    virtual int getHeight() = 0;
    virtual bool startRows (int mode, int maximumRows, int type) = 0;
    virtual bool readRows (int& outRowsRead, imageContainer* destination) = 0;
    virtual bool isYCbCr() = 0;
    virtual int getSubsampling() = 0;
    virtual bool startPlanes (int mode, int maximumRows) = 0;
    virtual bool readPlanes (int& outRowsRead, imageContainer* y, imageContainer* cb, imageContainer* cr) = 0;
    virtual int getColourCode() = 0;
    virtual int reservedZero() = 0;
};

// Decodes one JPEG stream in bands of rows, interleaved or planar. Its codec
// object lives across calls; every start rereads the header from position 0.
class qn_JPEGStripLoader : public qn_stripLoader_base, public qn_refcount
{
public:
    qn_JPEGStripLoader (qn_stream* stream, const qn_jpeg_size_limit& limit);
    ~qn_JPEGStripLoader() override;

    // Fills the embedded file information from the stream (whatever the outcome).
    void readFileInfo();

    int reservedOne() override { return 1; }
    qn_size_pair getSize() override;
    bool hasRows() override { return cachedHeight != 0; }
    int getHeight() override { return cachedHeight; }
    bool startRows (int mode, int maximumRows, int type) override;
    // The next band: a new container of rowsPerCall (or the rows left) rows.
    // outRowsRead is the count of rows read so far; past the last row the
    // answer is true with the container left alone.
    bool readRows (int& outRowsRead, imageContainer* destination) override;
    bool isYCbCr() override { return info.isValid() && info.getColourCode() == PixelType_YCbCr; }
    int getSubsampling() override { return info.getSubsampling(); }
    bool startPlanes (int mode, int maximumRows) override;
    bool readPlanes (int& outRowsRead, imageContainer* y, imageContainer* cb, imageContainer* cr) override;
    int getColourCode() override { return info.getColourCode(); }
    int reservedZero() override { return 0; }

    const qn_JPEGFileInfo& getFileInfo() const { return info; }

private:
    enum class State { Created, Rows, Planes };

    bool startDecompressor (int maximumRows);
    bool readUnit (bool lastUnit);
    void fail();

    qn_ptr<qn_stream> stream;
    qn_JPEGFileInfo info;
    int rowsPerCall = 0;
    int rowsRead = 0;
    int cachedWidth = 0;
    int cachedHeight = 0;
    int unitLines = 0;
    ComponentPlaneBuffer planes[3];
    JpegDecompressor decompressor;
    int outputType = PixelType_None;

    State state = State::Created;
    qn_jpeg_size_limit sizeLimit;
};
