#pragma once
// The system's own reader and rewriter of JPEG marker streams, working on
// the bytes without the JPEG library. Tiled slides store JPEG tiles as
// abbreviated streams whose tables stand once in the level's JPEGTables;
// the loaders join tables and tile, parse the result and normalise its
// component identifiers, the writer stores a tables-only stream built from a
// parse, and the tile encoder takes single tables from it.
//
// Everything read from the stream is hostile: the walk never reads beyond
// the given length, and a truncated or malformed segment stops it.

#include "core/qn_raw_tile.h"

#include <cstdint>
#include <vector>

// One parsed marker stream. The bytes are not owned: the caller keeps them
// alive, and the identifier rewrite changes them in place.
struct JpegMarkerStream
{
    uint8_t* data = nullptr;
    int32_t length = 0;
    bool complete = false;            // the walk reached a scan header or an end-of-image
    int32_t componentCount = 0;
    int32_t maxHSampling = 1;
    int32_t maxVSampling = 1;
    int32_t restartInterval = 0;
    uint8_t hSampling[4] {};
    uint8_t vSampling[4] {};
    uint8_t componentIds[4] {};
    uint8_t replacementIds[4] {};
    uint8_t quantTableNumbers[4] {};
    std::vector<uint8_t> output;      // what the builders produce
    int32_t subsampling = 5;          // SubsamplingCode
    int32_t colourCode = -1;          // PixelType 3 (YCbCr) or 4 (RGB) once recognised
    // By table number, four entries each after a parse; empty where the
    // stream defines none. Quantisation tables: 64 values in natural order.
    std::vector<std::vector<uint16_t>> quantTables;
    // Huffman tables: a 0, the 16 code counts, then the symbols.
    std::vector<std::vector<uint8_t>> dcHuffmanTables;
    std::vector<std::vector<uint8_t>> acHuffmanTables;
    std::vector<uint8_t> dqtSegments;   // every DQT segment with its marker, in stream order
    std::vector<uint8_t> dhtSegments;   // every DHT segment with its marker
    std::vector<uint8_t> scanHeader;    // 0xFF 0xDA and the scan header segment
    int32_t width = 0;
    int32_t height = 0;
    bool jfif = false;                  // an APP0 segment was seen

    JpegMarkerStream() = default;
    JpegMarkerStream (uint8_t* bytes, int32_t byteCount) : data (bytes), length (byteCount) {}
};

// Walks the stream's markers and records what it finds; with rewriteIds it
// writes the replacement identifiers into the frame and scan headers.
// Returns the complete flag.
bool parseMarkers (JpegMarkerStream& stream, bool rewriteIds);

// Identifiers 0, 1, 2 of a three-component stream become 82, 71, 66 ("RGB",
// so the library decodes it as RGB) when nothing is subsampled, otherwise
// 1, 2, 3 (YCbCr). Every other stream is left unchanged.
void normaliseComponentIds (JpegMarkerStream& stream);

// Copies of single recorded tables; empty when the number has none.
std::vector<uint16_t> getQuantTable (const JpegMarkerStream& stream, int tableNumber);
std::vector<uint8_t> getAcHuffmanTable (const JpegMarkerStream& stream, int tableNumber);
std::vector<uint8_t> getHuffmanTable (const std::vector<std::vector<uint8_t>>& tables, int tableNumber);

// Fills output with a tables-only stream: SOI, the DQT and DHT segments, EOI.
// False without a complete parse or without a DQT segment.
bool buildTablesStream (JpegMarkerStream& stream);

// Fills output with a complete baseline stream start for another image
// size: SOI, the tables, a baseline frame header with identifiers 1, 2, 3..
// and the scan header with matching selectors.
bool buildBaselineHeader (JpegMarkerStream& stream, int width, int height);

// Copies the source stream into the destination's storage without its DHT,
// DQT and DNL segments and sets the destination's byte count. False when
// the stream ends before a scan header or end-of-image, or when the
// destination's storage (its current byte count) cannot hold the result.
bool stripJpegTables (qn_raw_tile* source, qn_raw_tile* destination);
