// libFuzzer target: the TIFF header, directory chain and value fetching over
// arbitrary bytes, then the slide loader over the same bytes (inspection,
// the directory chain and raw tile reads). Seeds:
// tests/fuzz/corpus/fuzz_tiff_directory/ (written by the TiffFuzzCorpus and
// SlideFuzzCorpus tests from the TIFF fixture builder).

#include "fuzz/slide_harness.h"
#include "fuzz/tiff_directory_harness.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    runTiffDirectoryHarness (data, size);
    runSlideHarness (data, size);
    return 0;
}
