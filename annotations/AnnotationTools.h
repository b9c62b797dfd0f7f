#pragma once
// The drawing tools: a transparent component that collects the pointer
// positions of one drag, shows the shape being drawn, and on the release
// writes that shape into a region in image pixels. The viewport creates one
// per drawing; a region being reshaped creates one of its own type as its
// editing delegate. One class per region type over AnnotationToolBase.
//
// Press and drag come as points (the tool's own coordinates) and the drag's
// whole-pixel distance from the press; the toolkit's mouse callbacks only
// translate. The rules themselves are in ToolRules.

#include "annotations/ToolRules.h"
#include "views/ParamListener.h"
#include "views/ViewportParts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class AnnotationPath;

// The viewport knows a tool as a ViewportTool (a component it lays over
// itself for one drawing).
class AnnotationToolBase : public ViewportTool,
                           public ParamListener
{
public:
    using Point = region_geometry::Point;
    using Distance = tool_rules::Distance;

    ~AnnotationToolBase() override = default;

    // The press starts the point list anew.
    virtual void press (Point pointer);
    // A drag event: the pointer and its distance from the press.
    virtual void drag (Point pointer, Distance distance);

    // Writes the shape into the region: the points plus the tool's position
    // in its parent, mapped to image pixels by m. False, with the region
    // untouched, when the points make no shape.
    virtual bool createRegion (AnnotationPath& region, const juce::AffineTransform& m, double micronsPerPixel);
    // The viewport's form: the region is one the annotation code made.
    bool createRegion (const juce::AffineTransform& viewportToImage, double micronsPerPixel,
                       ViewAnnotationRegion& region) override;
    // Writes the shape, as drawn, into a temporary region for the preview.
    virtual bool previewRegion (AnnotationPath& region);

    virtual void setColor (juce::Colour newColour) { colour = newColour; }
    // Starts reshaping: the edit mode (the handle) and the two anchors.
    virtual void beginEdit (Point a, Point b, int mode);
    // Starts moving a freehand line; other tools ignore it.
    virtual void beginEditPoints (const std::vector<Point>&) {}

    // The region type the tool draws.
    virtual int32_t getKind() const = 0;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    // Tools take no part in the view's announcements.
    void rotationChanged (int32_t) override {}
    void channelChanged (int32_t, bool) override {}
    void zoomChanged (double, double) override {}
    void filterAdded (ImageFilter*) override {}
    void filterRemoved (ImageFilter*) override {}
    void filterChanged (ImageFilter*) override {}

    const std::vector<Point>& getPoints() const { return points; }
    int getEditMode() const { return editMode; }
    juce::Colour getColor() const { return colour; }
    bool wantsLabel() const override { return labelFlag; }
    void setTransform (const juce::AffineTransform& t) { transform = t; }

    // The tool for a region type 0 to 6 (the ruler with its microns per
    // screen pixel); null for any other.
    static std::unique_ptr<AnnotationToolBase> createForKind (int32_t kind, double micronsPerScreenPixel = 0.0);

protected:
    AnnotationToolBase();

    // The ruler's microns per screen pixel; 0 for the others.
    virtual double previewMicronsPerPixel() const { return 0.0; }

    std::vector<Point> points;
    juce::AffineTransform transform;
    juce::Colour colour { 0, 255, 0 };
    int editMode = 1;
    bool labelFlag = true;

private:
    bool writeShape (AnnotationPath& region, const std::vector<Point>& shapePoints, bool forPreview,
                     double micronsPerPixel);

    JUCE_DECLARE_NON_COPYABLE (AnnotationToolBase)
};

class FreehandTool : public AnnotationToolBase
{
public:
    void drag (Point pointer, Distance distance) override;
    void beginEditPoints (const std::vector<Point>& list) override;
    int32_t getKind() const override { return RegionType_Freehand; }

private:
    Distance previousDistance;
};

class RectangleTool : public AnnotationToolBase
{
public:
    int32_t getKind() const override { return RegionType_Rectangle; }
};

class EllipseTool : public AnnotationToolBase
{
public:
    EllipseTool() { editMode = 0; }
    void drag (Point pointer, Distance distance) override;
    void beginEdit (Point a, Point b, int mode) override;
    int32_t getKind() const override { return RegionType_Ellipse; }

private:
    Distance previousDistance;
};

class ArrowTool : public AnnotationToolBase
{
public:
    int32_t getKind() const override { return RegionType_Arrow; }
};

class RulerTool : public AnnotationToolBase
{
public:
    explicit RulerTool (double micronsPerScreenPixel) : micronsPerScreenPixel (micronsPerScreenPixel) {}
    int32_t getKind() const override { return RegionType_Ruler; }
    double getMicronsPerScreenPixel() const { return micronsPerScreenPixel; }

protected:
    double previewMicronsPerPixel() const override { return micronsPerScreenPixel; }

private:
    double micronsPerScreenPixel = 0.0;
};

// The export's crop area: always grey, no label.
class CropTool : public AnnotationToolBase
{
public:
    CropTool();
    void setColor (juce::Colour) override {}
    int32_t getKind() const override { return RegionType_Crop; }
};

// Reshapes the intensity-profile line; it is never armed for drawing.
class GraphTool : public AnnotationToolBase
{
public:
    GraphTool();
    void setColor (juce::Colour) override {}
    void drag (Point pointer, Distance distance) override;
    void beginEdit (Point a, Point b, int mode) override;
    int32_t getKind() const override { return RegionType_Graph; }

private:
    Distance previousDistance;
};
