/*
 * Draws the intensity profiles of one row, one curve per sample key, with a labelled horizontal
 * axis and a hover line. Each GraphCurve splits its polyline into overlapping pieces whose 1-pixel
 * strokes are built lazily, so painting only strokes the pieces inside the clip. GraphPath owns
 * the samples, the Scales and the curves. Scale changes rebuild the curves and resize the
 * component, while vertical scrolling only translates them. Scale settings go to and from the
 * image's settings file through the checked readers.
 */
#include "graph/GraphPath.h"

#include "graph/GraphAxisLayout.h"
#include "graph/GraphPanelLogic.h"
#include "views/ImageSettingsFile.h"

#include <cmath>

namespace
{
    // The order must match the values array in saveScaleSettings.
    constexpr const char* scaleKeys[] = { ImageSettingsKeys::graphHScale, ImageSettingsKeys::graphVScale,
                                          ImageSettingsKeys::graphVOffset, ImageSettingsKeys::graphVStart,
                                          ImageSettingsKeys::graphVEnd, ImageSettingsKeys::graphVSize };
}

GraphCurve::GraphCurve (const std::vector<graphplot::Point>& points)
{
    if (points.empty())
        return;
    float top = float (points.front().y), bottom = top;
    // Piece k covers points from k·P - 1 to k·P + P, where P is pointsPerPiece. It repeats the
    // last point of the previous piece and the first point of the next, so no segment is missing
    // between pieces.
    for (size_t first = 0; first < points.size(); first += pointsPerPiece)
    {
        // One segment more on each side, shared with the neighbours.
        const size_t from = first == 0 ? 0 : first - 1;
        const size_t to = std::min (points.size(), first + pointsPerPiece + 1);
        Piece piece;
        // About 3 floats per path element, plus room for the sub-path start.
        piece.line.preallocateSpace (int (3 * (to - from) + 3));
        piece.line.startNewSubPath (float (points[from].x), float (points[from].y));
        for (size_t i = from + 1; i < to; ++i)
        {
            piece.line.lineTo (float (points[i].x), float (points[i].y));
            top = std::min (top, float (points[i].y));
            bottom = std::max (bottom, float (points[i].y));
        }
        piece.left = float (points[from].x);
        piece.right = float (points[to - 1].x);
        pieces.push_back (std::move (piece));
    }
    // The width runs from the first to the last x, and the height spans every point's y; point 0
    // is covered by the initial top and bottom.
    bounds = { float (points.front().x), top, float (points.back().x - points.front().x), bottom - top };
}

void GraphCurve::translate (float dy)
{
    const auto shift = juce::AffineTransform::translation (0.0f, dy);
    for (auto& piece : pieces)
    {
        // A cached stroke is moved too, so scrolling does not force a restroke.
        piece.line.applyTransform (shift);
        if (piece.isStroked)
            piece.stroked.applyTransform (shift);
    }
    bounds = bounds.translated (0.0f, dy);
}

const juce::Path& GraphCurve::strokedPiece (const Piece& piece) const
{
    // Strokes are built on first use and cached in the piece. The piece's stroke fields are
    // changed here although the method is const.
    if (! piece.isStroked)
    {
        const juce::PathStrokeType stroke (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
        stroke.createStrokedPath (piece.stroked, piece.line, {}, 1.0f);
        piece.isStroked = true;
    }
    return piece.stroked;
}

void GraphCurve::fill (juce::Graphics& g, float left, float right) const
{
    // Pieces reach a pixel beyond their points: the stroke's half width and
    // a miter's point.
    for (const auto& piece : pieces)
        if (piece.right + 2.0f >= left && piece.left - 2.0f < right)
            g.fillPath (strokedPiece (piece));
}

juce::Path GraphCurve::outline() const
{
    juce::Path all;
    for (const auto& piece : pieces)
        all.addPath (strokedPiece (piece));
    return all;
}

// The number of pieces whose stroke is cached, that is, those painted or outlined so far.
size_t GraphCurve::strokedPieces() const
{
    size_t n = 0;
    for (const auto& piece : pieces)
        n += piece.isStroked ? 1 : 0;
    return n;
}

GraphPath::GraphPath (ImageView* sampledView) : view (sampledView)
{
    setOpaque (true);
}

GraphPath::~GraphPath() = default;

void GraphPath::setSamples (GraphSamples newSamples, bool keepScale, int32_t newRow)
{
    row = newRow;
    // Default scales are chosen only when the first samples arrive and the caller did not ask to
    // keep the scale; the first key picks the defaults.
    if (samples.empty() && ! newSamples.empty() && ! keepScale)
        scales.setDefaultsForKey (newSamples.begin()->first);
    samples = std::move (newSamples);
    // The old curves were built from the previous samples and are dropped.
    curves.clear();
    repaint();
}

void GraphPath::setHorizontalScale (float scale)
{
    if (! (scale > 0) || ! std::isfinite (scale))
        return;
    // An unchanged scale is skipped only while curves exist. With no curves, the call still
    // rebuilds them.
    if (scale == scales.horizontal && ! curves.empty())
        return;
    scales.horizontal = scale;
    rebuildCurves();
}

bool GraphPath::zoomInHorizontally()
{
    // Each zoom rebuilds only when the Scales report a change.
    if (! scales.zoomInHorizontally())
        return false;
    rebuildCurves();
    return true;
}

bool GraphPath::zoomOutHorizontally()
{
    if (! scales.zoomOutHorizontally())
        return false;
    rebuildCurves();
    return true;
}

bool GraphPath::setValueRange (double upper, double lower)
{
    if (! scales.setValueRange (upper, lower))
        return false;
    rebuildCurves();
    return true;
}

bool GraphPath::zoomInVertically (double value, double maximum)
{
    if (! scales.zoomInVertically (value, maximum))
        return false;
    rebuildCurves();
    return true;
}

bool GraphPath::zoomOutVertically()
{
    if (! scales.zoomOutVertically())
        return false;
    rebuildCurves();
    return true;
}

void GraphPath::scrollValues (double d)
{
    scales.scrollValues (d);
    // Moves the curves by d x vertical pixels instead of rebuilding: d 10 at vertical 2 moves them
    // 20 pixels.
    for (auto& [key, curve] : curves)
        curve.translate (float (d * scales.vertical));
    repaint();
}

void GraphPath::setChannelVisible (int32_t key, bool visible)
{
    channelVisibility[key] = visible;
    repaint();
}

bool GraphPath::isChannelVisible (int32_t key) const
{
    const auto found = channelVisibility.find (key);
    // Channels never set are visible.
    return found == channelVisibility.end() || found->second;
}

bool GraphPath::keyShown (int32_t key) const
{
    switch (key)
    {
        // Keys 0 and 7, 1 and 8, and 2 and 9 share the visibility of channels 0, 1 and 2. Every
        // other key is always shown.
        case 0: case 7: return isChannelVisible (0);
        case 1: case 8: return isChannelVisible (1);
        case 2: case 9: return isChannelVisible (2);
        default: return true;
    }
}

juce::Colour GraphPath::curveColour (int32_t key)
{
    switch (key)
    {
        case 0: case 7: return juce::Colour (255, 0, 0);
        case 1: case 8: return juce::Colour (0, 255, 0);
        case 2: case 9: return juce::Colour (0, 0, 255);
        case 4: case 5: return juce::Colour (16, 16, 16);
        // Keys with no colour are skipped when painting.
        default: return juce::Colours::transparentBlack;
    }
}

bool GraphPath::loadScaleSettings (const ImageSettingsFile& file)
{
    bool valid = true;
    // A missing key becomes nullopt, so readScales uses that key's default. If any key is bad,
    // every scale falls back and the method returns false.
    scales = graphpanel::readScales ([&file] (const char* key) -> std::optional<std::string>
    {
        if (! file.containsKey (key))
            return std::nullopt;
        return file.getValue (key).toStdString();
    }, scales, valid);
    curves.clear();
    rebuildCurves();
    return valid;
}

void GraphPath::saveScaleSettings (ImageSettingsFile& file) const
{
    const float values[] = { scales.horizontal, scales.vertical, scales.offset,
                             scales.viewStart, scales.viewEnd, scales.valueSize };
    // Written through formatNumber, so the text reads back the same float under any locale.
    for (size_t i = 0; i < std::size (scaleKeys); ++i)
        file.setValue (scaleKeys[i], juce::String (graphpanel::formatNumber (values[i])));
}

void GraphPath::rebuildCurves()
{
    curves.clear();
    for (const auto& [key, values] : samples)
    {
        const auto points = graphplot::curvePoints (values, scales.horizontal, scales.vertical, scales.offset);
        // Keys that yield no points get no curve.
        if (! points.empty())
            curves.emplace (key, GraphCurve (points));
    }

    // The component's size follows the sample count and horizontal scale. With no samples the old
    // size stays.
    if (! samples.empty())
        setSize (graphplot::plotWidth (graphplot::sampleCount (samples), scales.horizontal),
                 graphplot::plotHeight (juce::roundToInt (font.getHeight())));
    repaint();
}

void GraphPath::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
    if (curves.empty())
        return;

    const int width = getWidth();
    const int fontHeight = juce::roundToInt (font.getHeight());
    const auto clip = g.getClipBounds();

    // The horizontal axis.
    g.setColour (juce::Colours::black);
    g.setFont (font);
    // The axis runs along the bottom of the plot area, and the tick marks hang below it.
    g.drawHorizontalLine (graphplot::plotAreaHeight, 0.0f, float (width));

    const int count = graphplot::sampleCount (samples);
    // The first curve's width, its stroke included.
    const double curveWidth = curves.begin()->second.getBounds().getWidth() + 1.0;
    const int step = graphplot::horizontalLabelStep (count, curveWidth,
                                                     [this] (const std::string& text) { return double (font.getStringWidthFloat (text)); });
    // The first label is the "0" in the bottom-left corner.
    const auto marks = graphplot::horizontalAxisMarks (
        count, scales.horizontal, step, width, graphplot::horizontalLabelTop, fontHeight,
        [this] (const std::string& text) { return font.getStringWidth (juce::String (text)); }, clip.getX(), clip.getRight());
    for (const auto& mark : marks)
    {
        if (mark.labelled)
            g.drawText (juce::String (mark.text), mark.label.x, mark.label.y, mark.label.width, mark.label.height,
                        juce::Justification::centred, false);
        g.drawVerticalLine (mark.tickX, float (graphplot::plotAreaHeight), float (graphplot::plotAreaHeight + tickLength));
    }

    {
        juce::Graphics::ScopedSaveState saved (g);
        // Curves are clipped to the plot area so their strokes cannot cover the axis. The saved
        // state restores the clip for the hover line.
        g.reduceClipRegion (0, 0, width, graphplot::plotAreaHeight);
        for (const auto& [key, curve] : curves)
        {
            if (! keyShown (key))
                continue;
            const auto colour = curveColour (key);
            if (colour.isTransparent())
                continue;
            g.setColour (colour);
            curve.fill (g, float (clip.getX()), float (clip.getRight()));
        }
    }

    // A hoverX of -1 means no hover.
    if (hoverX != -1)
    {
        g.setColour (juce::Colours::black);
        g.drawVerticalLine (hoverX, 0.0f, float (graphplot::plotAreaHeight));
    }
}

void GraphPath::repaintColumn (int x)
{
    repaint (x, 0, 1, graphplot::plotAreaHeight);
}

void GraphPath::updateHoverText()
{
    if (hoverLabel == nullptr || samples.empty())
        return;
    const auto text = graphplot::hoverText (samples, hoverX, scales.horizontal);
    // An empty text leaves the previous label in place.
    if (! text.empty())
        hoverLabel->setText (juce::String (text), juce::dontSendNotification);
}

void GraphPath::hoverAt (int x)
{
    if (x == hoverX)
        return;
    // Only the old and the new one-pixel columns are repainted, not the whole plot.
    if (hoverX != -1)
        repaintColumn (hoverX);
    hoverX = x;
    repaintColumn (hoverX);
    updateHoverText();
}

void GraphPath::hoverEnd()
{
    if (hoverX != -1)
        repaintColumn (hoverX);
    hoverX = -1;
    if (hoverLabel != nullptr)
        hoverLabel->setText ({}, juce::dontSendNotification);
}

void GraphPath::mouseEnter (const juce::MouseEvent& e)
{
    hoverAt (e.x);
}

void GraphPath::mouseMove (const juce::MouseEvent& e)
{
    hoverAt (e.x);
}

void GraphPath::mouseExit (const juce::MouseEvent&)
{
    hoverEnd();
}
