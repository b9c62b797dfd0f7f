#pragma once
// The rules of the export options dialog apart from any window: the format
// it starts with, the list of output sizes (one per layer of the view's
// chain, scaled by the crop), what OK hands to the export, and where the
// window goes beside the crop region.

#include <cstdint>
#include <string>
#include <vector>

namespace export_options
{
    // Output formats, by their ids in the "Formats" box.
    enum Format : int32_t
    {
        Format_TiffUncompressed = 1,
        Format_TiffLzw = 5,
        Format_Jpeg = 7,
    };

    // The JPEG library writes no frame wider or higher than this.
    constexpr int jpegSideLimit = 65500;

    // The quality slider's range and its value until the command sets it.
    constexpr int minimumQuality = 20;
    constexpr int maximumQuality = 100;
    constexpr int initialSliderQuality = 80;

    struct Size
    {
        int32_t width = 0;
        int32_t height = 0;

        bool operator== (const Size& o) const { return width == o.width && height == o.height; }
    };

    struct Rect
    {
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;

        bool isEmpty() const { return width <= 0 || height <= 0; }
        bool operator== (const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    };

    // The format the dialog starts with: a saved 5 or 7 is kept, anything
    // else gives the uncompressed TIFF.
    int initialFormat (int savedFormat);

    // Whether a format is one of the three the dialog offers.
    bool isKnownFormat (int format);

    // The part of a rectangle inside (0, 0, width, height); empty (all 0)
    // when they do not meet.
    Rect clipToImage (const Rect& r, int width, int height);

    // The crop the sizes and OK work with: the crop rectangle when cropping
    // is on and it has an area, else none (the whole level). An empty crop
    // counts as no crop.
    bool cropApplies (bool cropEnabled, const Rect& crop);

    // One item of the sizes box: id 1 for the finest layer, counting up.
    struct SizeItem
    {
        int32_t id = 0;
        Size size;

        std::string text() const;   // "%d x %d"
    };

    struct SizeList
    {
        std::vector<SizeItem> items;
        int32_t selectedId = 0;     // 0: nothing to select
    };

    // The sizes box for the chain's layer sizes (finest first): each layer's
    // size scaled by the crop's share of the full size (truncated), sizes
    // with a zero side left out, and for JPEG sizes over the JPEG limit.
    // The remembered id (0 for none: the first listed) stays selected when
    // it is listed; otherwise the next listed id takes its place, or the
    // last listed one when none follows.
    SizeList buildSizeList (const std::vector<Size>& layerSizes, const Rect& crop, bool cropEnabled, int format,
                            int rememberedId);

    // What OK hands to the export.
    struct Output
    {
        bool valid = false;     // false when the selected id names no listed layer
        Size levelSize;         // the chosen layer's size
        Rect region;            // in the chosen layer's pixels
    };

    Output computeOutput (const std::vector<Size>& layerSizes, const Rect& crop, bool cropEnabled, int selectedId);

    // Where the dialog's top-left corner goes: beside the crop region's
    // rectangle on the screen, on the side with more room, 150 pixels above
    // the screen area's vertical centre. The dialog is there for the user
    // to adjust the crop region: when that place would cover the region, the
    // dialog (of the given size) goes wholly beside it instead, right or
    // left (the roomier side first), else below or above it; when it fits
    // nowhere on the screen without covering the region, it goes where it
    // covers the least of it.
    struct Point
    {
        int32_t x = 0;
        int32_t y = 0;

        bool operator== (const Point& o) const { return x == o.x && y == o.y; }
    };
    constexpr int32_t dialogRoom = 340;
    Point placeBeside (const Rect& screenArea, const Rect& regionOnScreen, Size dialog = { dialogRoom, 360 });
}
