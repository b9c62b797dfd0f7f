#pragma once
// A <Region> read from an annotation file, as the viewer keeps it while
// nothing changes it: the element's bytes as they stood in the file, and
// what is read of them again and again (its number, type, flags, label and
// length). A region written back unchanged is written as these bytes.

#include "annotations/AnnotationMarkup.h"
#include "annotations/RegionGeometry.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

struct RegionRecord
{
    annotation_markup::Markup markup;
    // The first <Vertices> child: where it stands in the markup.
    size_t verticesBegin = 0, verticesEnd = 0;

    int32_t id = 0;                      // "Id", 0 when not a number
    int32_t type = -1;                   // "Type", -1 when not a number
    bool selected = false;               // "Selected"
    bool negative = false;               // "NegativeROA"
    double lengthMicrons = 0.0;          // "LengthMicrons", 0 when not a number
    juce::String text;                   // "Text"
    // The vertices whose "X" and "Y" are both coordinates, in order, as the
    // reader found them: what the outline is made of. A region drops them
    // once it has its outline (it reads them from the markup again when
    // it is edited).
    std::vector<region_geometry::Point> vertices;
};
