// libFuzzer target: the open road's decoding over arbitrary bytes held in
// memory: openSlideLoader and readTile of every tile of every level, the
// associated pictures, or the strip TIFF loader when the slide loader
// refuses. Seeds: tests/fuzz/corpus/fuzz_slide_loader/ (written by the
// SlideLoaderFuzzCorpus test), replayed by the normal test run.

#include "fuzz/slide_loader_harness.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    runSlideLoaderHarness (data, size);
    return 0;
}
