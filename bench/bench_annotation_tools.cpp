// Drawing a long freehand line: 20,000 points on a 1920 x 1080 view. Printed
// against one Graphics::strokePath of the same path into the same image,
// measured in the same run:
// - the tool's preview repaint that follows each drag event (a temporary
//   region made, measured and drawn within the area the new piece changed),
//   and a repaint of the whole preview;
// - the outline hit test that follows each pointer move over the finished
//   region on the view.

#include "annotations/AnnotationPath.h"
#include "annotations/AnnotationTools.h"
#include "app/ViewerHooks.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;
    constexpr int pointCount = 20000;
    constexpr int width = 1920, height = 1080;

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    double measure (const std::function<void()>& job, int rounds)
    {
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r)
        {
            const auto start = Clock::now();
            job();
            times.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
        }
        return median (times);
    }

    // A pointer wandering over the view in small steps, every step at least
    // the tool's minimum apart.
    std::vector<region_geometry::Point> wanderingPointer()
    {
        std::mt19937 random (20000);
        std::uniform_real_distribution<double> turn (-0.6, 0.6);
        std::vector<region_geometry::Point> points;
        double x = width / 2.0, y = height / 2.0, heading = 0.0;
        for (int k = 0; k < pointCount; ++k)
        {
            points.push_back ({ x, y });
            heading += turn (random);
            x += 3.0 * std::cos (heading);
            y += 3.0 * std::sin (heading);
            if (x < 20 || x > width - 20)
                heading = juce::MathConstants<double>::pi - heading;
            if (y < 20 || y > height - 20)
                heading = -heading;
            x = std::clamp (x, 20.0, width - 20.0);
            y = std::clamp (y, 20.0, height - 20.0);
        }
        return points;
    }

    struct View : juce::Component, ParamListenerHandler
    {
    };
}

int main()
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    installViewerHooks();
    const auto pointer = wanderingPointer();

    FreehandTool tool;
    tool.setBounds (0, 0, width, height);
    tool.press (pointer[0]);
    for (size_t k = 1; k < pointer.size(); ++k)
        tool.drag (pointer[k], { static_cast<int> (pointer[k].x - pointer[0].x),
                                 static_cast<int> (pointer[k].y - pointer[0].y) });
    std::printf ("freehand line: %zu points kept of %d pointer positions\n", tool.getPoints().size(), pointCount);

    juce::Path path;
    path.startNewSubPath (static_cast<float> (pointer[0].x), static_cast<float> (pointer[0].y));
    for (const auto& p : tool.getPoints())
        path.lineTo (static_cast<float> (p.x), static_cast<float> (p.y));

    juce::Image target (juce::Image::ARGB, width, height, true);
    const int rounds = 15;

    const double stroke = measure ([&]
    {
        juce::Graphics g (target);
        g.setColour (juce::Colours::green);
        g.strokePath (path, juce::PathStrokeType (3.0f));
    }, rounds);

    // A whole repaint of the preview (the window uncovered, say).
    const double wholePreview = measure ([&]
    {
        juce::Graphics g (target);
        tool.paint (g);
    }, rounds);

    // What each drag event repaints: the line is drawn again within the
    // area the new piece changed. The line grows by one point per event.
    FreehandTool growing;
    growing.setBounds (0, 0, width, height);
    growing.press (pointer[0]);
    const size_t timed = 40;
    for (size_t k = 1; k + timed < pointer.size(); ++k)
        growing.drag (pointer[k], {});
    std::vector<double> perEvent;
    for (size_t k = pointer.size() - timed; k < pointer.size(); ++k)
    {
        const auto start = Clock::now();
        growing.drag (pointer[k], {});
        const auto area = tool_rules::freehandRepaintArea (growing.getPoints());
        juce::Graphics g (target);
        g.reduceClipRegion (juce::Rectangle<float> (area.x, area.y, area.width, area.height).getSmallestIntegerContainer());
        growing.paint (g);
        perEvent.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
    }
    const double preview = median (perEvent);

    // The finished region on a view at 100 %, and a pointer moving over it.
    View view;
    view.setBounds (0, 0, width, height);
    const auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, true));
    tool.createRegion (*region, {}, 0.5);
    region->setImageSize (width, height);
    view.addListener (region.get());
    view.addAndMakeVisible (region.get());
    view.notifyZoomChanged (100.0, 100.0);

    std::mt19937 random (7);
    std::uniform_real_distribution<float> across (0.0f, static_cast<float> (width)), down (0.0f, static_cast<float> (height));
    std::vector<juce::Point<float>> moves;
    for (int k = 0; k < 200; ++k)
        moves.push_back (juce::Point<float> (across (random), down (random)) - region->getPosition().toFloat());
    int hits = 0;
    const double hitTest = measure ([&]
    {
        for (const auto& p : moves)
            hits += region->hitTestOutline (p) ? 1 : 0;
    }, rounds) / static_cast<double> (moves.size());
    view.removeListener (region.get());
    view.removeChildComponent (region.get());

    std::printf ("one strokePath of the line (baseline):  %8.3f ms\n", stroke);
    std::printf ("preview repaint per drag event:         %8.3f ms  = %.2fx the stroke (budget 1.5x and 16 ms)\n",
                 preview, preview / stroke);
    std::printf ("whole preview repaint:                  %8.3f ms  = %.2fx the stroke\n", wholePreview,
                 wholePreview / stroke);
    std::printf ("outline hit test per pointer move:      %8.3f ms  = %.3fx the stroke (budget 1 ms); %d hits\n",
                 hitTest, hitTest / stroke, hits);
    return 0;
}
