// Region geometry without drawing: measures, anchors and vertices per type,
// vertex bounds and clipping, the display transform, layout and label box.

#include "annotations/RegionGeometry.h"

#include <gtest/gtest.h>

namespace geo = region_geometry;
using geo::Point;

namespace
{
    std::string orNone (const std::optional<std::string>& s)
    {
        return s ? *s : "-";
    }
}

TEST (RegionGeometry, Measures)
{
    struct Case
    {
        const char* name;
        int32_t type;
        std::vector<Point> vertices;
        double mpp;
        const char *length, *area, *lengthMicrons, *areaMicrons;
    };
    const Case cases[] = {
        // a = 10, b = 20: Ramanujan's perimeter and pi a b.
        { "ellipse", RegionType_Ellipse, { { 10, 20 }, { 30, 60 } }, 0.5, "96.9", "628.3", "48.4", "157.1" },
        { "ellipse drawn backwards", RegionType_Ellipse, { { 30, 60 }, { 10, 20 } }, 0.5, "96.9", "628.3", "48.4", "157.1" },
        // Without a scale the micron measures are the file's "unknown", 0.
        { "rectangle", RegionType_Rectangle, { { 5, 5 }, { 15, 25 } }, 0.0, "60.0", "200.0", "0", "0" },
        { "ellipse without a scale", RegionType_Ellipse, { { 10, 20 }, { 30, 60 } }, 0.0, "96.9", "628.3", "0", "0" },
        { "rectangle in microns", RegionType_Rectangle, { { 5, 5 }, { 15, 25 } }, 0.25, "60.0", "200.0", "15.0", "12.5" },
        { "crop", RegionType_Crop, { { 0, 0 }, { 3, 4 } }, 2.0, "14.0", "12.0", "28.0", "48.0" },
        // The profile line keeps the rectangle's 2w + 2h.
        { "graph", RegionType_Graph, { { 10, 7 }, { 110, 8 } }, 1.0, "202.0", "100.0", "202.0", "100.0" },
        { "freehand", RegionType_Freehand, { { 0, 0 }, { 3, 4 }, { 3, 10 } }, 0.5, "11", "-", "-", "-" },
        { "freehand, one point", RegionType_Freehand, { { 2, 2 } }, 0.5, "0", "-", "-", "-" },
        { "freehand, fraction", RegionType_Freehand, { { 0, 0 }, { 1, 1 } }, 0.5, "1.41421356", "-", "-", "-" },
        { "ruler at 0 um/px", RegionType_Ruler, { { 0, 0 }, { 30, 40 } }, 0.0, "50.0", "-", "0", "-" },
        { "ruler", RegionType_Ruler, { { 0, 0 }, { 30, 40 } }, 0.499, "50.0", "-", "24.9", "-" },
        { "arrow", RegionType_Arrow, { { 1, 1 }, { 4, 5 } }, 2.0, "5.0", "-", "10.0", "-" },
        { "other type", 9, { { 1, 1 }, { 4, 5 } }, 2.0, "-", "-", "-", "-" },
        { "rectangle, one vertex", RegionType_Rectangle, { { 1, 1 } }, 2.0, "-", "-", "-", "-" },
    };
    for (const auto& c : cases)
    {
        const auto m = geo::measure (c.type, c.vertices, c.mpp);
        EXPECT_EQ (orNone (m.length), c.length) << c.name;
        EXPECT_EQ (orNone (m.area), c.area) << c.name;
        EXPECT_EQ (orNone (m.lengthMicrons), c.lengthMicrons) << c.name;
        EXPECT_EQ (orNone (m.areaMicrons), c.areaMicrons) << c.name;
        EXPECT_EQ (m.wholeView, c.type == RegionType_Crop || c.type == RegionType_Graph) << c.name;
    }
}

TEST (RegionGeometry, VerticesAndAnchorsAfterMeasuring)
{
    // The rectangle's corners start at the first vertex, as the tools give it.
    EXPECT_EQ (geo::verticesWhenMeasured (RegionType_Rectangle, { { 5, 5 }, { 15, 25 } }),
               (std::vector<Point> { { 5, 5 }, { 15, 5 }, { 15, 25 }, { 5, 25 } }));
    EXPECT_EQ (geo::verticesWhenMeasured (RegionType_Crop, { { 15, 25 }, { 5, 5 } }),
               (std::vector<Point> { { 15, 25 }, { 25, 25 }, { 25, 45 }, { 15, 45 } }));
    EXPECT_EQ (geo::verticesWhenMeasured (RegionType_Ellipse, { { 1, 2 }, { 3, 4 }, { 5, 6 } }),
               (std::vector<Point> { { 1, 2 }, { 3, 4 } }));
    EXPECT_EQ (geo::verticesWhenMeasured (RegionType_Freehand, { { 1, 2 }, { 3, 4 }, { 5, 6 } }),
               (std::vector<Point> { { 1, 2 }, { 3, 4 }, { 5, 6 } }));

    struct Case
    {
        int32_t type;
        std::vector<Point> vertices;
        std::optional<Point> a, b;
    };
    const Case cases[] = {
        { RegionType_Freehand, { { 0, 0 }, { 3, 4 }, { 3, 10 } }, Point { 1.5, 5 }, std::nullopt },
        { RegionType_Rectangle, { { 5, 5 }, { 15, 25 } }, Point { 5, 5 }, Point { 15, 25 } },
        { RegionType_Ellipse, { { 30, 60 }, { 10, 20 } }, Point { 10, 20 }, Point { 20, 40 } },
        { RegionType_Arrow, { { 1, 2 }, { 3, 4 } }, Point { 1, 2 }, Point { 3, 4 } },
        { RegionType_Graph, { { 1, 2 }, { 3, 4 } }, Point { 1, 2 }, Point { 3, 4 } },
        { 9, { { 1, 2 }, { 3, 4 } }, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases)
    {
        const auto anchors = geo::anchorsWhenMeasured (c.type, c.vertices);
        EXPECT_EQ (anchors.a, c.a) << c.type;
        EXPECT_EQ (anchors.b, c.b) << c.type;
    }
}

TEST (RegionGeometry, OutlinesAndAnchorsWhenRead)
{
    using Kind = geo::Outline::Kind;
    const std::vector<Point> four { { 0, 0 }, { 10, 0 }, { 10, 20 }, { 0, 20 } };

    struct Case
    {
        const char* name;
        int32_t type;
        std::vector<Point> vertices;
        Kind kind;
        std::optional<Point> a, b;
    };
    const Case cases[] = {
        { "freehand", RegionType_Freehand, { { 0, 0 }, { 3, 4 }, { 3, 10 } }, Kind::polyline, Point { 1.5, 5 }, std::nullopt },
        // Anchor B of a read rectangle is the third vertex, the opposite corner.
        { "rectangle", RegionType_Rectangle, four, Kind::polygon, Point { 0, 0 }, Point { 10, 20 } },
        { "rectangle, three vertices", RegionType_Rectangle, { four[0], four[1], four[2] }, Kind::none, Point { 0, 0 }, Point { 10, 20 } },
        { "rectangle, two vertices", RegionType_Rectangle, { four[0], four[1] }, Kind::none, Point { 0, 0 }, std::nullopt },
        { "ellipse", RegionType_Ellipse, { { 30, 60 }, { 10, 20 } }, Kind::ellipse, Point { 10, 20 }, Point { 20, 40 } },
        { "ellipse, one vertex", RegionType_Ellipse, { { 30, 60 } }, Kind::none, std::nullopt, std::nullopt },
        { "arrow", RegionType_Arrow, { { 0, 0 }, { 100, 0 } }, Kind::arrow, Point { 0, 0 }, Point { 100, 0 } },
        { "arrow, one vertex", RegionType_Arrow, { { 0, 0 } }, Kind::none, std::nullopt, std::nullopt },
        { "ruler", RegionType_Ruler, { { 0, 0 }, { 0, 9 } }, Kind::line, Point { 0, 0 }, Point { 0, 9 } },
        { "ruler, one vertex", RegionType_Ruler, { { 0, 0 } }, Kind::none, std::nullopt, std::nullopt },
        { "crop", RegionType_Crop, four, Kind::none, std::nullopt, std::nullopt },
        { "graph", RegionType_Graph, four, Kind::none, std::nullopt, std::nullopt },
        { "type 9", 9, four, Kind::none, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases)
    {
        const auto outline = geo::outlineWhenRead (c.type, c.vertices);
        EXPECT_EQ (outline.kind, c.kind) << c.name;
        const auto anchors = geo::anchorsWhenRead (c.type, c.vertices);
        EXPECT_EQ (anchors.a, c.a) << c.name;
        EXPECT_EQ (anchors.b, c.b) << c.name;
    }

    // A read arrow goes from the second vertex to the first, its head as long
    // as it is wide.
    const auto arrow = geo::outlineWhenRead (RegionType_Arrow, { { 0, 0 }, { 100, 0 } });
    EXPECT_EQ (arrow.points, (std::vector<Point> { { 100, 0 }, { 0, 0 } }));
    EXPECT_FLOAT_EQ (arrow.headWidth, 20.0f);
    EXPECT_FLOAT_EQ (arrow.headLength, 20.0f);
    EXPECT_FLOAT_EQ (arrow.thickness, 2.0f);
    EXPECT_FLOAT_EQ (geo::outlineWhenRead (RegionType_Ruler, { { 0, 0 }, { 1, 1 } }).thickness, 1.5f);
}

TEST (RegionGeometry, VertexBoundsAndClipping)
{
    using geo::IntRect;
    EXPECT_EQ (geo::vertexBounds ({}), (IntRect { 0, 0, 0, 0 }));
    EXPECT_EQ (geo::vertexBounds ({ { 10.7, 20.2 }, { 30.9, 5.5 } }), (IntRect { 10, 5, 20, 14 }));
    EXPECT_EQ (geo::vertexBounds ({ { -10.7, -1.5 }, { 3.9, 2.0 } }), (IntRect { -10, -1, 14, 3 }));

    const std::pair<IntRect, IntRect> clips[] = {
        { { 10, 10, 50, 50 }, { 10, 10, 50, 50 } },
        { { -20, -30, 100, 100 }, { 0, 0, 80, 70 } },
        { { 900, 700, 500, 500 }, { 900, 700, 100, 100 } },
        { { 1200, 10, 5, 5 }, { 0, 0, 0, 0 } },
        { { 1000, 800, 5, 5 }, { 1000, 800, 0, 0 } },
    };
    for (const auto& [bounds, expected] : clips)
        EXPECT_EQ (geo::clipToImage (bounds, 1000, 800), expected);
}

TEST (RegionGeometry, DisplayTransformInEveryRotation)
{
    struct Case
    {
        int rotation;
        double zoom;
        Point image, view;
    };
    // An image of 1000 x 800; W = 1000 s, H = 800 s.
    const Case cases[] = {
        { 0, 50, { 100, 200 }, { 50, 100 } },
        { 1, 50, { 100, 200 }, { 300, 50 } },
        { 2, 50, { 100, 200 }, { 450, 300 } },
        { 3, 50, { 100, 200 }, { 100, 450 } },
        { 0, 200, { 100, 200 }, { 200, 400 } },
        { 1, 200, { 100, 200 }, { 1200, 200 } },
        { 2, 200, { 100, 200 }, { 1800, 1200 } },
        { 3, 200, { 100, 200 }, { 400, 1800 } },
        // The corners of the image land on the corners of the turned image.
        { 1, 50, { 0, 0 }, { 400, 0 } },
        { 1, 50, { 1000, 800 }, { 0, 500 } },
        { 3, 50, { 1000, 800 }, { 400, 0 } },
    };
    for (const auto& c : cases)
    {
        const auto t = geo::displayTransform (c.rotation, c.zoom, 1000, 800);
        const auto p = t.apply (c.image);
        EXPECT_NEAR (p.x, c.view.x, 1e-3) << "rotation " << c.rotation << " zoom " << c.zoom;
        EXPECT_NEAR (p.y, c.view.y, 1e-3) << "rotation " << c.rotation << " zoom " << c.zoom;
        EXPECT_FLOAT_EQ (t.scale, static_cast<float> (c.zoom / 100.0));
    }
}

TEST (RegionGeometry, LayoutPutsTheShapeEightPixelsInsideAndTheLabelBesideIt)
{
    const auto t = geo::displayTransform (1, 50, 1000, 800);
    // Outline bounds under the transform (10.5, 20.25, 100.75, 40.5).
    const auto l = geo::layout (t, 1, { 10.5f, 20.25f, 100.75f, 40.5f }, 37, 22, 300, 200);
    EXPECT_EQ (l.displayedWidth, 400);   // turned: width and height exchanged
    EXPECT_EQ (l.displayedHeight, 500);
    EXPECT_FLOAT_EQ (l.moveX, -2.5f);
    EXPECT_FLOAT_EQ (l.moveY, -12.25f);
    EXPECT_EQ (l.component, (geo::IntRect { 2 + 300, 12 + 200, 116 + 37 + 10, 56 + 22 + 10 }));
    EXPECT_EQ (l.label, (geo::IntRect { 116, 56 - 8 - 12, 37, 22 }));

    // Negative positions truncate toward zero.
    const auto n = geo::layout (geo::displayTransform (0, 100, 10, 10), 0, { -3.5f, -0.5f, 1, 1 }, 0, 0, 0, 0);
    EXPECT_EQ (n.component.x, -11);
    EXPECT_EQ (n.component.y, -8);
}

TEST (RegionGeometry, TheLabelStaysOnTheScreenWhileItsShapeIs)
{
    // A shape 60 high on an unturned view at 100 %, the margin 500 wide
    // and high; an open label box is 236 x 54. The window shows the view
    // from (500, 500), 800 x 600 pixels.
    const auto t = geo::displayTransform (0, 100, 4000, 3000);
    const geo::IntRect shown { 500, 500, 800, 600 };
    struct Case
    {
        const char* what;
        float x, y, width;   // the shape's corner and width in the image
        geo::IntRect label;  // where the label lands, in the view
    };
    const Case cases[] = {
        // Room on the right: the label as ever, right of the grown box.
        { "in the middle", 300, 200, 100, { 500 + 292 + 116, 500 + 192 + 68 - 12, 236, 54 } },
        // It would pass the right edge: left of the grown box instead.
        { "near the right edge", 650, 200, 100, { 500 + 642 - 236, 500 + 192 + 68 - 12, 236, 54 } },
        // Neither side has room (the shape fills the width): pushed in from
        // the right edge, over the shape.
        { "filling the width", 150, 200, 700, { 1300 - 236, 500 + 192 + 68 - 12, 236, 54 } },
        // It would pass the bottom edge: raised to end there.
        { "near the bottom", 300, 560, 100, { 500 + 292 + 116, 1100 - 54, 236, 54 } },
    };
    for (const auto& c : cases)
    {
        const geo::FloatRect bounds { c.x, c.y, c.width, 60 };
        const auto l = geo::layout (t, 0, bounds, 236, 54, 500, 500, shown);
        const geo::IntRect label { l.component.x + l.label.x, l.component.y + l.label.y, l.label.width, l.label.height };
        EXPECT_EQ (label, c.label) << c.what;
        // Inside the component, on the screen, and the shape where it was:
        // the component's corner plus the move is the view's margin (the
        // shape's corner is whole).
        EXPECT_GE (l.label.x, 0) << c.what;
        EXPECT_GE (l.label.y, 0) << c.what;
        EXPECT_LE (l.label.x + l.label.width, l.component.width) << c.what;
        EXPECT_LE (l.label.y + l.label.height, l.component.height) << c.what;
        EXPECT_GE (label.x, shown.x) << c.what;
        EXPECT_LE (label.x + label.width, shown.x + shown.width) << c.what;
        EXPECT_LE (label.y + label.height, shown.y + shown.height) << c.what;
        EXPECT_FLOAT_EQ (float (l.component.x) + l.moveX, 500.0f) << c.what;
        EXPECT_FLOAT_EQ (float (l.component.y) + l.moveY, 500.0f) << c.what;
    }

    // Where it fits, or nothing is known of the screen, or the shape is off
    // the screen, the layout is the one without a screen.
    const geo::FloatRect middle { 300, 200, 100, 60 }, offScreen { 2000, 200, 100, 60 };
    EXPECT_EQ (geo::layout (t, 0, middle, 236, 54, 500, 500, shown).component,
               geo::layout (t, 0, middle, 236, 54, 500, 500).component);
    EXPECT_EQ (geo::layout (t, 0, offScreen, 236, 54, 500, 500, shown).label,
               geo::layout (t, 0, offScreen, 236, 54, 500, 500).label);
    EXPECT_EQ (geo::layout (t, 0, offScreen, 236, 54, 500, 500, shown).component,
               geo::layout (t, 0, offScreen, 236, 54, 500, 500).component);
}

TEST (RegionGeometry, LabelBox)
{
    geo::LabelInput in;
    in.hasEditor = true;
    in.borderLeft = in.borderRight = in.borderTop = in.borderBottom = 1;
    in.textWidth = 40.6f;
    in.textHeight = 16.3f;

    struct Case
    {
        const char* name;
        bool hasEditor, readOnly, textEmpty, selected;
        int editorHeight;
        int width, height;
        bool emptyBox;
    };
    const Case cases[] = {
        { "no editor", false, true, false, true, 0, 0, 0, false },
        { "text", true, true, false, false, 0, 50, 24, false },
        { "text, selected", true, true, false, true, 0, 50, 24, false },
        { "empty, selected", true, true, true, true, 0, 24, 32, true },
        { "empty, not selected", true, true, true, false, 0, 0, 0, false },
        { "editing, small", true, false, false, true, 20, 236, 54, false },
        { "editing, grown", true, false, false, true, 54, 236, 68, false },
        { "editing, grown more", true, false, true, false, 80, 236, 94, false },
    };
    for (const auto& c : cases)
    {
        in.hasEditor = c.hasEditor;
        in.readOnly = c.readOnly;
        in.textEmpty = c.textEmpty;
        in.selected = c.selected;
        in.editorHeight = c.editorHeight;
        const auto size = geo::labelSize (in);
        EXPECT_EQ (size.width, c.width) << c.name;
        EXPECT_EQ (size.height, c.height) << c.name;
        EXPECT_EQ (size.showEmptyBox, c.emptyBox) << c.name;
    }
}

TEST (RegionGeometry, LabelLook)
{
    // The box is drawn while typed or holding text; an empty label that is
    // not being typed draws nothing.
    struct Case
    {
        const char* name;
        bool readOnly, textEmpty;
        uint8_t r, g, b, a;
        bool drawn, blackInk;
    };
    const Case cases[] = {
        { "empty, not typed: nothing", true, true, 0, 255, 0, 255, false, true },
        { "typed into, still empty", false, true, 0, 255, 0, 255, true, true },
        { "holding text", true, false, 0, 255, 0, 255, true, true },
        // The ink of the higher contrast against the box's colour.
        { "pure green: black", false, false, 0, 255, 0, 255, true, true },
        { "yellow: black", false, false, 255, 255, 0, 255, true, true },
        { "pure red: black (5.3 to 1 against 4.0 for white)", false, false, 255, 0, 0, 255, true, true },
        { "pure blue: white", false, false, 0, 0, 255, 255, true, false },
        { "dark grey: white", false, false, 64, 64, 64, 255, true, false },
        { "mid grey 117: white", false, false, 117, 117, 117, 255, true, false },
        { "mid grey 118: black", false, false, 118, 118, 118, 255, true, true },
        { "black: white", false, false, 0, 0, 0, 255, true, false },
        { "blue a fifth opaque, seen over white: black", false, false, 0, 0, 255, 51, true, true },
        { "see-through: black", false, false, 0, 0, 0, 0, true, true },
    };
    for (const Case& c : cases)
    {
        const auto look = geo::labelLook (c.readOnly, c.textEmpty, c.r, c.g, c.b, c.a);
        EXPECT_EQ (look.drawn, c.drawn) << c.name;
        EXPECT_EQ (look.blackInk, c.blackInk) << c.name;
    }
}
