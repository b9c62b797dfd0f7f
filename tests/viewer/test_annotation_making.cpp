// What a read of an annotation file becomes on the message thread: its
// document, made a piece at a time between passes of the message loop. Made
// in passes of any size it is the document made at once; the passes grow
// with the work, however it is spread over layers; while it is made, saves
// wait and drawings join it; a document that goes stops it and drops what
// was made; memory that runs out leaves the user's work and the file as
// they were. Everything is checked by state, never by time.

#include "annotations/AnnotationAssembly.h"
#include "annotations/AnnotationSet.h"

#include "AnnotationTestUtils.h"
#include "ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>

using namespace annotationtest;

namespace
{
    // A cell: a small closed outline, labelled or not.
    std::string cell (size_t id, const std::string& label)
    {
        const auto x = std::to_string (10 + id % 100 * 20), y = std::to_string (10 + id / 100 * 20);
        return "<Region Id=\"" + std::to_string (id) + "\" Type=\"0\" Zoom=\"1\" Text=\"" + label
               + "\"><Vertices><Vertex X=\"" + x + "\" Y=\"" + y + "\"/><Vertex X=\"" + x + ".5\" Y=\"" + y
               + "\"/><Vertex X=\"" + x + "\" Y=\"" + y + ".25\"/></Vertices></Region>";
    }

    // One layer of n cells (every 50th followed by another tool's element,
    // the 7th one the viewer cannot show), a second small layer that is
    // selected, elements kept between and around them.
    std::string oneLayerOfCells (size_t n)
    {
        std::string text = "<!-- cells --><Annotations MicronsPerPixel=\"0.5\" Tool=\"x\"><Kept n=\"0\"/>"
                           "<Annotation Id=\"1\" Name=\"cells\" LineColor=\"255\"><Attributes><Attribute Name=\"a\"/>"
                           "</Attributes><Regions Extra=\"1\"><RegionAttributeHeaders/>";
        for (size_t i = 1; i <= n; ++i)
        {
            text += i == 7 ? "<Region Id=\"7\" Type=\"0\"><Vertices/></Region>" : cell (i, i % 2 == 0 ? "cell " + std::to_string (i) : "");
            if (i % 50 == 0)
                text += "<Other n=\"" + std::to_string (i) + "\"/>";
        }
        text += "</Regions><Other/></Annotation><Kept n=\"1\"/>"
                "<Annotation Id=\"9\" Selected=\"1\"><Regions>" + cell (1, "last") + cell (2, "") + "</Regions></Annotation>"
                "</Annotations><?pi after?>";
        return text;
    }

    // n layers of one cell each, as tools that write every object as a
    // layer make them, with another tool's element after every 50th.
    std::string layerEach (size_t n)
    {
        std::string text = "<Annotations MicronsPerPixel=\"0.25\">";
        for (size_t i = 1; i <= n; ++i)
        {
            text += "<Annotation Id=\"" + std::to_string (i) + "\" Name=\"cell " + std::to_string (i) + "\"><Regions>"
                    + cell (1, "cell " + std::to_string (i)) + "</Regions></Annotation>";
            if (i % 50 == 0)
                text += "<Other n=\"" + std::to_string (i) + "\"/>";
        }
        return text + "</Annotations>";
    }

    std::string summary (const AnnotationSet& doc)
    {
        std::string s = doc.getMicronsPerPixelText().toStdString() + " current " + std::to_string (doc.getCurrentLayerId())
                        + " kept " + std::to_string (doc.getKeptElementCount()) + "\n";
        for (const auto& layer : doc.getLayers())
        {
            s += "layer " + std::to_string (layer.getId()) + " " + layer.getName().toStdString() + " "
                 + std::to_string (AnnotationLayer::colourToValue (layer.getColor())) + "\n";
            for (const auto& region : layer.getRegions())
            {
                s += "  " + std::to_string (region->getId()) + " " + region->getText().toStdString() + " "
                     + std::to_string (region->getMicronsPerPixel());
                for (const auto& v : region->getVertices())
                    s += " " + std::to_string (v.x) + "," + std::to_string (v.y);
                s += "\n";
            }
        }
        return s;
    }

    // Makes the document of text in passes of at most `pieces` pieces;
    // how many passes it took.
    size_t makeInPasses (AnnotationSet& doc, const std::string& text, size_t pieces)
    {
        auto read = annotation_reader::readText (text);
        auto made = std::make_unique<AnnotationAssembly> (std::move (read.document), 0.5);
        size_t passes = 1;
        while (! made->makeSome (pieces))
            ++passes;
        doc.takeRead ("/nowhere/slide.xml", std::move (read), std::move (made));
        return passes;
    }
}

// A document made a few pieces at a time is the document made at once, for
// one layer of many regions and for many layers of one region, with kept
// elements between; a layer of many regions is made over many passes, and
// the passes grow with the work.
TEST (AnnotationMaking, ADocumentMadeInPassesIsTheDocumentMadeAtOnce)
{
    ScriptedDialogs dialogs;
    struct Case
    {
        const char* name;
        std::string (*text) (size_t);
        size_t regions;
    };
    const Case cases[] = {
        { "one layer of many regions", oneLayerOfCells, 600 },
        { "a layer for each region", layerEach, 300 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = c.text (c.regions);
        AnnotationSet atOnce;
        atOnce.setMicronsPerPixel (0.5, false);
        ASSERT_TRUE (atOnce.takeRead ("/nowhere/slide.xml", annotation_reader::readText (text)));
        ASSERT_GE (atOnce.getLayers().size(), 2u);
        ASSERT_GT (atOnce.getKeptElementCount(), 5);

        for (const size_t pieces : { size_t { 1 }, size_t { 13 }, size_t { 1000000 } })
        {
            SCOPED_TRACE (pieces);
            AnnotationSet doc;
            const size_t passes = makeInPasses (doc, text, pieces);
            EXPECT_EQ (summary (doc), summary (atOnce));
            EXPECT_EQ (doc.toUtf8(), atOnce.toUtf8());
            if (pieces == 1000000)
                EXPECT_EQ (passes, 1u);
            else
                EXPECT_GE (passes, c.regions / pieces);
        }

        // Twice the regions, twice the passes.
        AnnotationSet small, large;
        const double ratio = double (makeInPasses (large, c.text (2 * c.regions), 13))
                             / double (makeInPasses (small, c.text (c.regions), 13));
        EXPECT_GT (ratio, 1.8);
        EXPECT_LT (ratio, 2.2);
    }
}

namespace
{
    struct Loaded
    {
        int calls = 0;
        bool loaded = false;
    };

    // Lets the message loop run until the document made its first step
    // from what was read; whether it did, still making.
    bool waitForMaking (AnnotationSet& doc, const int& steps)
    {
        for (int i = 0; i < 20000 && steps == 0 && doc.isLoading(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        return steps > 0 && doc.isLoading();
    }
}

// Between the passes that make the document, it is still being read: a save
// is refused and leaves the file alone, and a drawing joins a layer of its
// own that follows the file's once they are made.
TEST (AnnotationMaking, WhileTheDocumentIsMadeSavesWaitAndDrawingsJoinIt)
{
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("making-while");
    const std::string path = dir + "/slide.xml";
    const auto text = oneLayerOfCells (2000);
    testfiles::writeFile (path, text);

    AnnotationSet doc;
    doc.setMostPiecesAPass (20);
    int steps = 0;
    doc.beforeMakingStep = [&] { ++steps; };
    Loaded result;
    doc.startLoading (1000, 1000, path, [&] (bool loaded) {
        ++result.calls;
        result.loaded = loaded;
    });
    ASSERT_TRUE (waitForMaking (doc, steps));
    EXPECT_EQ (result.calls, 0);
    EXPECT_TRUE (doc.getLayers().empty());

    const auto refused = doc.saveToFile (path);
    EXPECT_FALSE (refused.ok);
    EXPECT_NE (refused.reason.indexOf ("still being read"), -1) << refused.reason;
    EXPECT_EQ (readText (path), text);

    auto drawn = qn_ptr<AnnotationPath>::adopt (makeRectangle (100, 100, 140, 130, 0.5));
    doc.addRegionToCurrentLayer (drawn.get());
    ASSERT_EQ (doc.getLayers().size(), 1u);
    EXPECT_TRUE (doc.isLoading());

    ASSERT_TRUE (waitForAnnotations (doc));
    EXPECT_EQ (result.calls, 1);
    EXPECT_TRUE (result.loaded);
    ASSERT_EQ (doc.getLayers().size(), 3u);
    EXPECT_EQ (doc.getLayers()[0].getRegions().size(), 1999u);
    // The drawing's layer follows, took the next free number and stays
    // current.
    EXPECT_EQ (doc.getLayers()[2].getId(), 10);
    EXPECT_EQ (doc.getCurrentLayerId(), 10);
    ASSERT_EQ (doc.getLayers()[2].getRegions().size(), 1u);
    EXPECT_EQ (doc.getLayers()[2].getRegions()[0].get(), drawn.get());

    ASSERT_TRUE (doc.saveToFile (path).ok);
    AnnotationSet again;
    ASSERT_TRUE (again.loadFromFile (1000, 1000, path));
    ASSERT_EQ (again.getLayers().size(), 3u);
    EXPECT_EQ (again.getLayers()[0].getRegions().size(), 1999u);
    EXPECT_EQ (again.getLayers()[2].getRegions().size(), 1u);
}

// A document that goes while it is made stops the making at once: what was
// made goes with it, and no pass runs after.
TEST (AnnotationMaking, ADocumentThatGoesWhileItIsMadeStopsAtOnce)
{
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("making-stop");
    const std::string path = dir + "/slide.xml";
    testfiles::writeFile (path, layerEach (2000));

    auto doc = std::make_unique<AnnotationSet>();
    doc->setMostPiecesAPass (20);
    int steps = 0;
    // The making holds a copy of the step hook, and with it the token: the
    // token's count tells whether what was made is still held.
    auto token = std::make_shared<int> (0);
    doc->beforeMakingStep = [&steps, token] { ++steps; };
    bool calledBack = false;
    doc->startLoading (1000, 1000, path, [&] (bool) { calledBack = true; });
    ASSERT_TRUE (waitForMaking (*doc, steps));
    EXPECT_GT (token.use_count(), 2);

    doc.reset();
    EXPECT_EQ (token.use_count(), 1);
    const int stepsWhenGone = steps;
    for (int i = 0; i < 20; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (steps, stepsWhenGone);
    EXPECT_FALSE (calledBack);
    EXPECT_TRUE (dialogs.shown.empty());
}

// Memory that runs out while the document of a read is made, at once or in
// passes: nothing of the file joins the document, which holds what the user
// made; the user is told the file cannot be read for want of memory; the
// file is kept, and the first save moves it aside unchanged. Another
// document read meanwhile is made whole.
TEST (AnnotationMaking, MemoryRunningOutWhileTheDocumentIsMadeKeepsTheFileAndTheUsersWork)
{
    for (const bool inPasses : { false, true })
    {
        SCOPED_TRACE (inPasses ? "in passes" : "at once");
        ScriptedDialogs dialogs;
        const auto dir = testfiles::makeTempDir ("making-memory");
        const std::string path = dir + "/slide.xml", other = dir + "/other.xml";
        const auto text = oneLayerOfCells (500);
        testfiles::writeFile (path, text);
        testfiles::writeFile (other, layerEach (300));

        AnnotationSet doc, otherDoc;
        int steps = 0;
        doc.beforeMakingStep = [&] {
            if (++steps == 30)
                throw std::bad_alloc();
        };
        auto drawn = qn_ptr<AnnotationPath>::adopt (makeRectangle (100, 100, 140, 130, 0.5));
        Loaded result;
        if (inPasses)
        {
            doc.setMostPiecesAPass (5);
            otherDoc.setMostPiecesAPass (5);
            doc.startLoading (1000, 1000, path, [&] (bool loaded) {
                ++result.calls;
                result.loaded = loaded;
            });
            otherDoc.startLoading (1000, 1000, other, {});
            doc.addRegionToCurrentLayer (drawn.get());
            ASSERT_TRUE (waitForAnnotations (doc));
            ASSERT_TRUE (waitForAnnotations (otherDoc));
            EXPECT_EQ (result.calls, 1);
        }
        else
        {
            doc.addRegionToCurrentLayer (drawn.get());
            result.loaded = doc.loadFromFile (1000, 1000, path);
            ASSERT_TRUE (otherDoc.loadFromFile (1000, 1000, other));
        }
        EXPECT_EQ (steps, 30);
        EXPECT_FALSE (result.loaded);
        EXPECT_EQ (doc.getFileState(), annotation_file::State::unreadable);
        ASSERT_EQ (dialogs.count ("warning"), 1);
        EXPECT_NE (dialogs.shown[0].message.find ("cannot be read: not enough memory"), std::string::npos)
            << dialogs.shown[0].message;
        ASSERT_EQ (doc.getLayers().size(), 1u);
        ASSERT_EQ (doc.getLayers()[0].getRegions().size(), 1u);
        EXPECT_EQ (doc.getLayers()[0].getRegions()[0].get(), drawn.get());
        EXPECT_EQ (otherDoc.getLayers().size(), 300u);

        EXPECT_EQ (readText (path), text);
        ASSERT_TRUE (doc.saveToFile (path).ok);
        EXPECT_EQ (readText (path + ".unreadable-1"), text);
        AnnotationSet saved;
        ASSERT_TRUE (saved.loadFromFile (1000, 1000, path));
        ASSERT_EQ (saved.getLayers().size(), 1u);
        EXPECT_EQ (saved.getLayers()[0].getRegions().size(), 1u);
    }
}
