#pragma once
// Helpers for tests of image views: a view that records its repaints and
// lets a test reach its rotation and its chain's first layer, a layer that
// counts the requests filed on it, a listener that records zoom
// announcements, and bounded polls that wait for the workers.

#include "support/ChainTestUtils.h"
#include "support/FakeTileLoader.h"
#include "views/ImageView.h"
#include "views/ParamListener.h"

#include <map>
#include <utility>
#include <vector>

namespace viewtest
{
    // A full-resolution layer that counts the requests filed on it.
    class CountingLayer : public qn_tile_layer
    {
    public:
        bool requestTile (const TileKey& key) override
        {
            ++requests[{ key.x, key.y }];
            return qn_tile_layer::requestTile (key);
        }

        std::map<std::pair<int, int>, int> requests;   // (column, row) of the layer
    };

    // An ImageView whose repaints are recorded; with countRequests its chain
    // starts with a CountingLayer.
    class ProbeView : public ImageView
    {
    public:
        explicit ProbeView (bool countRequests = false) : counting (countRequests) {}

        using ImageViewBase::applyRotation;
        using ImageViewBase::setLayer;

        std::vector<juce::Rectangle<int>> repaints;
        CountingLayer* countingRoot = nullptr;

    protected:
        void repaintTileArea (juce::Rectangle<int> area) override
        {
            repaints.push_back (area);
            ImageView::repaintTileArea (area);
        }

        qn_tile_layer* createChainRoot() override
        {
            if (! counting)
                return ImageView::createChainRoot();
            countingRoot = new CountingLayer();
            countingRoot->addRef();
            return countingRoot;
        }

    private:
        bool counting;
    };

    // Records the two values of every zoom announcement.
    class ZoomRecorder : public ParamListener
    {
    public:
        std::vector<std::pair<double, double>> zooms;

        void rotationChanged (int32_t) override {}
        void channelChanged (int32_t, bool) override {}
        void zoomChanged (double zoom, double exact) override { zooms.emplace_back (zoom, exact); }
        void filterAdded (ImageFilter*) override {}
        void filterRemoved (ImageFilter*) override {}
        void filterChanged (ImageFilter*) override {}
    };

    qn_ptr<FakeTileLoader> makeLoader (const std::vector<qn_level_size>& levels, int tile, int type = 4);

    // The whole painted image of a view as the viewport would show it.
    juce::Rectangle<int> wholeView (ImageView& view);

    // Whether every entry of the area holds a real (not placeholder) rendered tile.
    bool isComplete (ImageView& view, juce::Rectangle<int> area);

    // Polls the view's area until it is complete; false after ms.
    bool pollUntilComplete (ImageView& view, juce::Rectangle<int> area, int ms = 20000);

    // The colour of a snapshot pixel as R, G, B.
    struct Rgb { int r = 0, g = 0, b = 0; bool operator== (const Rgb& o) const { return r == o.r && g == o.g && b == o.b; } };
    Rgb pixelAt (const juce::Image& image, int x, int y);

    // The colour FakeTileLoader paints a tile of an RGB level with.
    Rgb fakeColour (int x, int y, int fileLevel);

    // The unreadable hatch's colour at (x, y) of a view anchored at its origin.
    Rgb hatchColour (int x, int y);

    // Whether an area of a picture is the unreadable hatch in some phase:
    // only its two colours, each diagonal rising to the right in one of
    // them, the lines two diagonals of every twelve. phase gets (x + y)
    // modulo 12 of the first line's diagonal when given.
    bool showsHatch (const juce::Image& image, juce::Rectangle<int> area, int* phase = nullptr);
}
