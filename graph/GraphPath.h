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
    const std::map<int32_t, juce::Path>& getCurves() const { return curves; }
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
    std::map<int32_t, juce::Path> curves;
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
