#pragma once
// Tile encoders: each turns one imageContainer into the compressed bytes of
// one TIFF tile or strip. The TIFF writer picks one by its compression and
// feeds it tiles; the JPEG one shares its tables through the level's
// JPEGTables entry, whose tables-only stream buildJpegTablesStream makes.
//
// An encoder is used by one thread at a time (each encoder thread of the
// writer makes its own) and shares no state with any other.

#include "codecs/qn_jpeg_markers.h"
#include "core/imageContainer.h"
#include "core/qn_raw_tile.h"
#include "core/qn_refcount.h"
#include "core/qn_stream.h"

#include <cstdint>
#include <vector>

struct jpeg_compress_struct;

// The interface of the tile encoders, in slot order.
class qn_tileEncoder_base : public qn_refcount
{
public:
    // Appends the encoded tile to the stream at its position.
    virtual bool encodeTile (imageContainer* source, qn_stream* output) = 0;
    // Encodes separate Y, Cb and Cr planes sampled by planeCode (SubsamplingCode).
    virtual bool encodePlanes (imageContainer* yPlane, imageContainer* cbPlane, imageContainer* crPlane,
                               int planeCode, qn_stream* output) = 0;
    virtual bool canEncodePlanes() const = 0;
    // The tables the encoded tiles are to use (none: the encoder's own).
    // True when tables are held afterwards.
    virtual bool setTableSource (qn_raw_tile* source) = 0;
    virtual void setQuality (int quality) = 0;
    virtual void setEncoderOption (int option) = 0;
    virtual void setJ2kFlag (uint8_t flag) = 0;
    virtual void setTableFlags (uint8_t writeQuantTables, uint8_t writeHuffmanTables) = 0;
    virtual void setColourCode (int pixelType) = 0;
    virtual int getQuality() const = 0;
    virtual void setSubsampling (int subsamplingCode) = 0;
    virtual void setOptimizeCoding (uint8_t optimize) = 0;
};

// JPEG tiles through libjpeg. A new encoder writes self-contained streams;
// with the table flags cleared it writes abbreviated ones that rely on the
// tables the reader gets from elsewhere.
class qn_jpeg_tileEncoder : public qn_tileEncoder_base
{
public:
    qn_jpeg_tileEncoder() = default;

    bool encodeTile (imageContainer* source, qn_stream* output) override;
    bool encodePlanes (imageContainer* yPlane, imageContainer* cbPlane, imageContainer* crPlane,
                       int planeCode, qn_stream* output) override;
    bool canEncodePlanes() const override { return true; }
    bool setTableSource (qn_raw_tile* source) override;
    void setQuality (int q) override { quality = q; }
    void setEncoderOption (int) override {}
    void setJ2kFlag (uint8_t) override {}
    void setTableFlags (uint8_t writeQuant, uint8_t writeHuffman) override
    {
        writeQuantTables = writeQuant != 0;
        writeHuffmanTables = writeHuffman != 0;
    }
    void setColourCode (int pixelType) override { colourCode = pixelType; }
    int getQuality() const override { return quality; }
    void setSubsampling (int code) override { subsampling = code; }
    void setOptimizeCoding (uint8_t optimize) override { optimizeCoding = optimize != 0; }

private:
    // Replaces the compressor's tables by the source's; false when a
    // source table is unusable (a zero quantiser, a malformed Huffman table).
    bool applySourceTables (jpeg_compress_struct* cinfo) const;
    bool holdsTables() const;

    bool writeQuantTables = true;
    bool writeHuffmanTables = true;
    bool optimizeCoding = false;
    int subsampling = 5;
    int quality = 50;
    int colourCode = 3;
    std::vector<uint8_t> tableBytes;   // the bytes the marker model points into
    JpegMarkerStream tables;
};

// The settings of the encoders that have none: planes are refused, table
// sources accepted and ignored, the quality is 100 (lossless).
class qn_optionless_tileEncoder : public qn_tileEncoder_base
{
public:
    bool encodePlanes (imageContainer*, imageContainer*, imageContainer*, int, qn_stream*) override { return false; }
    bool canEncodePlanes() const override { return false; }
    bool setTableSource (qn_raw_tile*) override { return true; }
    void setQuality (int) override {}
    void setEncoderOption (int) override {}
    void setJ2kFlag (uint8_t) override {}
    void setTableFlags (uint8_t, uint8_t) override {}
    void setColourCode (int) override {}
    int getQuality() const override { return 100; }
    void setSubsampling (int) override {}
    void setOptimizeCoding (uint8_t) override {}
};

// TIFF LZW with the horizontal predictor.
class qn_lzw_tileEncoder : public qn_optionless_tileEncoder
{
public:
    bool encodeTile (imageContainer* source, qn_stream* output) override;
};

// Rows as they are.
class UncompressedEncoding : public qn_optionless_tileEncoder
{
public:
    bool encodeTile (imageContainer* source, qn_stream* output) override;
};

// A new JPEG encoder holding one reference, or null.
qn_tileEncoder_base* createJpegTileEncoder();
// False when the encoder cannot be allocated; else the encoder, one reference.
bool createLzwTileEncoder (qn_ptr<qn_tileEncoder_base>& out);
bool createUncompressedEncoder (qn_ptr<qn_tileEncoder_base>& out);

// Predicts and LZW-encodes rows packed one after the other (width x
// channels samples of 8 or 16 bits each), in place: the rows stay predicted.
// Writes the code stream to output. False when the coder's buffers cannot be
// sized, the encoding fails or the stream takes fewer bytes than given.
bool encodeLzwRows (uint8_t* rows, int rowCount, int width, int channels, int bitsPerSample, qn_stream* output);

// Writes all length bytes, in pieces a stream's int length can carry; false
// on a short or failed write.
bool writeAllBytes (qn_stream* output, const uint8_t* data, uint64_t length);

// Makes destination a copy of one 8-bit chroma plane resampled from one
// SubsamplingCode (1..4) to another for a luma plane of lumaWidth x
// lumaHeight: a halved axis averages its sample pairs (a lone last sample
// stands for itself), a doubled one repeats each sample.
bool convertChromaPlane (imageContainer* source, int fromCode, int toCode, int lumaWidth, int lumaHeight,
                         imageContainer* destination);

// The tables-only JPEG stream stored as a level's JPEGTables: quality q,
// colour code 3 for YCbCr (luma and chroma tables) or anything else for RGB
// (one table of each kind). False on a library error.
bool buildJpegTablesStream (int quality, int colourCode, std::vector<uint8_t>& out);
