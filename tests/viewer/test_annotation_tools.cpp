// Drawing tools: how points follow the pointer in every edit mode, and what
// each tool writes into a region for a sequence of pointer positions.

#include "annotations/AnnotationPath.h"
#include "annotations/AnnotationTools.h"
#include "annotations/ToolRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
    using region_geometry::Point;
    using tool_rules::Distance;

    std::string str (const std::vector<Point>& points)
    {
        std::string s;
        for (const auto& p : points)
            s += "(" + juce::String (p.x).toStdString() + ", " + juce::String (p.y).toStdString() + ") ";
        return s;
    }
}

TEST (ToolRules, DragByEditMode)
{
    // Two points, first (10, 20) and last (30, 40); the pointer at (5, 7).
    struct Case
    {
        int mode;
        Point first, last;
    };
    const Case cases[] = {
        { 0, { 5, 7 }, { 30, 40 } },
        { 1, { 10, 20 }, { 5, 7 } },
        { 2, { 10, 7 }, { 5, 40 } },
        { 3, { 5, 20 }, { 30, 7 } },
        { 4, { 10, 20 }, { 30, 40 } },
        { 5, { 10, 20 }, { 5, 40 } },
        { 6, { 5, 20 }, { 30, 40 } },
        { 7, { 10, 7 }, { 30, 40 } },
        { 8, { 10, 20 }, { 30, 40 } },
        { 9, { 10, 20 }, { 30, 7 } },
        { -1, { 10, 20 }, { 30, 40 } },
    };
    for (const auto& c : cases)
    {
        std::vector<Point> points { { 10, 20 }, { 30, 40 } };
        tool_rules::dragPoints (points, c.mode, { 5, 7 });
        ASSERT_EQ (points.size(), 2u);
        EXPECT_EQ (points[0], c.first) << "mode " << c.mode << ": " << str (points);
        EXPECT_EQ (points[1], c.last) << "mode " << c.mode << ": " << str (points);
    }

    // No points: nothing; one point: the drag adds the second, whatever the mode.
    std::vector<Point> none;
    tool_rules::dragPoints (none, 1, { 1, 1 });
    EXPECT_TRUE (none.empty());
    std::vector<Point> one { { 1, 1 } };
    tool_rules::dragPoints (one, 9, { 4, 5 });
    EXPECT_EQ (one, (std::vector<Point> { { 1, 1 }, { 4, 5 } }));
}

TEST (ToolRules, EllipseDrawsWithItsFirstPointOnThePointerAndMovesInOtherModes)
{
    // Drawing: the first drag event fixes the second point, the first one
    // follows the pointer from then on.
    std::vector<Point> points { { 29, 59 } };
    Distance previous;
    tool_rules::dragEllipse (points, 0, { 30, 60 }, { 1, 1 }, previous);
    tool_rules::dragEllipse (points, 0, { 10, 20 }, { -19, -39 }, previous);
    EXPECT_EQ (points, (std::vector<Point> { { 10, 20 }, { 30, 60 } }));

    // Reshaping by the centre: both points move by the change of the drag
    // distance since the previous event.
    points = { { 0, 0 }, { 10, 10 } };
    previous = {};
    tool_rules::dragEllipse (points, 1, { 99, 99 }, { 3, 4 }, previous);
    EXPECT_EQ (points, (std::vector<Point> { { 3, 4 }, { 13, 14 } }));
    tool_rules::dragEllipse (points, 1, { 99, 99 }, { 5, 4 }, previous);
    EXPECT_EQ (points, (std::vector<Point> { { 5, 4 }, { 15, 14 } }));
}

TEST (ToolRules, FreehandKeepsPointsAtLeastTheMinimumStepApartAndMovesWhole)
{
    std::vector<Point> points { { 0, 0 } };
    Distance previous;
    struct Step
    {
        Point pointer;
        bool added;
    };
    const Step steps[] = {
        { { 0.5, 0.5 }, false },   // 0.71 from the last point
        { { 1.0, 0.5 }, false },   // 1.12
        { { 1.2, 0.0 }, true },    // exactly the step
        { { 2.0, 0.0 }, false },   // 0.8 from (1.2, 0)
        { { 2.4, 0.0 }, true },
        { { 2.4, 0.0 }, false },
    };
    for (const auto& s : steps)
        EXPECT_EQ (tool_rules::dragFreehand (points, 1, s.pointer, {}, previous), s.added)
            << s.pointer.x << ", " << s.pointer.y;
    EXPECT_EQ (points, (std::vector<Point> { { 0, 0 }, { 1.2, 0 }, { 2.4, 0 } }));

    // Mode 0 moves the whole line by the change of the drag distance.
    EXPECT_TRUE (tool_rules::dragFreehand (points, 0, { 50, 50 }, { 2, 3 }, previous));
    EXPECT_TRUE (tool_rules::dragFreehand (points, 0, { 50, 50 }, { 2, 5 }, previous));
    EXPECT_EQ (points, (std::vector<Point> { { 2, 5 }, { 3.2, 5 }, { 4.4, 5 } }));

    std::vector<Point> none;
    EXPECT_FALSE (tool_rules::dragFreehand (none, 1, { 5, 5 }, {}, previous));
    EXPECT_TRUE (none.empty());
}

TEST (ToolRules, ProfileLineModes)
{
    struct Case
    {
        int mode;
        Point pointer;
        Distance distance;
        std::vector<Point> expected;
    };
    const Case cases[] = {
        // Mode 4: both ends on the pointer's row, then moved by the change
        // of the drag distance (x and y).
        { 4, { 20, 30 }, { 5, 6 }, { { 5, 36 }, { 55, 36 } } },
        { 5, { 70, 30 }, { 5, 6 }, { { 0, 10 }, { 70, 11 } } },
        { 6, { 12, 30 }, { 5, 6 }, { { 12, 10 }, { 50, 11 } } },
        { 6, { -3, 30 }, { 5, 6 }, { { 0, 10 }, { 50, 11 } } },
        { 7, { 12, 30 }, { 5, 6 }, { { 0, 10 }, { 50, 11 } } },
        { 1, { 12, 30 }, { 5, 6 }, { { 0, 10 }, { 50, 11 } } },
    };
    for (const auto& c : cases)
    {
        std::vector<Point> points { { 0, 10 }, { 50, 11 } };
        Distance previous;
        tool_rules::dragGraph (points, c.mode, c.pointer, c.distance, previous);
        EXPECT_EQ (points, c.expected) << "mode " << c.mode << ": " << str (points);
    }
}

//==============================================================================
namespace
{
    struct Drawing
    {
        const char* what;
        int32_t kind;
        std::vector<Point> pointer;     // the press, then the drag events
        juce::AffineTransform m;        // tool coordinates to image pixels
        double micronsPerPixel;
        juce::Point<int> toolPosition;
        bool accepted;
        int32_t type;
        std::vector<Point> vertices;
        std::string length, area, lengthMicrons, areaMicrons;
    };

    std::vector<Point> vertexList (const AnnotationPath& region)
    {
        std::vector<Point> out;
        for (const auto& v : region.getVertices())
            out.push_back ({ v.x, v.y });
        return out;
    }

    void draw (AnnotationToolBase& tool, const std::vector<Point>& pointer)
    {
        tool.press (pointer.front());
        for (size_t k = 1; k < pointer.size(); ++k)
            tool.drag (pointer[k], { static_cast<int> (pointer[k].x - pointer[0].x),
                                     static_cast<int> (pointer[k].y - pointer[0].y) });
    }
}

TEST (AnnotationTools, WhatEachToolWritesIntoARegion)
{
    const auto identity = juce::AffineTransform();

    const Drawing drawings[] = {
        { "rectangle click without a drag", RegionType_Rectangle, { { 20, 20 } }, identity, 0.5, {}, false,
          RegionType_Unset, {}, "0", "0", "0", "0" },
        { "rectangle from bottom right to top left", RegionType_Rectangle, { { 50, 40 }, { 30, 30 }, { 10, 10 } },
          identity, 0.5, {}, true, RegionType_Rectangle, { { 10, 10 }, { 50, 10 }, { 50, 40 }, { 10, 40 } },
          "140.0", "1200.0", "70.0", "300.0" },
        { "rectangle: the tool's position, then M", RegionType_Rectangle, { { 0, 0 }, { 10, 5 } },
          juce::AffineTransform::scale (2.0f), 0.0, { 100, 50 }, true, RegionType_Rectangle,
          { { 200, 100 }, { 220, 100 }, { 220, 110 }, { 200, 110 } }, "60.0", "200.0", "0", "0" },
        { "freehand skips points closer than 1.2", RegionType_Freehand,
          { { 0, 0 }, { 0.5, 0 }, { 1.0, 0 }, { 1.5, 0 }, { 2.0, 0.5 }, { 3, 4 } }, identity, 0.5, {}, true,
          RegionType_Freehand, { { 0, 0 }, { 1.5, 0 }, { 3, 4 } }, "5.77200187", "0", "0", "0" },
        { "freehand single point", RegionType_Freehand, { { 7, 8 } }, identity, 0.5, {}, true, RegionType_Freehand,
          { { 7, 8 } }, "0", "0", "0", "0" },
        { "ellipse: the first point follows the pointer", RegionType_Ellipse, { { 29, 59 }, { 30, 60 }, { 10, 20 } },
          identity, 0.5, {}, true, RegionType_Ellipse, { { 10, 20 }, { 30, 60 } }, "96.9", "628.3", "48.4",
          "157.1" },
        { "arrow", RegionType_Arrow, { { 10, 10 }, { 40, 50 } }, identity, 0.5, {}, true, RegionType_Arrow,
          { { 10, 10 }, { 40, 50 } }, "50.0", "0", "25.0", "0" },
        { "ruler at zoom 25 on 0.5 um/px", RegionType_Ruler, { { 10, 10 }, { 40, 50 } },
          juce::AffineTransform::scale (4.0f), 0.5, {}, true, RegionType_Ruler, { { 40, 40 }, { 160, 200 } },
          "200.0", "0", "100.0", "0" },
        { "crop", RegionType_Crop, { { 60, 10 }, { 20, 30 } }, identity, 0.5, {}, true, RegionType_Crop,
          { { 20, 10 }, { 60, 10 }, { 60, 30 }, { 20, 30 } }, "120.0", "800.0", "60.0", "200.0" },
    };

    for (const auto& d : drawings)
    {
        SCOPED_TRACE (d.what);
        auto tool = AnnotationToolBase::createForKind (d.kind, 0.25);
        ASSERT_NE (tool, nullptr);
        tool->setTopLeftPosition (d.toolPosition);
        draw (*tool, d.pointer);

        const auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, tool->wantsLabel()));
        region->setSelectedAttribute (false);
        EXPECT_EQ (tool->createRegion (*region, d.m, d.micronsPerPixel), d.accepted);
        EXPECT_EQ (region->getType(), d.type);
        EXPECT_EQ (vertexList (*region), d.vertices) << str (vertexList (*region));
        EXPECT_EQ (region->getElement()->getStringAttribute ("Length").toStdString(), d.length);
        EXPECT_EQ (region->getElement()->getStringAttribute ("Area").toStdString(), d.area);
        EXPECT_EQ (region->getElement()->getStringAttribute ("LengthMicrons").toStdString(), d.lengthMicrons);
        EXPECT_EQ (region->getElement()->getStringAttribute ("AreaMicrons").toStdString(), d.areaMicrons);
        // A region the tool accepts is selected and keeps the scale it was given.
        EXPECT_EQ (region->isSelected(), d.accepted);
        if (d.accepted)
        {
            EXPECT_EQ (region->getMicronsPerPixel(), d.micronsPerPixel);
            EXPECT_FALSE (region->getOutline().isEmpty());
        }
    }
}

TEST (AnnotationTools, ArrowHeadLandsWhereThePressWas)
{
    ArrowTool tool;
    draw (tool, { { 10, 10 }, { 40, 50 } });
    const auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, true));
    ASSERT_TRUE (tool.createRegion (*region, {}, 0.0));

    // Nine pixels along the line from each end, 2.5 pixels to its side: the
    // head (7.5 wide at 10 pixels from its tip) covers the point near the
    // press; the 2-pixel shaft does not cover the one near the release.
    const juce::Point<float> along (0.6f, 0.8f), side (-0.8f, 0.6f);
    const auto nearPress = juce::Point<float> (10, 10) + along * 9.0f + side * 2.5f;
    const auto nearRelease = juce::Point<float> (40, 50) - along * 9.0f + side * 2.5f;
    EXPECT_TRUE (region->getOutline().contains (nearPress));
    EXPECT_FALSE (region->getOutline().contains (nearRelease));
}

TEST (AnnotationTools, SettingsOfEachTool)
{
    struct Case
    {
        int32_t kind;
        juce::Colour colour;
        int editMode;
        bool label;
    };
    const Case cases[] = {
        { RegionType_Freehand, juce::Colour (0, 255, 0), 1, true },
        { RegionType_Rectangle, juce::Colour (0, 255, 0), 1, true },
        { RegionType_Ellipse, juce::Colour (0, 255, 0), 0, true },
        { RegionType_Arrow, juce::Colour (0, 255, 0), 1, true },
        { RegionType_Ruler, juce::Colour (0, 255, 0), 1, true },
        { RegionType_Crop, juce::Colour (80, 80, 80), 1, false },
        { RegionType_Graph, juce::Colour (120, 120, 120).withAlpha (static_cast<juce::uint8> (128)), 1, false },
    };
    for (const auto& c : cases)
    {
        auto tool = AnnotationToolBase::createForKind (c.kind, 0.0);
        ASSERT_NE (tool, nullptr);
        EXPECT_EQ (tool->getKind(), c.kind);
        EXPECT_EQ (tool->getColor(), c.colour) << c.kind;
        EXPECT_EQ (tool->getEditMode(), c.editMode) << c.kind;
        EXPECT_EQ (tool->wantsLabel(), c.label) << c.kind;
        EXPECT_FALSE (tool->isOpaque());

        // Crop and Graph keep their grey whatever colour they are given.
        tool->setColor (juce::Colours::red);
        EXPECT_EQ (tool->getColor(), c.kind == RegionType_Crop || c.kind == RegionType_Graph ? c.colour
                                                                                               : juce::Colours::red);
    }
    EXPECT_EQ (AnnotationToolBase::createForKind (7), nullptr);
    EXPECT_EQ (AnnotationToolBase::createForKind (-1), nullptr);
}

TEST (AnnotationTools, BeginEditTakesTheAnchorsAndTheHandle)
{
    EllipseTool ellipse;
    ellipse.beginEdit ({ 1, 2 }, { 3, 4 }, 1);
    EXPECT_EQ (ellipse.getEditMode(), 1);
    EXPECT_EQ (ellipse.getPoints(), (std::vector<Point> { { 1, 2 }, { 3, 4 } }));
    // The previous drag distance starts again from zero for the new edit.
    ellipse.drag ({ 0, 0 }, { 2, 2 });
    EXPECT_EQ (ellipse.getPoints(), (std::vector<Point> { { 3, 4 }, { 5, 6 } }));
    ellipse.beginEdit ({ 1, 2 }, { 3, 4 }, 1);
    ellipse.drag ({ 0, 0 }, { 1, 0 });
    EXPECT_EQ (ellipse.getPoints(), (std::vector<Point> { { 2, 2 }, { 4, 4 } }));

    // Only the freehand line takes a list of points, in mode 0.
    FreehandTool freehand;
    freehand.beginEditPoints ({ { 1, 1 }, { 2, 2 }, { 3, 3 } });
    EXPECT_EQ (freehand.getEditMode(), 0);
    EXPECT_EQ (freehand.getPoints().size(), 3u);
    RectangleTool rectangle;
    rectangle.beginEditPoints ({ { 1, 1 }, { 2, 2 }, { 3, 3 } });
    EXPECT_TRUE (rectangle.getPoints().empty());
    EXPECT_EQ (rectangle.getEditMode(), 1);
}

TEST (AnnotationTools, PreviewIsDrawnInTheToolsColour)
{
    // The crop preview is grey whatever colour it is given; the others take it.
    struct Case
    {
        int32_t kind;
        juce::Colour expected;
    };
    const Case cases[] = {
        { RegionType_Crop, juce::Colour (80, 80, 80) },
        { RegionType_Rectangle, juce::Colours::red },
    };
    for (const auto& c : cases)
    {
        auto tool = AnnotationToolBase::createForKind (c.kind, 0.0);
        tool->setColor (juce::Colours::red);
        tool->setBounds (0, 0, 100, 100);
        // Half-pixel corners: the 3-pixel line covers pixels 9 to 11 whole,
        // the black selection line pixel 10.
        draw (*tool, { { 10.5, 10.5 }, { 40, 40 }, { 80.5, 80.5 } });

        const auto image = tool->createComponentSnapshot (tool->getLocalBounds(), true, 1.0f);
        for (const auto& p : { juce::Point<int> (9, 45), juce::Point<int> (11, 45), juce::Point<int> (45, 9) })
        {
            const auto pixel = image.getPixelAt (p.x, p.y);
            EXPECT_EQ (pixel.getAlpha(), 255) << c.kind;
            EXPECT_EQ (pixel.withAlpha (1.0f), c.expected) << c.kind << " at " << p.x << ", " << p.y;
        }
        EXPECT_EQ (image.getPixelAt (10, 45).withAlpha (1.0f), juce::Colours::black);
        EXPECT_EQ (image.getPixelAt (45, 45).getAlpha(), 0);
    }

    // A tool with one point draws nothing.
    RectangleTool single;
    single.setBounds (0, 0, 50, 50);
    single.press ({ 10, 10 });
    const auto empty = single.createComponentSnapshot (single.getLocalBounds(), true, 1.0f);
    for (int y = 0; y < 50; y += 5)
        for (int x = 0; x < 50; x += 5)
            ASSERT_EQ (empty.getPixelAt (x, y).getAlpha(), 0);
}

TEST (AnnotationTools, FreehandRepaintsOnlyWhatANewPointChanges)
{
    // A zigzag of sharp turns (long mitred corners): after every new point,
    // the line as drawn whole equals the line drawn before it with only the
    // new piece's area drawn again.
    FreehandTool tool;
    tool.setBounds (0, 0, 200, 120);
    const std::vector<Point> pointer { { 20, 60 }, { 40, 20 }, { 42, 100 }, { 60, 22 }, { 61, 98 },
                                       { 120, 60 }, { 20, 61 }, { 180, 100 }, { 150, 20 } };
    auto paintWhole = [&]
    {
        juce::Image image (juce::Image::ARGB, 200, 120, true);
        juce::Graphics g (image);
        tool.paint (g);
        return image;
    };

    tool.press (pointer[0]);
    for (size_t k = 1; k < pointer.size(); ++k)
    {
        auto image = paintWhole();
        tool.drag (pointer[k], {});
        const auto area = tool_rules::freehandRepaintArea (tool.getPoints());
        const auto clip = juce::Rectangle<float> (area.x, area.y, area.width, area.height).getSmallestIntegerContainer();
        {
            juce::Graphics g (image);
            g.reduceClipRegion (clip);
            image.clear (clip.getIntersection (image.getBounds()));
            tool.paint (g);
        }
        // The whole line's antialiasing moves by a level here and there as
        // the line grows; a piece left out would be missing altogether.
        const auto whole = paintWhole();
        int differing = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 200; ++x)
            {
                const auto p = image.getPixelAt (x, y), q = whole.getPixelAt (x, y);
                const int d = std::max ({ std::abs (p.getAlpha() - q.getAlpha()), std::abs (p.getRed() - q.getRed()),
                                          std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue()) });
                differing += d > 2 ? 1 : 0;
            }
        EXPECT_EQ (differing, 0) << "after point " << k;
    }
}
