#pragma once
// The "Type" of an annotation region: what shape it is, and where it is kept
// (the five drawing types in the document's layers, the crop area and the
// intensity-profile line by the view itself).

#include <cstdint>

enum RegionType : int32_t
{
    RegionType_Unset = -1,     // a new region before its first measure
    RegionType_Freehand = 0,
    RegionType_Rectangle = 1,
    RegionType_Ellipse = 2,
    RegionType_Arrow = 3,
    RegionType_Ruler = 4,
    RegionType_Crop = 5,       // the export's crop area
    RegionType_Graph = 6,      // the intensity-profile line
};
