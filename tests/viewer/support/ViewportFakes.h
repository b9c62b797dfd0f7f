/*
 * Test doubles for the interfaces a viewport and its view call. Each recording class implements
 * its interface by storing the arguments in public vectors and counters, and it returns fixed or
 * test-set answers. PartsGuard swaps the global viewportParts() hooks and
 * annotationRegionFactory() for lambdas that build these doubles and log each request. It puts the
 * saved hooks back when destroyed, so later calls reach the earlier hooks again. RecordingRegion
 * can also append short notes to a shared Log, so a test can check the order of offset, rotation
 * and zoom calls.
 */
#pragma once
// Recording stand-ins for what a viewport and its view reach through their
// narrow interfaces (annotation document and regions, lock group, status
// bar, drawing tool, overview, lens), a guard that installs them for one
// test, and synthetic mouse events.

#include "views/MyViewport.h"
#include "views/ViewAnnotationDocument.h"
#include "views/ViewAnnotationRegion.h"
#include "views/ViewportParts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

namespace viewportfakes
{
    using Log = std::vector<std::string>;

    // A region that records what the view asks of it.
    class RecordingRegion : public ViewAnnotationRegion
    {
    public:
        // sink may be null; then note() drops the text and only the fields record.
        explicit RecordingRegion (int32_t regionType, Log* sink = nullptr) : type (regionType), log (sink) {}

        int32_t getType() const override { return type; }
        juce::TextEditor* getLabelEditor() override { return nullptr; }
        juce::Point<int> getViewOffset() const override { return offset; }
        // Returns false and notes nothing when the offset is unchanged, so the log lists only real
        // moves.
        bool setViewOffset (int x, int y) override
        {
            if (offset == juce::Point<int> (x, y))
                return false;
            offset = { x, y };
            note ("offset " + std::to_string (x) + "," + std::to_string (y));
            return true;
        }
        void updateBounds() override { ++layouts; }
        void setImageSize (int w, int h) override { imageSize = { w, h }; }
        juce::Rectangle<int> getVertexBounds() const override { return vertexBounds; }
        void setLineColor (juce::Colour c) override { colour = c; }
        void setSelectedAttribute (bool s) override { selected = s; }
        void expandEmptyLabel() override { ++labelExpansions; }
        // Keeps the vertices and the type, derives vertexBounds as the smallest integer rectangle
        // around them, and always reports success. For example, (1.5, 2) and (4.2, 3.7) give x 1,
        // y 2, width 4, height 2.
        bool measureRegion (const std::vector<Vertex>& v, const juce::Path&, int32_t t, double) override
        {
            vertices = v;
            type = t;
            vertexBounds = juce::Rectangle<double>::findAreaContainingPoints (v.data(), int (v.size())).getSmallestIntegerContainer();
            return true;
        }
        void setZoomAttribute (double z) override { zoomAttribute = z; }

        // Rotations and zooms are both stored and noted, so the log shows their order relative to
        // offset changes.
        void rotationChanged (int32_t r) override { rotations.push_back (r); note ("rotation " + std::to_string (r)); }
        void zoomChanged (double z, double) override { zooms.push_back (z); note ("zoom"); }

        int32_t type;
        Log* log;
        juce::Point<int> offset;
        int layouts = 0;
        juce::Point<int> imageSize;
        juce::Rectangle<int> vertexBounds;
        juce::Colour colour;
        bool selected = false;
        int labelExpansions = 0;
        std::vector<Vertex> vertices;
        double zoomAttribute = 0.0;
        std::vector<int> rotations;
        std::vector<double> zooms;

    private:
        void note (const std::string& s) { if (log != nullptr) log->push_back (s); }
    };

    // A document that records the calls of the view and the viewport.
    class RecordingDocument : public ViewAnnotationDocument
    {
    public:
        // added keeps every region handed to the document, in call order.
        void addRegionToCurrentLayer (ViewAnnotationRegion* r) override { added.emplace_back (r); }
        void setViewOffset (int x, int y) override { offset = { x, y }; }
        void selectRegionAt (juce::Point<int> p) override { selections.push_back (p); }
        void commitSelectedLabels() override { ++commits; }
        // Counts every call and returns deleteAnswer, which stays false unless the test sets it.
        bool deleteSelectedRegion() override { ++deletions; return deleteAnswer; }
        // The method is const, which is why rulerTransforms is mutable.
        void paintRulerLabels (juce::Graphics&, const juce::AffineTransform& t) const override { rulerTransforms.push_back (t); }
        SaveResult saveToFile (const juce::String& path) override
        {
            saves.push_back (path.toStdString());
            // Records the path only; nothing is written to disk.
            return { true, {}, {} };
        }

        std::vector<qn_ptr<ViewAnnotationRegion>> added;   // a layer holds its regions counted
        juce::Point<int> offset;
        std::vector<juce::Point<int>> selections;
        int commits = 0;
        int deletions = 0;
        bool deleteAnswer = false;
        mutable std::vector<juce::AffineTransform> rulerTransforms;
        std::vector<std::string> saves;
    };

    // A lock group that records the relays and reaches nobody.
    class RecordingLockGroup : public ViewLockGroup
    {
    public:
        struct Scroll { MyViewport* sender; double x, y; };
        void relayZoom (MyViewport* s, double z) override { zooms.push_back ({ s, z }); }
        // relayRotation takes the rotation before the sender, unlike the other relays, but the
        // stored pair puts the sender first like zooms.
        void relayRotation (int r, MyViewport* s) override { rotations.push_back ({ s, r }); }
        void relayScroll (MyViewport* s, double x, double y) override { scrolls.push_back ({ s, x, y }); }
        void removeMember (MyViewport* m) override { removed.push_back (m); }

        std::vector<std::pair<MyViewport*, double>> zooms;
        std::vector<std::pair<MyViewport*, int>> rotations;
        std::vector<Scroll> scrolls;
        std::vector<MyViewport*> removed;
    };

    // The status bar's side of the readout.
    class RecordingStatusBar : public ViewportStatusBar
    {
    public:
        // One entry per readout. An 8-bit readout carries the colour with zeroed values and
        // sixteen false; a 16-bit one carries three values with a default colour and sixteen true.
        struct Readout { int x, y, width, height; juce::Colour colour; uint16_t values[3]; int32_t channel; bool sixteen; };

        void setMagnification (double m) override { magnification = m; }
        void setZoom (double z) override { zooms.push_back (z); }
        void setPixel8 (int x, int y, int w, int h, juce::Colour c, int32_t ch) override { readouts.push_back ({ x, y, w, h, c, { 0, 0, 0 }, ch, false }); }
        void setPixel16 (int x, int y, int w, int h, const uint16_t v[3], int32_t ch) override
        {
            // Reads v[0] to v[2], so v must point at three values.
            readouts.push_back ({ x, y, w, h, {}, { v[0], v[1], v[2] }, ch, true });
        }
        void clearReadout() override { ++clears; }

        void rotationChanged (int32_t) override {}
        void channelChanged (int32_t, bool) override {}
        // Kept apart from zooms, which holds values set directly through setZoom, so a test can
        // tell the two paths apart.
        void zoomChanged (double z, double) override { listenedZooms.push_back (z); }
        void filterAdded (ImageFilter*) override {}
        void filterRemoved (ImageFilter*) override {}
        void filterChanged (ImageFilter*) override {}

        // -1 shows that setMagnification was never called.
        double magnification = -1;
        std::vector<double> zooms, listenedZooms;
        std::vector<Readout> readouts;
        int clears = 0;
    };

    // A tool that records its events and fills the region with one vertex
    // per press and drag, mapped to the image.
    class RecordingTool : public ViewportTool
    {
    public:
        bool wantsLabel() const override { return label; }
        // Maps each recorded press and drag point through t into image coordinates. It then
        // measures the region with kind as its type and 0.5 as the last argument. With accept
        // false it returns false, and short-circuiting leaves the region untouched.
        bool createRegion (const juce::AffineTransform& t, double, ViewAnnotationRegion& region) override
        {
            transform = t;
            std::vector<ViewAnnotationRegion::Vertex> vertices;
            for (auto p : points)
            {
                // transformPoint works on floats in place, so the integer points are converted
                // first.
                float x = float (p.x), y = float (p.y);
                t.transformPoint (x, y);
                vertices.push_back ({ x, y });
            }
            return accept && region.measureRegion (vertices, {}, kind, 0.5);
        }
        void mouseDown (const juce::MouseEvent& e) override { points.push_back (e.getPosition()); }
        void mouseDrag (const juce::MouseEvent& e) override { points.push_back (e.getPosition()); }

        int kind = 0;
        bool label = false;
        bool accept = true;
        std::vector<juce::Point<int>> points;
        juce::AffineTransform transform;
    };

    // Installs recording parts for a test and restores the previous ones.
    class PartsGuard
    {
    public:
        // The current hooks are copied before being replaced, so the destructor restores exactly
        // what was installed.
        PartsGuard() : saved (viewportParts()), savedRegions (annotationRegionFactory())
        {
            // Every request is logged even when makeTools is false and nothing is made; lastTool
            // then still points at the last tool made, which the caller owns through the returned
            // unique_ptr.
            viewportParts().makeTool = [this] (int kind, double micronsPerScreenPixel) -> std::unique_ptr<ViewportTool> {
                toolRequests.push_back ({ kind, micronsPerScreenPixel });
                if (! makeTools)
                    return {};
                auto t = std::make_unique<RecordingTool>();
                t->kind = kind;
                lastTool = t.get();
                return t;
            };
            viewportParts().invokeCommand = [this] (int id) { commands.push_back (id); };
            viewportParts().cursor = [this] (ViewportCursor role) {
                cursors.push_back (role);
                return juce::MouseCursor (juce::MouseCursor::NormalCursor);
            };
            annotationRegionFactory() = [this] (bool full, bool withLabel) -> ViewAnnotationRegion* {
                regionRequests.push_back ({ full, withLabel });
                // Every region starts as RegionType_Unset and gets one addRef before it is
                // returned; measureRegion later sets its type.
                auto* r = new RecordingRegion (RegionType_Unset);
                r->addRef();
                regions.push_back (r);
                return r;
            };
        }
        ~PartsGuard()
        {
            viewportParts() = saved;
            annotationRegionFactory() = savedRegions;
        }

        bool makeTools = true;
        RecordingTool* lastTool = nullptr;
        std::vector<std::pair<int, double>> toolRequests;
        std::vector<int> commands;
        std::vector<ViewportCursor> cursors;
        std::vector<std::pair<bool, bool>> regionRequests;
        std::vector<RecordingRegion*> regions;   // not counted: they live while something holds them

    private:
        ViewportParts saved;
        AnnotationRegionFactory savedRegions;
    };

    // A mouse event on component at (x, y) that started at (downX, downY).
    juce::MouseEvent mouseEvent (juce::Component& component, int x, int y, juce::ModifierKeys mods, int downX, int downY);
    // Without a press position the press is at (x, y) itself, so the event is never a drag.
    inline juce::MouseEvent mouseEvent (juce::Component& component, int x, int y, juce::ModifierKeys mods = {})
    {
        return mouseEvent (component, x, y, mods, x, y);
    }

    // Ready-made modifier sets for a left- or middle-button event, passed as mods.
    const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
    const juce::ModifierKeys middle { juce::ModifierKeys::middleButtonModifier };
}
