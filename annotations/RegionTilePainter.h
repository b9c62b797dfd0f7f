#pragma once
// Draws the regions of a snapshot as the view shows them: each laid out as
// its component would be at the view's zoom, rotation and offset, in
// document order; the plain lines of many filled together from their runs,
// a region a few screen pixels across as the blot its line makes there.
// Plain data in, pixels out: the overlay's worker threads draw its tiles
// with it, and it touches neither a component nor the document.

#include "annotations/RegionSnapshot.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>

namespace region_tiles
{
    // How the view shows the image, which the tiles are drawn for: its
    // exact zoom (percent), rotation, the image's full size and where the
    // image starts in the view.
    struct Layout
    {
        double zoom = 100.0;
        int rotation = 0;
        int imageWidth = 0, imageHeight = 0;
        int offsetX = 0, offsetY = 0;

        bool operator== (const Layout& o) const
        {
            return zoom == o.zoom && rotation == o.rotation && imageWidth == o.imageWidth && imageHeight == o.imageHeight
                && offsetX == o.offsetX && offsetY == o.offsetY;
        }
        bool operator!= (const Layout& o) const { return ! (*this == o); }

        // Image pixels to the view's pixels.
        juce::AffineTransform imageToView() const;
        // The part of the image under a rectangle of the view.
        juce::Rectangle<float> imageAreaUnder (juce::Rectangle<int> viewArea) const;
    };

    // How far a region's drawing reaches past its outline on the screen: the
    // 8 pixels its layout keeps around the shape, which hold the widest line
    // and the ends of a ruler's ticks.
    constexpr int drawingReach = 12;

    // An outline at most this many pixels across on the screen is drawn as
    // the blot its line makes: the line is wider than the shape.
    constexpr float blotSize = 3.0f;

    struct Painted
    {
        // The smallest rectangle (view coordinates, inside the clip) holding
        // everything drawn; empty when nothing was.
        juce::Rectangle<int> drawn;
        // The drawing stopped before its end (stop was set).
        bool stopped = false;
    };

    // Draws the regions of the snapshot that reach clip (view coordinates)
    // into g, whose origin is the view's. Stops between two regions once
    // stop (when given) is set. With target, the image g draws into, whose
    // top-left pixel is the view's targetOrigin, blots of an opaque colour
    // are set in its pixels directly (as filling them sets them): a slide
    // seen whole is thousands of blots a tile.
    Painted paint (juce::Graphics& g, const region_snapshot::Snapshot& snapshot, const Layout& layout,
                   juce::Rectangle<int> clip, const std::atomic<bool>* stop = nullptr, juce::Image* target = nullptr,
                   juce::Point<int> targetOrigin = {});

    // A tile of the overlay: the regions over a rectangle of the view drawn
    // into a transparent image, cut to what was drawn. No image when
    // nothing was drawn, or the drawing stopped (stopped is then set).
    struct Tile
    {
        juce::Image image;
        juce::Point<int> position;   // of the image in the view
        bool stopped = false;
    };
    Tile paintTile (const region_snapshot::Snapshot& snapshot, const Layout& layout, juce::Rectangle<int> area,
                    const std::atomic<bool>* stop = nullptr);

    // Tiles drawn for a layout, with where each image lies in the view.
    struct Drawn
    {
        Layout layout;
        std::vector<std::pair<juce::Image, juce::Point<int>>> tiles;
    };

    // A stand-in for a tile of one layout, while it is drawn, from the tiles
    // drawn for another of the same image and turn (a zoom before): those
    // scaled to this layout, over a rectangle of the view. No image when
    // none reaches it.
    Tile paintScaled (const Drawn& before, const Layout& layout, juce::Rectangle<int> area,
                      const std::atomic<bool>* stop = nullptr);
}
