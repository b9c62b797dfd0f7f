#pragma once
// The intensity plot: one row's samples drawn as a filled, 1-pixel-wide
// curve per key (red, green and blue, or dark grey), with a horizontal axis
// of sample numbers under the 256-pixel plot area and a vertical hover line
// whose readout goes to the toolbar's label. It sits in a GraphViewport that
// scrolls it; its rules are in GraphPlotLogic. Message thread only.

#include "graph/GraphPlotLogic.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

class ImageView;
class ImageSettingsFile;

// One key's curve: the polyline cut into pieces of a few hundred points,
// each stroked (1 pixel, mitered, butt ends) the first time it is painted,
// so that a row of 200,000 samples at 16 pixels each costs only the pieces
// a repaint touches. Neighbouring pieces share one segment at each end, so
// the joins between them are drawn whole.
class GraphCurve
{
public:
    static constexpr size_t pointsPerPiece = 256;

    explicit GraphCurve (const std::vector<graphplot::Point>& points);

    // The polyline's extent (without the stroke).
    juce::Rectangle<float> getBounds() const { return bounds; }
    // Moves the curve down by dy.
    void translate (float dy);
    // Fills the pieces that reach horizontally into [left, right).
    void fill (juce::Graphics& g, float left, float right) const;
    // The whole stroked outline (every piece; for tests).
    juce::Path outline() const;
    size_t pieceCount() const { return pieces.size(); }
    size_t strokedPieces() const;

private:
    struct Piece
    {
        float left = 0, right = 0;
        juce::Path line;
        mutable juce::Path stroked;
        mutable bool isStroked = false;
    };
    const juce::Path& strokedPiece (const Piece& piece) const;

    std::vector<Piece> pieces;
    juce::Rectangle<float> bounds;
};

class GraphPath : public juce::Component
{
public:
    explicit GraphPath (ImageView* sampledView = nullptr);
    ~GraphPath() override;

    // Takes a row's samples. The first samples, unless keepScale, set the
    // value range by their first key (0 to 65535 for 16-bit keys, else 0 to
    // 255). The curves are rebuilt by the next rebuildCurves.
    void setSamples (GraphSamples newSamples, bool keepScale, int32_t newRow);

    // Pixels per sample; rebuilds unless it is unchanged and curves exist.
    void setHorizontalScale (float scale);
    bool zoomInHorizontally();
    bool zoomOutHorizontally();
    void setMinimumHorizontalScale (float scale) { scales.minHorizontal = scale; }

    // The value range (rebuilding the curves); see graphplot::Scales.
    bool setValueRange (double upper, double lower);
    bool zoomInVertically (double value, double maximum);
    bool zoomOutVertically();
    // Moves the shown values by d: the curves are moved, not rebuilt.
    void scrollValues (double d);

    // Keys 0, 1 and 2 (which also govern 7, 8 and 9); a key never set is visible.
    void setChannelVisible (int32_t key, bool visible);
    bool isChannelVisible (int32_t key) const;

    // "GraphHScale", "GraphVScale", "GraphVOffset", "GraphVStart",
    // "GraphVEnd" and "GraphVSize". Loading checks them (a bad one resets
    // all six) and rebuilds the curves; false when they were reset.
    bool loadScaleSettings (const ImageSettingsFile& file);
    void saveScaleSettings (ImageSettingsFile& file) const;

    // Builds every key's curve at the horizontal scale, sizes the plot and
    // repaints.
    void rebuildCurves();

    void setHoverLabel (juce::Label* label) { hoverLabel = label; }
    juce::Label* getHoverLabel() const { return hoverLabel; }
    void setFont (const juce::Font& newFont) { font = newFont; }
    const juce::Font& getFont() const { return font; }

    // The pointer over the plot, in plot x (the toolkit's mouse callbacks
    // come here); hoverEnd when it leaves.
    void hoverAt (int x);
    void hoverEnd();
    int getHoverX() const { return hoverX; }

    const graphplot::Scales& getScales() const { return scales; }
    const GraphSamples& getSamples() const { return samples; }
    const std::map<int32_t, GraphCurve>& getCurves() const { return curves; }
    int32_t getRow() const { return row; }
    ImageView* getView() const { return view; }

    // The colour of a key's curve; transparent for keys without one.
    static juce::Colour curveColour (int32_t key);

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;

private:
    void updateHoverText();
    void repaintColumn (int x);
    bool keyShown (int32_t key) const;

    GraphSamples samples;
    std::map<int32_t, GraphCurve> curves;
    int32_t row = 0;
    ImageView* view;
    juce::Label* hoverLabel = nullptr;
    int hoverX = -1;
    std::map<int32_t, bool> channelVisibility;
    juce::Font font { 16.0f };
    graphplot::Scales scales;
    int32_t tickLength = graphplot::horizontalTickLength;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphPath)
};
