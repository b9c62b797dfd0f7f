#pragma once
// The magnifier lens: a small draggable window over a document's viewport
// showing the image around the pointer at 2, 3 or 4 times the view's
// magnification. It has a view of its own on a chain cloned from the main
// view's chain under the magnifier's requester bit: it shares the main
// chain's tile threads, and what it asks for is filed under its own bit, so
// it never takes the main view's tiles away. It follows the main view's
// rotation, channel, greyscale mode and filters. The rules live in
// MagnifierLogic. Message thread only.

#include "views/ImageViewBase.h"
#include "views/MagnifierLogic.h"
#include "views/ViewportParts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ImageView;

class MagnifyZoom : public ViewportLens
{
public:
    MagnifyZoom();
    ~MagnifyZoom() override;

    // --- ViewportLens
    // Follows view (none: the lens shows nothing). The previous lens view
    // and its cloned chain go; the main chain's threads keep running.
    void attachView (ImageView* view) override;
    // Every 100 ms: polls the lens's tiles, trims them every hundredth time.
    void tick() override;
    // The point of the main view's painted image under the pointer.
    void setTarget (int x, int y) override;
    int getFactor() const override { return factor; }
    // 2, 3 or 4; anything else gives 2.
    void setFactor (int newFactor) override { factor = MagnifierLogic::sanitizeFactor (newFactor); }

    // --- ParamListener
    void rotationChanged (int32_t rotation) override;
    void channelChanged (int32_t channel, bool grayscale) override;
    void zoomChanged (double zoomPercent, double exactZoomPercent) override;
    void filterAdded (ImageFilter* filter) override;
    void filterRemoved (ImageFilter* filter) override;
    void filterChanged (ImageFilter* filter) override;

    // --- Component
    void paint (juce::Graphics& g) override;
    void parentSizeChanged() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    // The right-click menu's choice (2 to 4; anything else, or the factor
    // already set, changes nothing).
    void chooseFactor (int choice);

    // --- State, for the viewport's tests and the benchmarks.
    ImageViewBase* getLensView() const { return lensView.get(); }
    ImageView* getMainView() const { return mainView; }
    // The lens view's level index; -1 without one.
    int getLensLevel() const;
    juce::Point<int> getTarget() const { return target; }
    bool isDragging() const { return dragging; }
    bool isRepaintPending() const { return repaintPending; }
    const MagnifierLogic::PlacementState& getPlacement() const { return placement; }
    int getTickCount() const { return ticks.getCount(); }
    const juce::Image& getOutputImage() const { return outputImage; }

    static int liveInstances();

private:
    void pickLevel (int levelIndex);
    int mainLevel() const;
    int finestLevel() const;
    void ensureImages();
    bool enlargeMainPixels (const MagnifierLogic::PaintPlan& plan);

    bool repaintPending = false;
    MagnifierLogic::TickCounter ticks;
    std::unique_ptr<ImageViewBase> lensView;
    juce::Image scaledImage;
    juce::Image outputImage;
    int factor = MagnifierLogic::defaultFactor;
    MagnifierLogic::PlacementState placement;
    juce::Point<int> target { -120, -120 };
    ImageView* mainView = nullptr;
    bool dragging = false;
    juce::ComponentDragger dragger;
    juce::ComponentBoundsConstrainer constrainer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MagnifyZoom)
};
