#pragma once
// The items of the TIFF writer's tile queue and the rules its encoder
// threads follow: which encoder a compression gets, and when the producer is
// asked to pause.

#include "codecs/qn_tile_encoders.h"
#include "core/qn_stream.h"
#include "formats/qn_svs_write.h"
#include "formats/qn_tile_source.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// An item that owns its tile source.
class qn_tile_saver
{
public:
    virtual ~qn_tile_saver() = default;

    qn_ptr<qn_tile_source> source;
};

// One queue item: a tile (or a thumbnail strip) of one directory, what to
// encode and how, and the encoded bytes once that is done. An item without
// source, directory or stream is an end marker: the encoder threads stop at
// it and leave it in the queue for the others.
class qn_svstile_saver : public qn_tile_saver
{
public:
    bool isEndMarker() const { return source == nullptr || directory == nullptr || output == nullptr; }

    std::wstring name;
    int quality = 50;
    int colourCode = 3;
    int subsampling = 5;
    int compression = 7;             // of the directory: the thumbnail is JPEG in any pyramid
    qn_ptr<qn_memoryWriteStream> encoded;
    int column = 0;
    int row = 0;                     // for a thumbnail: the strip index
    qn_svs_ifdDir* directory = nullptr;
    qn_svs_stream* output = nullptr;
    qn_ptr<qn_raw_tile> tableSource;
};

// What one encoding thread keeps between tiles: its encoders by
// compression, and the containers it copies and pads tile pixels into, so
// that a run of equal tiles allocates nothing. Used by one thread at a time.
struct qn_tile_workspace
{
    std::map<int, qn_ptr<qn_tileEncoder_base>> encoders;
    qn_ptr<imageContainer> copies[3];
    qn_ptr<imageContainer> padded[3];
};

// The encoder an encoder thread uses for a compression, set up as the
// writer's settings say: JPEG tiles carry their own tables only in the
// minimal layout and optimise their Huffman codes with the writer's JPEG
// flag; JPEG 2000 tiles get the writer's JPEG 2000 flag. Null for a
// compression no encoder exists for.
qn_ptr<qn_tileEncoder_base> createTileEncoderFor (int compression, bool minimalLayout, uint8_t jpegEncoderFlag,
                                                  uint8_t j2kEncoderFlag);

// The producer's pause flag after an encoder thread took an item, with
// itemsLeft items still queued: set when more than 50 are left, cleared
// when fewer than 10 are, kept in between.
inline bool producerPausedAfterTake (size_t itemsLeft, bool paused)
{
    if (itemsLeft > 50)
        return true;
    if (itemsLeft < 10)
        return false;
    return paused;
}
