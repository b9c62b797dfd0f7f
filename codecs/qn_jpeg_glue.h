#pragma once
// The layer every JPEG user of the system shares, on the IJG 6b interface of
// libjpeg: codec objects with their own error managers, the error exit that
// turns a fatal library error into a C++ exception, the source and
// destination managers over qn_stream, the compression set-up (chroma
// sampling, table suppression, colour space), the quality estimate, a few
// component helpers, the Huffman table copy and the coefficient reader used
// for lossless work. Plane staging for raw data lives in qn_jpeg_planes.h.
//
// Nothing here is shared between threads: each JPEG operation creates its
// codec object, managers and streams on the calling thread and destroys them
// before it returns.
//
// Error discipline: every codec object's error exit is jpegErrorExit, which
// destroys the object and throws JpegLibraryError. Callers run their library
// calls inside a catch-all handler and treat the exception as failure of the
// whole operation; the object must not be used again afterwards (re-init it).

#include "core/qn_raw_tile.h"
#include "core/qn_refcount.h"
#include "core/qn_stream.h"

#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

// What jpegErrorExit throws: the library's message code (the codec object's
// error manager still holds the parameters for format_message).
struct JpegLibraryError
{
    int messageCode = 0;
};

// A compression object immediately followed by its own error manager.
// Construction creates the object; destruction destroys it.
struct JpegCompressor
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;

    JpegCompressor();
    ~JpegCompressor();
    JpegCompressor (const JpegCompressor&) = delete;
    JpegCompressor& operator= (const JpegCompressor&) = delete;

    j_common_ptr common() { return reinterpret_cast<j_common_ptr> (&cinfo); }
};

// A decompression object immediately followed by its own error manager.
struct JpegDecompressor
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;

    JpegDecompressor();
    ~JpegDecompressor();
    JpegDecompressor (const JpegDecompressor&) = delete;
    JpegDecompressor& operator= (const JpegDecompressor&) = delete;

    j_common_ptr common() { return reinterpret_cast<j_common_ptr> (&cinfo); }
};

// The largest JPEG frame a loader decodes (and a lossless operation reads or writes) unless told otherwise: a header is
// hostile until checked, and a claim of 65000 x 65000 must not become a
// 12 GB buffer.
struct qn_jpeg_size_limit
{
    int32_t maxWidth = 16384;
    int32_t maxHeight = 16384;
    int64_t maxPixels = int64_t (1) << 26;

    bool allows (int64_t width, int64_t height) const
    {
        return width > 0 && height > 0 && width <= maxWidth && height <= maxHeight && width * height <= maxPixels;
    }
};

//==============================================================================
// Codec objects and errors

// The error exit of every codec object: destroys the object, then throws
// JpegLibraryError. Never returns.
[[noreturn]] void jpegErrorExit (j_common_ptr cinfo);

// (Re)creates the object with the library's standard error manager, whose
// error exit is then jpegErrorExit, so that even a failure of the creation
// itself cannot end the process. Any previous object is destroyed first.
// False when the library could not create it.
bool initJpegCompressor (JpegCompressor& compressor);
bool initJpegDecompressor (JpegDecompressor& decompressor);
bool initJpegDecompressor (jpeg_decompress_struct& cinfo, jpeg_error_mgr& err);

// Releases everything the object holds. Harmless on an object that
// jpegErrorExit already destroyed, or that was never created.
void destroyJpegCodec (j_common_ptr cinfo);

// The text of the last message of the object's error manager, formatted by
// the library ("Empty input file", ...).
void formatJpegMessage (j_common_ptr cinfo, char (&buffer)[JMSG_LENGTH_MAX]);

// Clean-up of a held stream reference used by the loaders: rewinds the
// stream (when there is one) and releases it.
void releaseRewoundStream (qn_ptr<qn_stream>& holder);

//==============================================================================
// Managers

// Compressed data are read through this many bytes at a time.
constexpr int jpegStreamBufferSize = 4096;

// Reads the compressed data from the stream at its current position. The
// manager takes no reference; the caller keeps the stream alive for as long
// as the object reads from it.
void setJpegStreamSource (j_decompress_ptr cinfo, qn_stream* stream);

// Writes the compressed data to the stream at its current position; a short
// write fails the compression with the library's write error.
void setJpegStreamDestination (j_compress_ptr cinfo, qn_stream* stream);

//==============================================================================
// Compression set-up

// mode = SubsamplingCode - 1, in 0..3: 0 every component 1 x 1; 1, 2, 3 the
// first component 2 x 1, 1 x 2, 2 x 2 and the others 1 x 1. Other modes are
// ignored (callers leave the library's default sampling for code 5).
void setChromaSubsampling (j_compress_ptr cinfo, int mode);

// Starts compression and marks the quantisation and Huffman tables as to be
// written or as already sent. With both flags false the result is an
// abbreviated image stream without DQT and DHT; its reader supplies the
// tables from elsewhere (a level's JPEGTables).
void startJpegCompress (j_compress_ptr cinfo, bool writeQuantTables, bool writeHuffmanTables);

// PixelType 3 -> YCbCr, 6 -> greyscale, anything else RGB.
J_COLOR_SPACE jpegColorSpaceFor (int pixelType);

//==============================================================================
// Decompression helpers

// The quality (1..100) whose IJG-scaled standard luminance table is nearest
// to quantisation table 0 of the header just read; on a tie the higher one.
// 0 when the header defined no table 0 (an abbreviated tile).
int estimateJpegQuality (j_decompress_ptr cinfo);

// The same estimate from a luminance table (64 values, natural order).
int estimateJpegQuality (const uint16_t* luminanceTable);

// Per-component facts; 0 without component information or for an index
// outside the components.
int componentVSampling (j_decompress_ptr cinfo, int component);
int componentHeightInBlocks (j_decompress_ptr cinfo, int component);
// The component's blocks across the whole MCUs of the image (a partial MCU
// at the right edge is not counted).
int componentWidthInWholeMcuBlocks (j_decompress_ptr cinfo, int component);

// Copies the four DC and four AC Huffman table slots of source into
// destination; a slot empty in source becomes empty in destination.
void copyHuffmanTables (j_decompress_ptr source, j_compress_ptr destination);

//==============================================================================

// Reads the DCT coefficients of one stored JPEG (lossless operations). The
// caller stores the tile, then calls read once.
class JpegCoefficientReader
{
public:
    // A progressive stream of more scans than this is refused: every scan
    // is a pass over the whole coefficient arrays, and a few bytes make one.
    static constexpr int maxScans = 500;

    JpegCoefficientReader();
    ~JpegCoefficientReader();
    JpegCoefficientReader (const JpegCoefficientReader&) = delete;
    JpegCoefficientReader& operator= (const JpegCoefficientReader&) = delete;

    // Reads the header and the whole image as coefficient arrays. False
    // without a tile, when the stream cannot be made (stream stays null),
    // for a frame the size limit refuses (checked before any coefficient
    // memory is asked for) and on any library error.
    bool read();

    jvirt_barray_ptr* coefficients = nullptr;
    JpegDecompressor decompressor;
    qn_ptr<qn_stream> stream;
    qn_ptr<qn_raw_tile> tile;
    qn_jpeg_size_limit sizeLimit;
    bool saveMarkers = false;        // keep COM and APPn for copySavedMarkers

private:
    jpeg_progress_mgr progress {};
};

//==============================================================================
// Extra markers

// Asks the decompressor to keep every COM and APP0..APP15 segment whole.
// Call before the header is read.
void saveExtraMarkers (j_decompress_ptr source);

// Writes the markers saved from source into the compressed stream, after the
// frame header (call right after jpeg_write_coefficients). The compressor
// writes its own JFIF APP0 or Adobe APP14 where its settings ask for one, so
// the source's copy of that marker is left out rather than written twice.
void copySavedMarkers (j_decompress_ptr source, j_compress_ptr destination);
