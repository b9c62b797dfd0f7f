#include "views/ViewportParts.h"

#include "views/ImagePreview.h"
#include "views/MagnifyZoom.h"
#include "views/ViewAnnotationRegion.h"
#include "views/ViewportCursors.h"
#include "views/ZoomControl.h"

namespace
{
    // Stand-ins draw nothing and let every click through to the viewport.
    template <class Base>
    class QuietPart : public Base
    {
    public:
        QuietPart() { this->setInterceptsMouseClicks (false, false); }

        void rotationChanged (int32_t) override {}
        void channelChanged (int32_t, bool) override {}
        void zoomChanged (double, double) override {}
        void filterAdded (ImageFilter*) override {}
        void filterRemoved (ImageFilter*) override {}
        void filterChanged (ImageFilter*) override {}
    };

    class OverviewStandIn : public QuietPart<ViewportOverview>
    {
    public:
        void attachView (ImageView*) override {}
        void viewRotating (int) override {}
        void pollTiles() override {}
        bool getScrollTarget (int&, juce::Point<double>&) override { return false; }
        void setVisibleArea (int, juce::Rectangle<int>) override {}
        void setPreviewLayer (qn_tile_layer*, int) override {}
    };

    // Keeps the factor, so that the image's "MagFactor" survives a session
    // before the lens shows anything.
    class LensStandIn : public QuietPart<ViewportLens>
    {
    public:
        void attachView (ImageView*) override {}
        void tick() override {}
        void setTarget (int, int) override {}
        int getFactor() const override { return factor; }
        void setFactor (int newFactor) override { factor = newFactor; }

    private:
        int factor = 2;
    };

    class ZoomControlStandIn : public QuietPart<ViewportZoomControl>
    {
    public:
        void setViewport (MyViewport*) override {}
    };

    // The toolkit's own dragging hand is decoded from a GIF by a reader that
    // indexes outside its tables: the stand-ins keep to the font cursors.
    juce::MouseCursor standInCursor (ViewportCursor role)
    {
        switch (role)
        {
            case ViewportCursor::draggingHand: return juce::MouseCursor::PointingHandCursor;
            case ViewportCursor::joystick:     return juce::MouseCursor::UpDownLeftRightResizeCursor;
            case ViewportCursor::scrollLeft:   return juce::MouseCursor::LeftEdgeResizeCursor;
            case ViewportCursor::scrollRight:  return juce::MouseCursor::RightEdgeResizeCursor;
            case ViewportCursor::scrollUp:     return juce::MouseCursor::TopEdgeResizeCursor;
            case ViewportCursor::scrollDown:   return juce::MouseCursor::BottomEdgeResizeCursor;
            case ViewportCursor::crosshair:    return juce::MouseCursor::CrosshairCursor;
            case ViewportCursor::arrowTool:    return juce::MouseCursor::NormalCursor;
            case ViewportCursor::normal:       break;
        }
        return juce::MouseCursor::NormalCursor;
    }
}

ViewportParts ViewportParts::standIns()
{
    ViewportParts parts;
    parts.makeOverview = [] { return std::make_unique<OverviewStandIn>(); };
    parts.makeLens = [] { return std::make_unique<LensStandIn>(); };
    parts.makeZoomControl = [] { return std::make_unique<ZoomControlStandIn>(); };
    parts.makeTool = [] (int, double) { return std::unique_ptr<ViewportTool>(); };
    parts.invokeCommand = [] (int) {};
    parts.cursor = standInCursor;
    parts.joystickAnchor = [] { return juce::Image(); };
    return parts;
}

ViewportParts& viewportParts()
{
    static ViewportParts parts = [] {
        ViewportParts made = ViewportParts::standIns();
        made.makeOverview = [] { return std::make_unique<ImagePreview>(); };
        // The drawing tools live with the annotations, above the views: the
        // application installs them at start-up.
        // A finished crop drawing asks for the export through the
        // application's command dispatch, as the menu does (nothing while
        // there is no application object).
        made.invokeCommand = [] (int commandId)
        {
            if (auto* app = juce::JUCEApplication::getInstance())
                app->invoke (juce::ApplicationCommandTarget::InvocationInfo (commandId), false);
        };
        made.makeLens = [] { return std::make_unique<MagnifyZoom>(); };
        made.makeZoomControl = [] { return std::make_unique<ZoomControl>(); };
        // The six roles drawn for the viewer; the toolkit's cursors for the others.
        made.cursor = [fallback = made.cursor] (ViewportCursor role) {
            return ViewportCursors::isBuiltIn (role) ? ViewportCursors::cursorFor (role) : fallback (role);
        };
        made.joystickAnchor = [] { return ViewportCursors::joystickAnchor(); };
        return made;
    }();
    return parts;
}

AnnotationRegionFactory& annotationRegionFactory()
{
    static AnnotationRegionFactory factory;
    return factory;
}

ViewAnnotationRegion* createAnnotationRegion (bool full, bool withLabel)
{
    auto& factory = annotationRegionFactory();
    return factory ? factory (full, withLabel) : nullptr;
}
