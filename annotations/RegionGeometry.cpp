#include "annotations/RegionGeometry.h"

#include "annotations/AnnotationValues.h"

#include <algorithm>
#include <cmath>

namespace region_geometry
{
namespace
{
    constexpr double pi = 3.14159265358979323846;

    double distance (Point a, Point b)
    {
        return std::hypot (b.x - a.x, b.y - a.y);
    }

    Point boxCentre (const std::vector<Point>& points)
    {
        double minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
        for (const auto& p : points)
        {
            minX = std::min (minX, p.x);
            maxX = std::max (maxX, p.x);
            minY = std::min (minY, p.y);
            maxY = std::max (maxY, p.y);
        }
        return { minX + (maxX - minX) / 2.0, minY + (maxY - minY) / 2.0 };
    }

    bool isBoxType (int32_t type)
    {
        return type == RegionType_Rectangle || type == RegionType_Crop || type == RegionType_Graph;
    }
}

size_t verticesNeeded (int32_t type)
{
    switch (type)
    {
        case RegionType_Freehand:
            return 1;
        case RegionType_Rectangle:
        case RegionType_Ellipse:
        case RegionType_Arrow:
        case RegionType_Ruler:
        case RegionType_Crop:
        case RegionType_Graph:
            return 2;
        default:
            return 0;
    }
}

Outline outlineWhenRead (int32_t type, const std::vector<Point>& v)
{
    Outline outline;
    switch (type)
    {
        case RegionType_Freehand:
            if (! v.empty())
            {
                outline.kind = Outline::Kind::polyline;
                outline.points = v;
            }
            break;

        case RegionType_Rectangle:
            // Files hold the four corners; the quadrilateral goes through
            // them as written.
            if (v.size() >= 4)
            {
                outline.kind = Outline::Kind::polygon;
                outline.points.assign (v.begin(), v.begin() + 4);
            }
            break;

        case RegionType_Ellipse:
            if (v.size() >= 2)
            {
                outline.kind = Outline::Kind::ellipse;
                outline.points = { v[0], v[1] };
            }
            break;

        case RegionType_Arrow:
            if (v.size() >= 2)
            {
                // From the second vertex to the first, the head at the first;
                // a read arrow's head is as long as it is wide.
                const auto length = static_cast<float> (distance (v[0], v[1]));
                outline.kind = Outline::Kind::arrow;
                outline.points = { v[1], v[0] };
                outline.thickness = 2.0f;
                outline.headWidth = 0.2f * length;
                outline.headLength = 0.2f * length;
            }
            break;

        case RegionType_Ruler:
            if (v.size() >= 2)
            {
                outline.kind = Outline::Kind::line;
                outline.points = { v[0], v[1] };
                outline.thickness = 1.5f;
            }
            break;

        default:
            break;
    }
    return outline;
}

Anchors anchorsWhenRead (int32_t type, const std::vector<Point>& v)
{
    Anchors anchors;
    switch (type)
    {
        case RegionType_Freehand:
            if (! v.empty())
                anchors.a = boxCentre (v);
            break;

        case RegionType_Rectangle:
            // The opposite corner of a read rectangle is its third vertex.
            if (! v.empty())
                anchors.a = v[0];
            if (v.size() >= 3)
                anchors.b = v[2];
            break;

        case RegionType_Ellipse:
            if (v.size() >= 2)
            {
                anchors.a = Point { std::min (v[0].x, v[1].x), std::min (v[0].y, v[1].y) };
                anchors.b = Point { (v[0].x + v[1].x) / 2.0, (v[0].y + v[1].y) / 2.0 };
            }
            break;

        case RegionType_Arrow:
        case RegionType_Ruler:
            if (v.size() >= 2)
            {
                anchors.a = v[0];
                anchors.b = v[1];
            }
            break;

        default:
            break;
    }
    return anchors;
}

Anchors anchorsWhenMeasured (int32_t type, const std::vector<Point>& v)
{
    Anchors anchors;
    if (v.size() < std::max<size_t> (1, verticesNeeded (type)))
        return anchors;

    switch (type)
    {
        case RegionType_Freehand:
            anchors.a = boxCentre (v);
            break;
        case RegionType_Ellipse:
            anchors.a = Point { std::min (v[0].x, v[1].x), std::min (v[0].y, v[1].y) };
            anchors.b = Point { (v[0].x + v[1].x) / 2.0, (v[0].y + v[1].y) / 2.0 };
            break;
        case RegionType_Rectangle:
        case RegionType_Arrow:
        case RegionType_Ruler:
        case RegionType_Crop:
        case RegionType_Graph:
            anchors.a = v[0];
            anchors.b = v[1];
            break;
        default:
            break;
    }
    return anchors;
}

std::vector<Point> verticesWhenMeasured (int32_t type, const std::vector<Point>& v)
{
    if (isBoxType (type) && v.size() >= 2)
    {
        // The corners start at the first vertex, which the tools make the
        // top-left one.
        const double x = v[0].x, y = v[0].y;
        const double w = std::abs (v[1].x - v[0].x), h = std::abs (v[1].y - v[0].y);
        return { { x, y }, { x + w, y }, { x + w, y + h }, { x, y + h } };
    }
    if ((type == RegionType_Ellipse || type == RegionType_Arrow || type == RegionType_Ruler) && v.size() >= 2)
        return { v[0], v[1] };
    return v;
}

Measures measure (int32_t type, const std::vector<Point>& v, double mpp)
{
    using annotation_values::formatMeasure;
    Measures m;
    m.wholeView = type == RegionType_Crop || type == RegionType_Graph;
    if (v.size() < std::max<size_t> (1, verticesNeeded (type)))
        return m;

    // Without a scale the micron measures are written as 0, the file's
    // "unknown", never kept from an earlier shape or a default scale.
    const bool microns = mpp != 0.0;
    const std::string unknown = "0";

    if (type == RegionType_Freehand)
    {
        double length = 0.0;
        for (size_t k = 1; k < v.size(); ++k)
            length += distance (v[k - 1], v[k]);
        m.length = annotation_values::formatNumber (length);
    }
    else if (isBoxType (type))
    {
        const double w = std::abs (v[1].x - v[0].x), h = std::abs (v[1].y - v[0].y);
        const double length = 2.0 * w + 2.0 * h;
        m.length = formatMeasure (length);
        m.area = formatMeasure (w * h);
        m.lengthMicrons = microns ? formatMeasure (mpp * length) : unknown;
        m.areaMicrons = microns ? formatMeasure (w * h * mpp * mpp) : unknown;
    }
    else if (type == RegionType_Ellipse)
    {
        // Ramanujan's approximation of the perimeter.
        const double a = std::abs (v[1].x - v[0].x) / 2.0, b = std::abs (v[1].y - v[0].y) / 2.0;
        const double length = pi * (3.0 * (a + b) - std::sqrt ((a + 3.0 * b) * (3.0 * a + b)));
        const double area = pi * a * b;
        m.length = formatMeasure (length);
        m.area = formatMeasure (area);
        m.lengthMicrons = microns ? formatMeasure (mpp * length) : unknown;
        m.areaMicrons = microns ? formatMeasure (area * mpp * mpp) : unknown;
    }
    else if (type == RegionType_Arrow || type == RegionType_Ruler)
    {
        const double length = distance (v[0], v[1]);
        m.length = formatMeasure (length);
        m.lengthMicrons = microns ? formatMeasure (mpp * length) : unknown;
    }
    return m;
}

IntRect vertexBounds (const std::vector<Point>& v)
{
    if (v.empty())
        return {};
    double minX = v[0].x, maxX = v[0].x, minY = v[0].y, maxY = v[0].y;
    for (const auto& p : v)
    {
        minX = std::min (minX, p.x);
        maxX = std::max (maxX, p.x);
        minY = std::min (minY, p.y);
        maxY = std::max (maxY, p.y);
    }
    // Coordinates are bounded by the reader (+-2^28), so every value fits.
    return { static_cast<int> (std::trunc (minX)), static_cast<int> (std::trunc (minY)),
             static_cast<int> (std::trunc (maxX - minX)), static_cast<int> (std::trunc (maxY - minY)) };
}

IntRect clipToImage (const IntRect& r, int imageWidth, int imageHeight)
{
    const int64_t x = std::max<int64_t> (r.x, 0);
    const int64_t y = std::max<int64_t> (r.y, 0);
    const int64_t right = std::min<int64_t> (int64_t { r.x } + r.width, imageWidth);
    const int64_t bottom = std::min<int64_t> (int64_t { r.y } + r.height, imageHeight);
    if (right < x || bottom < y)
        return {};
    return { static_cast<int> (x), static_cast<int> (y), static_cast<int> (right - x), static_cast<int> (bottom - y) };
}

DisplayTransform displayTransform (int rotation, double zoomPercent, int imageWidth, int imageHeight)
{
    DisplayTransform t;
    const float s = static_cast<float> (zoomPercent / 100.0);
    const float w = static_cast<float> (imageWidth) * s;
    const float h = static_cast<float> (imageHeight) * s;
    t.scale = s;
    t.imageWidth = w;
    t.imageHeight = h;

    switch (rotation & 3)
    {
        case 1:   // scale, a quarter turn clockwise, right by H
            t.m00 = 0;  t.m01 = -s; t.m02 = h;
            t.m10 = s;  t.m11 = 0;  t.m12 = 0;
            break;
        case 2:   // scale, a half turn about the middle
            t.m00 = -s; t.m01 = 0;  t.m02 = w;
            t.m10 = 0;  t.m11 = -s; t.m12 = h;
            break;
        case 3:   // scale, three quarter turns, down by W
            t.m00 = 0;  t.m01 = s;  t.m02 = 0;
            t.m10 = -s; t.m11 = 0;  t.m12 = w;
            break;
        default:
            t.m00 = s;  t.m01 = 0;  t.m02 = 0;
            t.m10 = 0;  t.m11 = s;  t.m12 = 0;
            break;
    }
    return t;
}

Layout layout (const DisplayTransform& t, int rotation, const FloatRect& b, int labelWidth, int labelHeight,
               int offsetX, int offsetY, const IntRect& shown)
{
    Layout l;
    const bool turned = (rotation & 1) != 0;
    l.displayedWidth = static_cast<int> (turned ? t.imageHeight : t.imageWidth);
    l.displayedHeight = static_cast<int> (turned ? t.imageWidth : t.imageHeight);

    const float grownWidth = b.width + 16.0f;
    const float grownHeight = b.height + 16.0f;

    // The grown box, in the view's coordinates.
    const IntRect grown { static_cast<int> (std::trunc (b.x - 8.0f)) + offsetX,
                          static_cast<int> (std::trunc (b.y - 8.0f)) + offsetY,
                          static_cast<int> (std::trunc (grownWidth)), static_cast<int> (std::trunc (grownHeight)) };

    IntRect component { grown.x, grown.y, grown.width + labelWidth + 10, grown.height + labelHeight + 10 };

    // Right of the grown box, its top 12 pixels above the shape's lower edge.
    IntRect label { grown.x + grown.width, grown.y + static_cast<int> (std::trunc (grownHeight - 8.0f)) - 12,
                    labelWidth, labelHeight };

    // A label that would pass the edge of what the window shows of the view
    // is brought inside, while the shape itself is on the screen: to the left
    // of the shape when it passes the right edge and fits there, else pushed
    // in from the edges it passes (the left and top edges win when the label
    // is larger than what is shown).
    const auto meets = [] (const IntRect& r, const IntRect& o) {
        return r.x < o.x + o.width && o.x < r.x + r.width && r.y < o.y + o.height && o.y < r.y + r.height;
    };
    if (shown.width > 0 && shown.height > 0 && labelWidth > 0 && labelHeight > 0 && meets (grown, shown))
    {
        const int right = shown.x + shown.width, bottom = shown.y + shown.height;
        const IntRect before = label;
        if (label.x + label.width > right && grown.x - labelWidth >= shown.x)
            label.x = grown.x - labelWidth;
        else
            label.x = std::max (shown.x, std::min (label.x, right - labelWidth));
        label.y = std::max (shown.y, std::min (label.y, bottom - labelHeight));

        if (! (label == before))
        {
            const int left = std::min (component.x, label.x), top = std::min (component.y, label.y);
            component = { left, top,
                          std::max (component.x + component.width, label.x + label.width) - left,
                          std::max (component.y + component.height, label.y + label.height) - top };
        }
    }

    // The shape starts 8 pixels inside the grown box, wherever the component
    // begins; the label is placed inside the component.
    l.moveX = 8.0f - b.x + static_cast<float> (grown.x - component.x);
    l.moveY = 8.0f - b.y + static_cast<float> (grown.y - component.y);
    l.component = component;
    l.label = { label.x - component.x, label.y - component.y, label.width, label.height };
    return l;
}

LabelSize labelSize (const LabelInput& in)
{
    LabelSize size;
    const float f = labelFontHeight;
    if (! in.hasEditor)
        return size;

    if (! in.readOnly)
    {
        // While editing the label keeps room for a line more than it holds.
        const int minimum = static_cast<int> (12.0f + 3.0f * f);
        size.width = 236;
        size.height = in.editorHeight >= minimum ? in.editorHeight + static_cast<int> (f) : minimum;
        return size;
    }

    if (! in.textEmpty)
    {
        size.width = static_cast<int> (in.textWidth + static_cast<float> (in.borderLeft + in.borderRight) + 8.0f);
        size.height = static_cast<int> (in.textHeight + static_cast<float> (in.borderTop + in.borderBottom) + 6.0f);
        return size;
    }

    if (in.selected)
    {
        size.width = 24;
        size.height = static_cast<int> (f + 18.0f);
        size.showEmptyBox = true;
    }
    return size;
}

namespace
{
    // The relative luminance of one sRGB channel (0 to 1).
    double linearChannel (double c)
    {
        c /= 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow ((c + 0.055) / 1.055, 2.4);
    }
}

LabelLook labelLook (bool readOnly, bool textEmpty, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
{
    LabelLook look;
    look.drawn = ! (readOnly && textEmpty);

    // The colour as seen over white, then the ink of the higher contrast
    // ratio: black when (L + 0.05) / 0.05 >= 1.05 / (L + 0.05).
    const double a = alpha / 255.0;
    auto overWhite = [a] (uint8_t c) { return c * a + 255.0 * (1.0 - a); };
    const double luminance = 0.2126 * linearChannel (overWhite (red)) + 0.7152 * linearChannel (overWhite (green))
                           + 0.0722 * linearChannel (overWhite (blue));
    look.blackInk = (luminance + 0.05) * (luminance + 0.05) >= 0.05 * 1.05;
    return look;
}
}
