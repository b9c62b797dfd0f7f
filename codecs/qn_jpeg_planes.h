#pragma once
// Staging of Y, Cb and Cr planes between libjpeg's raw (planar, unconverted)
// data calls and plane imageContainers, the raw-plane compression built on
// it, and the resampling of a chroma plane between two SubsamplingCodes.
//
// libjpeg reads and writes raw data a unit at a time (8 x the largest
// vertical sampling factor image rows) and always whole 8 x 8 blocks: every
// staging row holds width_in_blocks x 8 samples and every unit as many rows
// as its blocks cover, whatever the plane's own size, so the library never
// touches memory outside the staging container.

#include "codecs/qn_jpeg_glue.h"
#include "core/imageContainer.h"
#include "core/qn_codes.h"

#include <cstdint>
#include <vector>

// One colour component's staging between libjpeg's raw-data calls and a
// plane container (PixelType 7, 8 or 9).
struct ComponentPlaneBuffer
{
    bool valid = false;          // a component was set up
    bool lastUnit = false;       // the unit being transferred is the image's last
    int rowsPerUnit = 0;         // component rows in one raw-data call
    int width = 0;               // the component's downsampled width
    int rowsInLastUnit = 0;      // component rows the last unit really holds
    int rowsTaken = 0;           // decoding: rows drained from the current unit
    int rowsFilled = 0;          // encoding: rows staged for the current unit
    jpeg_component_info component {};
    int maxVSampling = 1;        // the largest vertical sampling factor of the image
    qn_ptr<imageContainer> staging;
    std::vector<JSAMPROW> rows;  // one pointer per staging row
    int64_t totalRows = 0;       // rows transferred so far

    ComponentPlaneBuffer() = default;
    ~ComponentPlaneBuffer();
    ComponentPlaneBuffer (const ComponentPlaneBuffer&) = delete;
    ComponentPlaneBuffer& operator= (const ComponentPlaneBuffer&) = delete;

    // The row pointers for a libjpeg raw-data call.
    JSAMPARRAY rowPointers() { return rows.data(); }
};

// Sets the buffer up for one component (null: the buffer becomes empty).
// unitLines are image rows per raw-data call. False, with the buffer empty,
// when the component's facts are unusable or the staging cannot be made.
bool setupPlaneBuffer (ComponentPlaneBuffer& buffer, int unitLines, int planeType, int maxVSampling,
                       const jpeg_component_info* component);

// Encoding side: stages the component rows of unitLines image rows from the
// plane, starting at its row firstRow. Rows beyond the plane's height repeat
// its last row and columns beyond its width its last column, as libjpeg pads
// an image's edge. Returns the rows taken from the plane (0 for an empty
// buffer).
int fillPlaneBufferFromPlane (imageContainer* plane, ComponentPlaneBuffer& buffer, int firstRow, int unitLines);

// Decoding side: copies the component rows of unitLines image rows (at most
// what is left in the current unit) from the staging into destination.
// Returns the rows copied (0 for an empty buffer).
int drainPlaneBufferToPlane (uint8_t* destination, int destinationStep, int unitLines, ComponentPlaneBuffer& buffer);

void releasePlaneBuffer (ComponentPlaneBuffer& buffer);

// Writes three plane containers (types 7, 8, 9) through libjpeg's raw-data
// write, on a compression object started with raw data input. Library errors
// throw as everywhere (the planes' crops are restored first). False when a
// plane is missing or the staging cannot be made.
bool compressRawPlanes (j_compress_ptr cinfo, imageContainer* yPlane, imageContainer* cbPlane, imageContainer* crPlane);

// Makes destination a copy of one chroma plane resampled from one
// SubsamplingCode (1..4) to another. False for equal or unknown codes and
// when the destination cannot be made.
bool resampleChromaPlane (imageContainer* source, imageContainer* destination, int fromCode, int toCode);
