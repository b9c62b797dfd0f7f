/*
 * Draws a snapshot's regions for one layout. paint walks the regions under a clip in document
 * order and draws each as a blot, in a batch of line runs, or through drawShape; paintTile runs
 * paint into a fresh image and keeps only the part that got pixels; paintScaled redraws an earlier
 * layout's tiles under the new transform. Each polls the stop flag between regions or pictures and
 * returns a tile marked stopped, with no image, once it is set.
 */
#include "annotations/RegionTilePainter.h"

#include "annotations/RegionGeometry.h"
#include "annotations/RegionRunBatch.h"

#include <cstring>
#include <deque>

namespace region_tiles
{
    juce::AffineTransform Layout::imageToView() const
    {
        // The display transform (rotation and zoom about the image's size) followed by the
        // layout's offset.
        const auto t = region_geometry::displayTransform (rotation, zoom, imageWidth, imageHeight);
        return juce::AffineTransform (t.m00, t.m01, t.m02, t.m10, t.m11, t.m12)
            .translated (static_cast<float> (offsetX), static_cast<float> (offsetY));
    }

    juce::Rectangle<float> Layout::imageAreaUnder (juce::Rectangle<int> viewArea) const
    {
        // The bounding box of the view area's corners mapped back into the image, larger than the
        // area itself under rotation.
        return viewArea.toFloat().transformedBy (imageToView().inverted());
    }

    Painted paint (juce::Graphics& g, const region_snapshot::Snapshot& snapshot, const Layout& layout,
                   juce::Rectangle<int> clip, const std::atomic<bool>* stop, juce::Image* target, juce::Point<int> targetOrigin)
    {
        Painted painted;
        if (clip.isEmpty())
            return painted;

        // Only what lies under the clip is laid out and drawn: the outlines
        // are compared in image pixels first.
        const auto imageToView = layout.imageToView();
        // The clip grows by drawingReach so that a region just outside it whose line reaches in is
        // still found.
        const auto area = layout.imageAreaUnder (clip.expanded (drawingReach));
        const auto t = region_geometry::displayTransform (layout.rotation, layout.zoom, layout.imageWidth, layout.imageHeight);
        const juce::AffineTransform display (t.m00, t.m01, t.m02, t.m10, t.m11, t.m12);
        // zoom is divided by 100: at 12.5 or below lines are 1.5 pixels wide, above it 3.
        const float lineWidth = layout.zoom / 100.0 <= 0.125 ? 1.5f : 3.0f;

        std::vector<const region_snapshot::RegionDraw*> found;
        snapshot.query (area, found);

        // Plain lines are filled together, as many as may join, and each
        // other region is drawn where its layout puts it, in document order.
        // A region a few pixels across (a cell on a slide seen whole) is the
        // blot its line makes there, filled with the blots of the regions
        // after it. A region's kept runs live until its batch is filled.
        const bool joinLines = g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
        // A deque keeps each cache at its address as more are pushed; the batch points at them
        // until fillBatch clears the deque.
        std::deque<RegionStrokeCache> batchRuns;
        RegionRunBatch batch;
        bool batchOpen = false;
        juce::Point<int> batchOrigin;
        const auto fillBatch = [&] {
            if (! batchOpen)
                return;
            {
                const juce::Graphics::ScopedSaveState saved (g);
                // Batch offsets are measured from batchOrigin, the place of the batch's first
                // region.
                g.setOrigin (batchOrigin);
                batch.fill (g);
            }
            batchOpen = false;
            batchRuns.clear();
        };
        juce::RectangleList<int> blots;
        juce::Colour blotColour;
        const auto fillBlots = [&] {
            if (blots.isEmpty())
                return;
            // Opaque blots are written straight into the target's pixels, bypassing g: clip is in
            // view coordinates and targetOrigin is where the target's top-left sits in them, so
            // subtracting it gives target pixels. A translucent colour must blend, so it goes
            // through g.
            if (target != nullptr && blotColour.isOpaque())
            {
                const juce::Image::BitmapData pixels (*target, juce::Image::BitmapData::readWrite);
                const auto colour = blotColour.getPixelARGB();
                const auto inside = clip.getIntersection (target->getBounds() + targetOrigin);
                for (const auto& blot : blots)
                {
                    const auto r = blot.getIntersection (inside) - targetOrigin;
                    if (r.isEmpty())
                        continue;
                    for (int y = r.getY(); y < r.getBottom(); ++y)
                    {
                        auto* p = reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (r.getX(), y));
                        for (int x = 0; x < r.getWidth(); ++x)
                            p[x] = colour;
                    }
                }
            }
            else
            {
                g.setColour (blotColour);
                g.fillRectList (blots);
            }
            blots.clear();
        };
        const auto drew = [&] (juce::Rectangle<int> r) {
            const auto inside = r.getIntersection (clip);
            // painted.drawn is the union of what was drawn, cut to the clip; paintTile keeps only
            // that rectangle.
            if (! inside.isEmpty())
                painted.drawn = painted.drawn.isEmpty() ? inside : painted.drawn.getUnion (inside);
        };

        for (const auto* draw : found)
        {
            // Checked once per region, so a cancel lands between two regions; what was drawn stays
            // in g, and stopped tells the caller to drop it.
            if (stop != nullptr && stop->load (std::memory_order_relaxed))
            {
                painted.stopped = true;
                return painted;
            }
            if (draw->outline == nullptr || draw->empty)
                continue;
            const auto look = draw->look();
            const auto shade = region_drawing::lineShadeOf (draw->type, draw->colour);

            const auto onScreen = draw->bounds.transformedBy (imageToView);
            // A region no more than blotSize across on screen becomes a filled rectangle: its
            // on-screen bounds grown by half the line width.
            if (onScreen.getWidth() <= blotSize && onScreen.getHeight() <= blotSize)
            {
                const auto blot = onScreen.expanded (lineWidth / 2.0f).getSmallestIntegerContainer();
                if (! clip.intersects (blot))
                    continue;
                // The open batch is filled first so the blot lands after the regions before it;
                // blots gather until the colour changes.
                fillBatch();
                if (shade != blotColour)
                    fillBlots();
                blotColour = shade;
                blots.addWithoutMerging (blot);
                drew (blot);
                continue;
            }

            // Laid out as the region's component is when it is not on the
            // view: no label, nothing pushed in from the screen's edges.
            const auto b = draw->outline->getBoundsTransformed (display);
            const auto l = region_geometry::layout (t, layout.rotation, { b.getX(), b.getY(), b.getWidth(), b.getHeight() }, 0, 0,
                                                    layout.offsetX, layout.offsetY, {});
            const juce::Rectangle<int> bounds (l.component.x, l.component.y, l.component.width, l.component.height);
            if (! clip.intersects (bounds))
                continue;
            const auto placed = display.translated (l.moveX, l.moveY);
            const auto local = bounds.withZeroOrigin();
            fillBlots();
            drew (bounds);

            RegionStrokeCache runs;
            if (joinLines && region_drawing::showsLineAlone (look, draw->colour))
            {
                region_drawing::OutlineOnScreen shapeOnScreen (*draw->outline, placed);
                // Only runs that were prepared and lie wholly inside the component's area join a
                // batch; any other region goes through drawShape, which is given that area and the
                // runs as they came.
                if (region_drawing::prepareLine (runs, look, placed, t.scale, shapeOnScreen) && local.contains (runs.getBounds()))
                {
                    auto offset = bounds.getPosition() - batchOrigin;
                    // A region that cannot join closes the batch and opens a new one at its own
                    // place, with zero offset, as begin assumes.
                    if (! (batchOpen && batch.canTake (runs, offset, shade)))
                    {
                        fillBatch();
                        batchOrigin = bounds.getPosition();
                        offset = {};
                    }
                    // The runs move into batchRuns first, so the batch points at the deque's
                    // element, not at this loop's local.
                    batchRuns.push_back (std::move (runs));
                    if (batchOpen)
                        batch.take (batchRuns.back(), offset, shade);
                    else
                        batch.begin (batchRuns.back(), shade);
                    batchOpen = true;
                    continue;
                }
            }

            fillBatch();
            const juce::Graphics::ScopedSaveState saved (g);
            g.setOrigin (bounds.getPosition());
            region_drawing::drawShape (g, look, placed, draw->colour, t.scale, &runs, &local);
        }
        // At most one of the two is open here: each path flushes the other before adding to its
        // own.
        fillBatch();
        fillBlots();
        return painted;
    }

    Tile paintTile (const region_snapshot::Snapshot& snapshot, const Layout& layout, juce::Rectangle<int> area,
                    const std::atomic<bool>* stop)
    {
        Tile tile;
        if (area.isEmpty())
            return tile;
        juce::Image full (juce::Image::ARGB, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
        Painted painted;
        {
            juce::Graphics g (full);
            g.setOrigin (-area.getPosition());
            // Passing the image as target lets opaque blots be written into it directly;
            // targetOrigin matches g's origin shift.
            painted = paint (g, snapshot, layout, area, stop, &full, area.getPosition());
        }
        tile.stopped = painted.stopped;
        if (painted.stopped || painted.drawn.isEmpty())
            return tile;

        // Only what holds pixels is kept: most tiles of a slide's cells are
        // mostly glass.
        tile.position = painted.drawn.getPosition();
        if (painted.drawn == area)
        {
            tile.image = full;
            return tile;
        }
        // The drawn rectangle in the image's own coordinates; cut is not cleared, since every row
        // of it is copied over.
        const auto inside = painted.drawn - area.getPosition();
        juce::Image cut (juce::Image::ARGB, inside.getWidth(), inside.getHeight(), false, juce::SoftwareImageType());
        {
            const juce::Image::BitmapData from (full, juce::Image::BitmapData::readOnly);
            juce::Image::BitmapData to (cut, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < inside.getHeight(); ++y)
                std::memcpy (to.getLinePointer (y), from.getPixelPointer (inside.getX(), inside.getY() + y),
                             static_cast<size_t> (inside.getWidth()) * static_cast<size_t> (from.pixelStride));
        }
        tile.image = cut;
        return tile;
    }

    Tile paintScaled (const Drawn& before, const Layout& layout, juce::Rectangle<int> area, const std::atomic<bool>* stop)
    {
        Tile tile;
        // Old view coordinates to new: back to image pixels through the earlier layout, then out
        // through this one.
        const auto oldToNew = before.layout.imageToView().inverted().followedBy (layout.imageToView());
        juce::Image image;
        for (const auto& [picture, position] : before.tiles)
        {
            if (stop != nullptr && stop->load (std::memory_order_relaxed))
            {
                tile.stopped = true;
                return tile;
            }
            // Each picture lies at its position in the old view; placed carries its pixels into
            // the new view.
            const auto placed = juce::AffineTransform::translation (position.toFloat()).followedBy (oldToNew);
            if (! picture.getBounds().toFloat().transformedBy (placed).intersects (area.toFloat()))
                continue;
            // Made only when some picture meets the area, so a tile meeting none gets no image,
            // only its position.
            if (! image.isValid())
                image = juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
            juce::Graphics g (image);
            g.setOrigin (-area.getPosition());
            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
            g.drawImageTransformed (picture, placed);
        }
        tile.image = image;
        tile.position = area.getPosition();
        return tile;
    }
}
