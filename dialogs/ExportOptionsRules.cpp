/*
 * Implements the export dialog's rules on plain Size and Rect values and keeps no state between
 * calls. buildSizeList and computeOutput both go through scaledSize, so for the same crop, the
 * size listed under an id and the region computed for that id agree. computeOutput takes ids
 * numbered the way the list numbers them, 1 for the finest layer. placeBeside does its sums in 64
 * bits, so the edges of rectangles near the int32 limits do not overflow while they are formed.
 */
#include "dialogs/ExportOptionsRules.h"

#include <algorithm>
#include <utility>

namespace export_options
{
namespace
{
    // trunc (value * part / whole) without the rounding of a double ratio:
    // a crop as wide as the image must give the layer's own width.
    int32_t scaled (int32_t value, int32_t part, int32_t whole)
    {
        // A zero or negative whole leaves the value unscaled instead of dividing by it.
        if (whole <= 0)
            return value;
        // The product is formed in 64 bits: value 3000, part 1500 and whole 6000 give 750, and a
        // part equal to the whole gives back the value exactly.
        return static_cast<int32_t> (int64_t (value) * part / whole);
    }

    // Every layer is scaled by the crop's share of the finest layer (front()): with a finest width
    // of 8000 and a crop 2000 wide, a 2000-wide layer becomes 500.
    Size scaledSize (const Size& layer, const std::vector<Size>& layerSizes, const Rect& crop, bool cropEnabled)
    {
        if (! cropApplies (cropEnabled, crop) || layerSizes.empty())
            return layer;
        const Size& full = layerSizes.front();
        return { scaled (layer.width, crop.width, full.width), scaled (layer.height, crop.height, full.height) };
    }
}

int initialFormat (int savedFormat)
{
    return savedFormat == Format_TiffLzw || savedFormat == Format_Jpeg ? savedFormat : Format_TiffUncompressed;
}

bool isKnownFormat (int format)
{
    return format == Format_TiffUncompressed || format == Format_TiffLzw || format == Format_Jpeg;
}

// The edges are formed in 64 bits so that x + width cannot overflow: (-10, 5, 50, 50) in a 30 x 40
// image gives (0, 5, 30, 35).
Rect clipToImage (const Rect& r, int width, int height)
{
    const int64_t left = std::max<int64_t> (r.x, 0);
    const int64_t top = std::max<int64_t> (r.y, 0);
    const int64_t right = std::min<int64_t> (int64_t (r.x) + r.width, width);
    const int64_t bottom = std::min<int64_t> (int64_t (r.y) + r.height, height);
    if (right <= left || bottom <= top)
        return {};
    return { static_cast<int32_t> (left), static_cast<int32_t> (top),
             static_cast<int32_t> (right - left), static_cast<int32_t> (bottom - top) };
}

bool cropApplies (bool cropEnabled, const Rect& crop)
{
    return cropEnabled && ! crop.isEmpty();
}

std::string SizeItem::text() const
{
    return std::to_string (size.width) + " x " + std::to_string (size.height);
}

SizeList buildSizeList (const std::vector<Size>& layerSizes, const Rect& crop, bool cropEnabled, int format,
                        int rememberedId)
{
    SizeList list;
    int32_t remembered = rememberedId;
    bool chosen = false;

    for (size_t i = 0; i < layerSizes.size(); ++i)
    {
        // Ids are 1-based positions in layerSizes, so a left-out layer leaves a gap in the ids.
        const int32_t id = static_cast<int32_t> (i) + 1;
        const Size size = scaledSize (layerSizes[i], layerSizes, crop, cropEnabled);
        // A layer is offered only when both sides are positive, and for JPEG only when both are at
        // most 65500.
        const bool offered = size.width > 0 && size.height > 0
                          && (format != Format_Jpeg || (size.width <= jpegSideLimit && size.height <= jpegSideLimit));
        if (! offered)
            continue;

        list.items.push_back ({ id, size });
        // The first offered id at or past the remembered one is selected, and a remembered id of 0
        // or less picks the first offered: remembered 2, with id 2 left out for JPEG, selects 3.
        if (! chosen && (remembered <= 0 || id >= remembered))
        {
            remembered = id;
            chosen = true;
        }
    }

    // When every offered id lies below the remembered one, the last is selected (remembered 5 with
    // ids 1 to 3 gives 3); an empty list selects 0.
    if (! chosen && ! list.items.empty())
        remembered = list.items.back().id;
    list.selectedId = list.items.empty() ? 0 : remembered;
    return list;
}

Output computeOutput (const std::vector<Size>& layerSizes, const Rect& crop, bool cropEnabled, int selectedId)
{
    Output out;
    // An id outside 1 to the layer count gives the default Output: invalid, with all sizes 0.
    if (selectedId < 1 || selectedId > static_cast<int> (layerSizes.size()))
        return out;

    // The layer of the id is selectedId - 1 steps coarser than the finest:
    // its scale is 1 / 2^steps.
    const int steps = selectedId - 1;
    const Size& level = layerSizes[static_cast<size_t> (steps)];
    out.levelSize = level;

    if (cropApplies (cropEnabled, crop))
    {
        const Size part = scaledSize (level, layerSizes, crop, cropEnabled);
        // The crop's origin, in finest-layer pixels, is shifted right once per step, while its
        // size comes from the scaled share: crop x 1000 at id 3 gives 250.
        out.region = { crop.x >> steps, crop.y >> steps, part.width, part.height };
    }
    else
    {
        out.region = { 0, 0, level.width, level.height };
    }
    // A valid output also needs a nonempty region, which a crop narrower than one pixel at this
    // level does not give.
    out.valid = out.region.width > 0 && out.region.height > 0;
    return out;
}

namespace
{
    // Gives the area of the dialog-sized rectangle at (x, y) that lies over r, and 0 when they do
    // not meet.
    int64_t overlapArea (int64_t x, int64_t y, const Size& size, const Rect& r)
    {
        const int64_t w = std::min<int64_t> (x + size.width, int64_t (r.x) + r.width) - std::max<int64_t> (x, r.x);
        const int64_t h = std::min<int64_t> (y + size.height, int64_t (r.y) + r.height) - std::max<int64_t> (y, r.y);
        return w > 0 && h > 0 ? w * h : 0;
    }
}

Point placeBeside (const Rect& screenArea, const Rect& regionOnScreen, Size dialog)
{
    const int64_t screenRight = int64_t (screenArea.x) + screenArea.width;
    const int64_t screenBottom = int64_t (screenArea.y) + screenArea.height;
    const int64_t regionRight = int64_t (regionOnScreen.x) + regionOnScreen.width;
    const int64_t regionBottom = int64_t (regionOnScreen.y) + regionOnScreen.height;

    const int64_t roomRight = screenRight - regionRight;
    const int64_t roomLeft = int64_t (regionOnScreen.x) - screenArea.x;
    // When both sides have the same room, the right side is taken.
    const bool rightFirst = roomRight >= roomLeft;

    int64_t x = 0;
    // On the right, x is the region's right edge but no more than 340 short of the screen's right;
    // on the left, it is 340 before the region's left edge, but not below 0.
    if (rightFirst)
        x = std::min (regionRight, screenRight - dialogRoom);
    else
        x = std::max<int64_t> (int64_t (regionOnScreen.x) - dialogRoom, 0);
    // A screen area at y 0 and 1080 high gives y = 390.
    const int64_t y = int64_t (screenArea.y) + screenArea.height / 2 - 150;

    auto point = [] (int64_t px, int64_t py) { return Point { static_cast<int32_t> (px), static_cast<int32_t> (py) }; };
    // With an empty region, or a first place that covers none of it, that place is returned
    // without being kept on the screen.
    if (regionOnScreen.isEmpty() || overlapArea (x, y, dialog, regionOnScreen) == 0)
        return point (x, y);

    // Kept on the screen where it can be: as far in as its size allows.
    auto keepX = [&] (int64_t px) { return std::max<int64_t> (screenArea.x, std::min (px, screenRight - dialog.width)); };
    auto keepY = [&] (int64_t py) { return std::max<int64_t> (screenArea.y, std::min (py, screenBottom - dialog.height)); };
    // Each candidate touches one edge of the region: right of its right edge, left with the
    // dialog's right edge on its left edge, and below or above in the same way.
    const int64_t rightX = regionRight, leftX = int64_t (regionOnScreen.x) - dialog.width;
    const int64_t belowY = regionBottom, aboveY = int64_t (regionOnScreen.y) - dialog.height;
    const std::pair<int64_t, int64_t> candidates[] = {
        { rightFirst ? rightX : leftX, keepY (y) },
        { rightFirst ? leftX : rightX, keepY (y) },
        { keepX (x), belowY },
        { keepX (x), aboveY },
    };

    // The first place, kept on the screen, is the fallback that each candidate's overlap is
    // measured against.
    Point best = point (keepX (x), keepY (y));
    int64_t leastOverlap = overlapArea (best.x, best.y, dialog, regionOnScreen);
    for (const auto& [cx, cy] : candidates)
    {
        // Candidates are tried in the listed order, and one is returned at once only when it lies
        // wholly on the screen and clear of the region.
        const bool onScreen = cx >= screenArea.x && cx + dialog.width <= screenRight && cy >= screenArea.y
                           && cy + dialog.height <= screenBottom;
        if (onScreen && overlapArea (cx, cy, dialog, regionOnScreen) == 0)
            return point (cx, cy);
        // Otherwise the candidate is kept on the screen and competes on overlap; the strict <
        // keeps the earlier one on a tie.
        const int64_t kx = keepX (cx), ky = keepY (cy);
        const int64_t covered = overlapArea (kx, ky, dialog, regionOnScreen);
        if (covered < leastOverlap)
        {
            leastOverlap = covered;
            best = point (kx, ky);
        }
    }
    return best;
}
}
