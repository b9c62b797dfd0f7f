#pragma once
// Everything the TIFF directory reader does with one file, for the fuzz
// target and for the test that replays its corpus: the header, the directory
// chain (bounded, loops stopped), the derived facts, and every value of every
// entry fetched and read back.

#include "formats/qn_svs_tiff_read.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>

inline void runTiffDirectoryHarness (const uint8_t* data, size_t size)
{
    if (size > (size_t (1) << 24))
        return;
    qn_ptr<qn_stream> stream;
    if (createMemoryStream (stream, data, static_cast<uint32_t> (size)) != StreamResult_Ok)
        return;
    qn_svs_stream_read reader (stream.get());
    qn_svs_header_read header;
    qn_critical_section lock;
    if (! readTiffHeader (header, reader))
        return;

    uint64_t offset = header.firstDirectoryOffset;
    std::set<uint64_t> seen;
    for (int index = 0; index < 64 && offset != 0 && seen.insert (offset).second; ++index)
    {
        qn_svs_ifdDir_read dir;
        dir.offset = offset;
        dir.bigTiff = header.bigTiff;
        dir.directoryIndex = index;
        if (! readDirectory (reader, dir))
            break;
        dir.compression = compressionOfDirectory (dir);
        (void) pixelTypeOfDirectory (dir, reader, lock);
        (void) dir.tileCount();

        for (const auto& entry : dir.entries)
        {
            (void) fetchValues (entry, reader, lock);
            const int64_t last = std::min<int64_t> (entry.count, 64);
            for (int64_t i = -1; i <= last; ++i)
            {
                int32_t v32 = 0;
                int64_t v64 = 0;
                (void) entryValue32 (entry, i, v32);
                (void) entryValue64 (entry, i, v64);
            }
            uint32_t numerator = 0, denominator = 0;
            int32_t first = 0;
            (void) entryRational (entry, numerator, denominator);
            (void) entryFirstValue32 (entry, first);
            (void) entryText (entry);
        }

        const qn_svs_ifdDir_read copy (dir);
        (void) findEntry (copy, TiffTag_ImageDescription).isPresent();
        offset = dir.nextOffset;
    }
}
