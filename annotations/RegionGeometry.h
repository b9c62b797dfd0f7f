#pragma once
// What an annotation region is as geometry, without any drawing: the outline
// of each region type, the anchors its handles grab, the vertices and
// measures written after drawing, the display transform for the view's zoom
// and rotation, the component layout and the label box. AnnotationPath holds
// and paints what these functions compute.

#include "views/RegionType.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace region_geometry
{
    struct Point
    {
        double x = 0.0, y = 0.0;
        bool operator== (const Point& other) const { return x == other.x && y == other.y; }
    };

    struct IntRect
    {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator== (const IntRect& other) const
        {
            return x == other.x && y == other.y && width == other.width && height == other.height;
        }
    };

    struct FloatRect
    {
        float x = 0, y = 0, width = 0, height = 0;
    };

    // The shape of an outline, in image pixels; AnnotationPath turns it into
    // a path.
    struct Outline
    {
        enum class Kind
        {
            none,
            polyline,    // open, through every point in order
            polygon,     // closed, through every point in order
            rectangle,   // points[0] is the corner, points[1] holds width and height
            ellipse,     // inscribed in the box spanned by points[0] and points[1]
            arrow,       // from points[0] to points[1], head at points[1]
            line         // a straight band of the given thickness from points[0] to points[1]
        };

        Kind kind = Kind::none;
        std::vector<Point> points;
        float thickness = 0.0f;
        float headWidth = 0.0f;
        float headLength = 0.0f;
    };

    // Anchors A and B: unset means "not changed".
    struct Anchors
    {
        std::optional<Point> a, b;
    };

    // The outline of a region read from a file, built from its complete
    // vertices: Freehand, Rectangle (first four vertices), Ellipse, Arrow and
    // Ruler only. Too few vertices give no outline.
    Outline outlineWhenRead (int32_t type, const std::vector<Point>& vertices);

    // The anchors of a region read from a file (types 0 to 4); an anchor whose
    // vertex is missing is not taken.
    Anchors anchorsWhenRead (int32_t type, const std::vector<Point>& vertices);

    // After measuring: the anchors and the vertices written to the element.
    Anchors anchorsWhenMeasured (int32_t type, const std::vector<Point>& vertices);
    std::vector<Point> verticesWhenMeasured (int32_t type, const std::vector<Point>& vertices);

    // The measure attributes a region writes; unset ones are not written.
    struct Measures
    {
        std::optional<std::string> length, area, lengthMicrons, areaMicrons;
        bool wholeView = false;   // Crop and Graph are edited over the whole view
    };

    Measures measure (int32_t type, const std::vector<Point>& vertices, double micronsPerPixel);

    // How many vertices a type needs for its measures and anchors.
    size_t verticesNeeded (int32_t type);

    // Bounding box of the vertices, every value truncated toward zero; all
    // zero without vertices.
    IntRect vertexBounds (const std::vector<Point>& vertices);

    // The vertex bounds clipped to the image (0, 0, width, height); all zero
    // when they do not meet.
    IntRect clipToImage (const IntRect& bounds, int imageWidth, int imageHeight);

    // Image pixels to view pixels for a rotation (quarter turns clockwise) and
    // an exact zoom percent: x' = m00 x + m01 y + m02, y' = m10 x + m11 y + m12.
    struct DisplayTransform
    {
        float m00 = 1, m01 = 0, m02 = 0, m10 = 0, m11 = 1, m12 = 0;
        float scale = 1;                       // zoom / 100
        float imageWidth = 0, imageHeight = 0; // the image size times scale, unrotated

        Point apply (Point p) const
        {
            const float x = static_cast<float> (p.x), y = static_cast<float> (p.y);
            return { m00 * x + m01 * y + m02, m10 * x + m11 * y + m12 };
        }
    };

    DisplayTransform displayTransform (int rotation, double zoomPercent, int imageWidth, int imageHeight);

    // Where the region component and its label go.
    struct Layout
    {
        IntRect component;        // in the view's coordinates
        IntRect label;            // inside the component
        int displayedWidth = 0;   // the image at the current zoom, turned
        int displayedHeight = 0;
        float moveX = 0, moveY = 0; // added after the display transform: the shape starts 8 pixels inside
    };

    // outlineBounds: the outline's bounds under the display transform. The
    // label goes right of the shape; shown, the part of the view the window
    // shows (view coordinates; empty when not known), keeps it on the screen
    // while the shape is: left of the shape when it would pass the right
    // edge, or pushed in from the edges.
    Layout layout (const DisplayTransform& transform, int rotation, const FloatRect& outlineBounds,
                   int labelWidth, int labelHeight, int offsetX, int offsetY, const IntRect& shown = {});

    // The label box. The caller measures the text (a font of labelFontHeight,
    // at most labelMaxWidth wide) and the editor's borders.
    constexpr float labelFontHeight = 14.0f;
    constexpr float labelMaxWidth = 220.0f;

    struct LabelInput
    {
        bool hasEditor = false;
        bool readOnly = true;
        bool textEmpty = true;
        bool selected = false;
        int editorHeight = 0;
        float textWidth = 0, textHeight = 0;   // the laid-out "Text"
        int borderLeft = 0, borderRight = 0, borderTop = 0, borderBottom = 0;
    };

    struct LabelSize
    {
        int width = 0, height = 0;
        bool showEmptyBox = false;   // the editor becomes a 16-pixel box one line high
    };

    LabelSize labelSize (const LabelInput& input);

    // How the label box is drawn. A label being typed, or holding text, is
    // filled in the layer's colour and outlined; its text and caret are
    // black or white, whichever stands out more against that colour (a
    // see-through colour taken over white, the slide's usual background).
    // An empty label that is not being typed draws nothing: its box only
    // takes the double click that opens it.
    struct LabelLook
    {
        bool drawn = false;
        bool blackInk = true;   // else white
    };

    LabelLook labelLook (bool readOnly, bool textEmpty, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
}
