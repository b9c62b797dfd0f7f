#pragma once
// Slide inspection: the first look at a freshly made slide loader. It reads
// the header and the first directory, tells which scanner's variant the file
// is (SlideFormatCode), records the facts of level 0 and of the file, and
// decides whether the loader takes the file. Variants of other makers that
// the loader cannot show are recognised here and refused.

#include "formats/SVSRawTileLoader.h"

#include <string>

// What inspection found the file to be (getFormatCode).
enum SlideFormatCode : int32_t
{
    SlideFormat_Plain = 0,          // pyramidal TIFF or BigTIFF: accepted
    SlideFormat_Scn = 1,            // XML description in the SCN namespace: refused
    SlideFormat_Aperio = 2,         // "AppMag = " description or JPEG 2000 level 0: accepted
    SlideFormat_IScan = 3,          // XMP packet whose first element is iScan: refused
    SlideFormat_PackedBigTiff = 4,  // BigTIFF whose directories follow each other, self-contained JPEG tiles: accepted
    SlideFormat_Ndpi = 5,           // single-strip JPEG with the NDPI private tags: refused
    SlideFormat_Ventana = 6,        // Make beginning with "ventana": refused
    SlideFormat_Philips = 7,        // Software beginning with "philips dp": refused
};

// True for the codes of the variants the loader refuses.
bool isRefusedSlideFormat (int32_t code);

// The Aperio description fields: the magnification after "AppMag = " and the
// microns per pixel after "MPP = " (up to the next "|"), read as single
// precision. Numbers are read the same whatever the process locale. A field
// that does not parse reads as 0; without "MPP = " the microns per pixel are
// 10 / magnification.
void parseAperioFields (const std::string& description, int& outMagnification, double& outMicronsPerPixel);

// The XML texts of SCN descriptions and iScan XMP packets are parsed only
// below this size.
constexpr size_t kMaxInspectedXmlBytes = size_t (1) << 20;
