#pragma once
// Pieces shared by the work that moves JPEG coefficient blocks without
// decoding them (the lossless tile operations, the join of a picture's
// strips): the block layout of an image, block rectangles copied between
// coefficient arrays, the check that two streams code their blocks alike,
// and the check that a set of Huffman tables can code every symbol a block
// arrangement will produce.
//
// Why the last one matters: blocks moved next to other blocks change their
// DC differences, and blocks from another stream bring symbols of their
// own. libjpeg-turbo writes a symbol that its table has no code for as
// nothing at all, without an error, and the stream is then corrupt.

#include "codecs/qn_jpeg_glue.h"

#include <cstdint>

// The blocks of an image as libjpeg lays them out: per component the blocks
// across and down that hold image samples, and the extent of its coefficient
// array (rounded up to whole MCUs of that component).
struct JpegBlockLayout
{
    int components = 0;
    int maxH = 1, maxV = 1;
    int h[MAX_COMPONENTS] {}, v[MAX_COMPONENTS] {};
    int64_t widthInBlocks[MAX_COMPONENTS] {}, heightInBlocks[MAX_COMPONENTS] {};
    int64_t arrayWidth[MAX_COMPONENTS] {}, arrayHeight[MAX_COMPONENTS] {};

    // Pixels of one MCU across and down.
    int mcuWidth() const { return 8 * maxH; }
    int mcuHeight() const { return 8 * maxV; }

    // The component's blocks across the image's whole MCUs (a partial MCU at
    // the right edge not counted), and down its whole MCU rows.
    int64_t wholeMcuBlocksAcross (int c, int64_t imageWidth) const { return imageWidth / mcuWidth() * h[c]; }
    int64_t wholeMcuBlocksDown (int c, int64_t imageHeight) const { return imageHeight / mcuHeight() * v[c]; }
};

// The layout of an image of this size with these components' sampling
// factors. False for factors outside 1..4 or no components.
bool jpegBlockLayout (int64_t width, int64_t height, int components, const jpeg_component_info* info,
                      JpegBlockLayout& out);

// Copies a rectangle of blocks of one component from one realised
// coefficient array to another, clipped to both arrays' extents (as the
// layouts give them): nothing outside either array is ever touched. Any
// part of the rectangle outside an array is skipped.
void copyBlockRect (j_common_ptr fromOwner, jvirt_barray_ptr from, int64_t fromWidth, int64_t fromHeight,
                    int64_t fromCol, int64_t fromRow,
                    j_common_ptr toOwner, jvirt_barray_ptr to, int64_t toWidth, int64_t toHeight,
                    int64_t toCol, int64_t toRow, int64_t cols, int64_t rows);

// Whether the blocks of two decoded headers can stand side by side in one
// stream: 8-bit samples, the same colour space and components, the same
// sampling factors and the same quantisation values per component (the
// coefficients are never requantised). Sizes are the caller's to compare.
bool sameBlockCoding (const jpeg_decompress_struct& a, const jpeg_decompress_struct& b);

// True when the compressor's Huffman tables, as its components select them,
// hold a code for every symbol that jpeg_write_coefficients will emit for
// these arrays: one sequential scan of all components without restarts,
// the padding blocks of partial MCUs included as libjpeg makes them. The
// compressor's image size, components and tables must be set;
// owner is the object whose memory holds the arrays (realised).
bool huffmanTablesCoverBlocks (j_compress_ptr cinfo, j_common_ptr owner, jvirt_barray_ptr* arrays);
