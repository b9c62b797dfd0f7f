// libFuzzer target: the JPEG and JPEG 2000 tile decoders over arbitrary
// bytes, with every lossless JPEG operation on the tile (see
// tile_decoder_harness.h). Seeds: tests/fuzz/corpus/fuzz_tile_decoders/,
// replayed by the normal test run.

#include "fuzz/tile_decoder_harness.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    runTileDecoderHarness (data, size);
    return 0;
}
