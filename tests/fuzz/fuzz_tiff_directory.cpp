// libFuzzer target: the TIFF header, directory chain and value fetching over
// arbitrary bytes. Seeds: tests/fuzz/corpus/fuzz_tiff_directory/ (written by
// the TiffFuzzCorpus test from the TIFF fixture builder).

#include "fuzz/tiff_directory_harness.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    runTiffDirectoryHarness (data, size);
    return 0;
}
