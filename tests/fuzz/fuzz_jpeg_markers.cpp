// Fuzzes the JPEG marker-stream model: parse, identifier normalisation (with
// its in-place rewrite), the builders and the table stripping, over bytes
// held in a block of exactly their size.

#include "codecs/qn_jpeg_markers.h"
#include "core/qn_raw_tile.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;

    std::unique_ptr<uint8_t[]> bytes (new uint8_t[size]);
    std::memcpy (bytes.get(), data, size);

    JpegMarkerStream stream (bytes.get(), static_cast<int32_t> (size));
    parseMarkers (stream, false);
    if (stream.complete)
        normaliseComponentIds (stream);
    buildTablesStream (stream);
    buildBaselineHeader (stream, stream.width > 0 ? stream.width : 1, stream.height > 0 ? stream.height : 1);
    for (int t = 0; t < 4; ++t)
    {
        getQuantTable (stream, t);
        getAcHuffmanTable (stream, t);
        getHuffmanTable (stream.dcHuffmanTables, t);
    }

    qn_ptr<qn_raw_tile> source, destination;
    if (createRawTile (source) && createRawTile (destination)
         && source->allocate (static_cast<int> (size), 1, 1) && destination->allocate (static_cast<int> (size), 1, 1))
    {
        std::memcpy (source->getData(), data, size);
        stripJpegTables (source.get(), destination.get());
        stripJpegTables (source.get(), source.get());
    }
    return 0;
}
