#pragma once
// Shared pieces of the annotation tests: a stand-in for the image view (a
// component with a listener registry), golden-file comparison, a wait for
// a file a view reads, and a rectangle region drawn the way the rectangle
// tool finishes one.

#include "annotations/AnnotationPath.h"
#include "support/TestFiles.h"
#include "views/ViewAnnotationDocument.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace annotationtest
{
    // What regions are attached to: a component that announces zoom and
    // rotation to its listeners, as the image view does.
    struct FakeView : juce::Component, ParamListenerHandler
    {
    };

    inline std::string goldenPath (const std::string& name)
    {
        return std::string (KESTRIN_SOURCE_DIR) + "/tests/viewer/golden/annotations/" + name;
    }

    inline std::string readText (const std::string& path)
    {
        const auto bytes = testfiles::readFile (path);
        return std::string (bytes.begin(), bytes.end());
    }

    // Lets the message loop run until the annotation file a view began to
    // read is read (at most a few seconds); whether it is.
    inline bool waitForAnnotations (const ViewAnnotationDocument& document)
    {
        for (int i = 0; i < 2000 && document.isLoading(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return ! document.isLoading();
    }

    // Whether two pictures hold the same pixels; else how many differ and
    // the first, and (when where is given) the smallest rectangle holding
    // every one that does.
    inline ::testing::AssertionResult samePixels (const juce::Image& got, const juce::Image& expected,
                                                  juce::Rectangle<int>* where = nullptr)
    {
        if (got.getBounds() != expected.getBounds())
            return ::testing::AssertionFailure() << "sizes differ";
        int differing = 0;
        juce::String first;
        for (int y = 0; y < got.getHeight(); ++y)
            for (int x = 0; x < got.getWidth(); ++x)
                if (got.getPixelAt (x, y).getARGB() != expected.getPixelAt (x, y).getARGB())
                {
                    if (where != nullptr)
                        *where = where->isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : where->getUnion ({ x, y, 1, 1 });
                    if (differing++ == 0)
                        first << "(" << x << ", " << y << ") is " << got.getPixelAt (x, y).toDisplayString (true)
                              << ", expected " << expected.getPixelAt (x, y).toDisplayString (true);
                }
        if (differing == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << differing << " pixels differ, first " << first;
    }

    // Lets the workers draw the regions a document draws itself over an area
    // of its view, polling it as the view's timer does, until every tile
    // there is drawn from the document as it is (at most a minute); whether
    // they were.
    inline bool waitForRegions (ViewAnnotationDocument& document, juce::Rectangle<int> area)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        for (;;)
        {
            document.pollRegions (area);
            if (document.regionsComplete (area))
                return true;
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;
            juce::Thread::sleep (1);
        }
    }

    // Compares a written file with its golden copy byte for byte. With
    // KESTRIN_UPDATE_GOLDEN set, the golden copy is written instead (then
    // inspect the difference before committing it).
    inline void expectGolden (const std::string& writtenPath, const std::string& goldenName)
    {
        const auto written = readText (writtenPath);
        if (std::getenv ("KESTRIN_UPDATE_GOLDEN") != nullptr)
        {
            testfiles::writeFile (goldenPath (goldenName), written);
            return;
        }
        EXPECT_EQ (written, readText (goldenPath (goldenName))) << "golden file " << goldenName;
    }

    // A finished rectangle from (x0, y0) to (x1, y1), as the tool hands it
    // over: measured, its zoom written. One reference for the caller.
    inline AnnotationPath* makeRectangle (double x0, double y0, double x1, double y1, double mpp, double zoom = 1.0)
    {
        auto* region = AnnotationPath::create (true, true);
        juce::Path outline;
        outline.addRectangle (static_cast<float> (x0), static_cast<float> (y0), static_cast<float> (x1 - x0),
                              static_cast<float> (y1 - y0));
        region->measureRegion ({ { x0, y0 }, { x1, y1 } }, outline, RegionType_Rectangle, mpp);
        region->setZoomAttribute (zoom);
        return region;
    }
}
