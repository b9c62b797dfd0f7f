#include "dialogs/ExportOptionsRules.h"

#include <algorithm>

namespace export_options
{
namespace
{
    // trunc (value * part / whole) without the rounding of a double ratio:
    // a crop as wide as the image must give the layer's own width.
    int32_t scaled (int32_t value, int32_t part, int32_t whole)
    {
        if (whole <= 0)
            return value;
        return static_cast<int32_t> (int64_t (value) * part / whole);
    }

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
        const int32_t id = static_cast<int32_t> (i) + 1;
        const Size size = scaledSize (layerSizes[i], layerSizes, crop, cropEnabled);
        const bool offered = size.width > 0 && size.height > 0
                          && (format != Format_Jpeg || (size.width <= jpegSideLimit && size.height <= jpegSideLimit));
        if (! offered)
            continue;

        list.items.push_back ({ id, size });
        if (! chosen && (remembered <= 0 || id >= remembered))
        {
            remembered = id;
            chosen = true;
        }
    }

    if (! chosen && ! list.items.empty())
        remembered = list.items.back().id;
    list.selectedId = list.items.empty() ? 0 : remembered;
    return list;
}

Output computeOutput (const std::vector<Size>& layerSizes, const Rect& crop, bool cropEnabled, int selectedId)
{
    Output out;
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
        out.region = { crop.x >> steps, crop.y >> steps, part.width, part.height };
    }
    else
    {
        out.region = { 0, 0, level.width, level.height };
    }
    out.valid = out.region.width > 0 && out.region.height > 0;
    return out;
}

Point placeBeside (const Rect& screenArea, const Rect& regionOnScreen)
{
    constexpr int dialogRoom = 340;
    const int64_t screenRight = int64_t (screenArea.x) + screenArea.width;
    const int64_t regionRight = int64_t (regionOnScreen.x) + regionOnScreen.width;

    const int64_t roomRight = screenRight - regionRight;
    const int64_t roomLeft = int64_t (regionOnScreen.x) - screenArea.x;

    int64_t x = 0;
    if (roomRight >= roomLeft)
        x = std::min (regionRight, screenRight - dialogRoom);
    else
        x = std::max<int64_t> (int64_t (regionOnScreen.x) - dialogRoom, 0);

    const int64_t y = int64_t (screenArea.y) + screenArea.height / 2 - 150;
    return { static_cast<int32_t> (x), static_cast<int32_t> (y) };
}
}
