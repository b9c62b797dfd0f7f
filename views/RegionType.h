#pragma once
// What a region is: the "Type" of its element in the annotation file. The
// export's crop area and the intensity-profile line are regions too, but
// belong to the view rather than to the document.

#include <cstdint>

enum RegionType : int32_t
{
    RegionType_Unset = -1,
    RegionType_Freehand = 0,
    RegionType_Rectangle = 1,
    RegionType_Ellipse = 2,
    RegionType_Arrow = 3,
    RegionType_Ruler = 4,
    RegionType_Crop = 5,       // the export's crop area
    RegionType_Graph = 6       // the intensity-profile line
};
