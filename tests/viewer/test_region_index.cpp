// The index of a document's regions, kept up to date a change at a time:
// through any sequence of regions drawn, deleted, reshaped, recoloured and
// selected, layers added and removed, and changes made behind its back, it
// finds in every part of the image exactly what a look at every region
// finds, in document order; and a click, a selection or an edit never makes
// it index every region again, nor does a change in another document.

#include "annotations/AnnotationAssembly.h"
#include "annotations/AnnotationSet.h"
#include "annotations/RegionIndex.h"

#include "AnnotationTestUtils.h"
#include "ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <random>

using namespace annotationtest;

namespace regionindex
{
    qn_ptr<AnnotationPath> box (float x, float y, float w, float h, int32_t type = RegionType_Rectangle)
    {
        auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, true));
        juce::Path outline;
        outline.addRectangle (x, y, w, h);
        region->measureRegion ({ { x, y }, { x + w, y + h } }, outline, type, 0.5);
        region->setSelectedAttribute (false);
        return region;
    }

    // What a look at every region finds: those whose outline bounds meet
    // the area, layer by layer, region by region.
    std::vector<AnnotationPath*> everyRegionMeeting (const std::vector<AnnotationLayer>& layers, juce::Rectangle<float> area)
    {
        std::vector<AnnotationPath*> found;
        for (const auto& layer : layers)
            for (const auto& region : layer.getRegions())
                if (RegionGrid::meet (region->getOutlineBounds(), area))
                    found.push_back (region.get());
        return found;
    }

    std::vector<AnnotationPath*> every (const std::vector<AnnotationLayer>& layers, bool (*which) (const AnnotationPath&))
    {
        std::vector<AnnotationPath*> found;
        for (const auto& layer : layers)
            for (const auto& region : layer.getRegions())
                if (which (*region))
                    found.push_back (region.get());
        return found;
    }
}

using namespace regionindex;

TEST (RegionIndex, FindsWhatALookAtEveryRegionFindsThroughEveryKindOfChange)
{
    std::mt19937 random (5);
    std::uniform_real_distribution<float> place (-200.0f, 20200.0f), size (0.0f, 300.0f);
    const auto anyBox = [&] { return box (place (random), place (random), size (random), size (random)); };

    std::vector<AnnotationLayer> layers (3);
    for (auto& layer : layers)
        for (int i = 0; i < 400; ++i)
            layer.appendRegion (anyBox().get());
    // A slide-wide outline, kept apart from the grid's cells.
    layers[1].appendRegion (box (0.0f, 0.0f, 20000.0f, 20000.0f).get());

    RegionIndex index;
    EXPECT_TRUE (index.sync (layers, 20000, 20000));
    int rebuilds = 0;

    const auto check = [&] (const char* what) {
        rebuilds += index.sync (layers, 20000, 20000) ? 1 : 0;
        std::vector<AnnotationPath*> found;
        for (int q = 0; q < 30; ++q)
        {
            const float side = std::uniform_real_distribution<float> (0.0f, 6000.0f) (random);
            const juce::Rectangle<float> area (place (random), place (random), side, side);
            index.query (area, found);
            const auto expected = everyRegionMeeting (layers, area);
            ASSERT_EQ (found, expected) << what << " in " << area.toString();
            // The labelled ones among them, through the labels' own grid.
            std::vector<AnnotationPath*> labelled;
            for (auto* region : expected)
                if (region->hasLabel() && region->hasText() && ! region->isOutlineEmpty())
                    labelled.push_back (region);
            index.queryLabelled (area, found);
            ASSERT_EQ (found, labelled) << what << " in " << area.toString();
            ASSERT_EQ (index.countLabelledUpTo (area, 100000), labelled.size()) << what;
        }
        EXPECT_EQ (index.selectedRegions(), every (layers, [] (const AnnotationPath& r) { return r.isSelected(); })) << what;
        EXPECT_EQ (index.rulers(), every (layers, [] (const AnnotationPath& r) { return r.getType() == RegionType_Ruler; }))
            << what;
        EXPECT_EQ (index.labelled(), every (layers, [] (const AnnotationPath& r) {
                       return r.hasLabel() && r.hasText() && ! r.isOutlineEmpty();
                   }))
            << what;
        size_t count = 0;
        for (const auto& layer : layers)
            count += layer.getRegions().size();
        EXPECT_EQ (index.size(), count) << what;
    };
    check ("as built");

    // The document's own changes, told as it makes them: none indexes
    // anew, and the labelled regions are made again only when one of them
    // (or a label) changed.
    for (int round = 0; round < 80; ++round)
    {
        auto& layer = layers[size_t (random() % layers.size())];
        const auto labelStamp = index.getLabelStamp();
        bool labelsKept = false;
        switch (random() % 7)
        {
            case 0:
            {
                auto region = anyBox();
                layer.appendRegion (region.get());
                index.regionAppended (layer, *region);
                break;
            }
            case 1:
                if (! layer.getRegions().empty())
                {
                    const auto region = layer.getRegions()[random() % layer.getRegions().size()];
                    layer.removeRegion (region->getRuntimeId());
                    index.regionRemoved (layer, *region);
                }
                break;
            case 2:
                if (! layer.getRegions().empty())
                {
                    // Reshaped: the region tells the index itself.
                    auto& region = layer.getRegions()[random() % layer.getRegions().size()];
                    juce::Path outline;
                    const float x = place (random), y = place (random);
                    outline.addEllipse (x, y, 40.0f, 30.0f);
                    region->measureRegion ({ { x, y }, { x + 40.0, y + 30.0 } }, outline,
                                           random() % 2 == 0 ? RegionType_Ellipse : RegionType_Ruler, 0.5);
                }
                break;
            case 3:
                if (! layer.getRegions().empty())
                {
                    auto& region = layer.getRegions()[random() % layer.getRegions().size()];
                    labelsKept = ! region->hasText();
                    region->setSelectedAttribute (random() % 2 == 0);
                }
                break;
            case 6:
                if (! layer.getRegions().empty())
                {
                    // A label typed or cleared: the region tells the index.
                    auto& region = layer.getRegions()[random() % layer.getRegions().size()];
                    region->setText (region->hasText() ? juce::String() : juce::String ("cell ") + juce::String (round));
                }
                break;
            case 4:
            {
                AnnotationLayer added;
                for (int i = 0; i < 5; ++i)
                    added.appendRegion (anyBox().get());
                layers.push_back (std::move (added));
                index.layerAppended (layers.back());
                break;
            }
            case 5:
                if (layers.size() > 1)
                {
                    const auto at = layers.begin() + std::ptrdiff_t (random() % layers.size());
                    index.layerRemoving (*at);
                    layers.erase (at);
                }
                break;
        }
        check ("a change the document told");
        if (labelsKept)
            EXPECT_EQ (index.getLabelStamp(), labelStamp) << "an unlabelled region selected";
    }
    EXPECT_EQ (rebuilds, 0);

    // Regions appended to the last layer, and layers appended, without a
    // word (a file's layers taken a slice at a time): still no pass over
    // everything.
    for (int i = 0; i < 20; ++i)
        layers.back().appendRegion (anyBox().get());
    check ("regions appended without a word");
    layers.emplace_back();
    layers.back().appendRegion (anyBox().get());
    check ("a layer appended without a word");
    EXPECT_EQ (rebuilds, 0);

    // Anything else behind its back is found and indexed anew: a region
    // removed from a layer before the last, layers swapped, a region that
    // went.
    layers.front().removeRegion (layers.front().getRegions().front()->getRuntimeId());
    check ("a region removed without a word");
    std::swap (layers.front(), layers.back());
    check ("layers reordered");
    layers.back() = AnnotationLayer();
    check ("a layer emptied");
    EXPECT_EQ (rebuilds, 3);
}

TEST (RegionIndex, ClicksSelectionsAndEditsIndexNothingAnewNorDoesAnotherDocument)
{
    ScriptedDialogs dialogs;
    dialogs.answers = { UserDialogs::Answer::yes };
    FakeView view, otherView;
    view.setBounds (0, 0, 800, 600);
    otherView.setBounds (0, 0, 800, 600);
    AnnotationSet doc, other;
    doc.setImageSize (8000, 6000);
    other.setImageSize (8000, 6000);
    std::vector<qn_ptr<AnnotationPath>> regions;
    for (int i = 0; i < 2000; ++i)
    {
        regions.push_back (box (float (i % 50) * 150.0f + 20.0f, float (i / 50) * 140.0f + 20.0f, 100.0f, 100.0f));
        doc.addRegionToCurrentLayer (regions.back().get());
    }
    auto theirs = box (100.0f, 100.0f, 50.0f, 50.0f);
    other.addRegionToCurrentLayer (theirs.get());
    doc.attachRegions (view, view);
    other.attachRegions (otherView, otherView);
    view.notifyZoomChanged (10.0, 10.0);
    otherView.notifyZoomChanged (10.0, 10.0);
    ASSERT_TRUE (waitForRegions (doc, view.getLocalBounds()));
    ASSERT_TRUE (waitForRegions (other, otherView.getLocalBounds()));
    const auto rebuiltBefore = doc.getRegionIndexRebuilds();

    // A click selects a region (at 10 %, region 7's left edge is at x 107);
    // one beside every region selects nothing new.
    doc.selectRegionAt ({ 107, 6 });
    const auto selected = [&] { return every (doc.getLayers(), [] (const AnnotationPath& r) { return r.isSelected(); }); };
    ASSERT_EQ (selected(), std::vector<AnnotationPath*> { regions[7].get() });
    EXPECT_EQ (regions[7]->getParentComponent(), &view);
    doc.selectRegionAt ({ 799, 599 });
    EXPECT_EQ (selected(), std::vector<AnnotationPath*> { regions[7].get() });

    // Reshaped, relabelled, deleted, drawn anew.
    juce::Path outline;
    outline.addRectangle (30.0f, 30.0f, 60.0f, 60.0f);
    regions[7]->measureRegion ({ { 30.0, 30.0 }, { 90.0, 90.0 } }, outline, RegionType_Rectangle, 0.5);
    regions[7]->setText ("mitosis");
    doc.commitSelectedLabels();
    EXPECT_TRUE (doc.deleteSelectedRegion());
    EXPECT_EQ (selected(), std::vector<AnnotationPath*> { regions[8].get() });
    auto drawn = box (10.0f, 10.0f, 20.0f, 20.0f);
    doc.addRegionToCurrentLayer (drawn.get());
    EXPECT_EQ (selected(), std::vector<AnnotationPath*> { drawn.get() });
    EXPECT_TRUE (doc.removeRegion (regions[100].get()));

    // Changes in another document are its own.
    const auto staleBefore = [&] {
        int stale = 0;
        for (const auto& tile : doc.getOverlay().getTiles())
            stale += tile.fresh ? 0 : 1;
        return stale;
    };
    ASSERT_TRUE (waitForRegions (doc, view.getLocalBounds()));
    juce::Path moved;
    moved.addRectangle (300.0f, 300.0f, 50.0f, 50.0f);
    theirs->measureRegion ({ { 300.0, 300.0 }, { 350.0, 350.0 } }, moved, RegionType_Rectangle, 0.5);
    other.setModified();
    EXPECT_TRUE (doc.regionsComplete (view.getLocalBounds()));
    EXPECT_EQ (staleBefore(), 0);

    EXPECT_EQ (doc.getRegionIndexRebuilds(), rebuiltBefore);
    doc.detachRegions (view, view);
    other.detachRegions (otherView, otherView);
}

// A file's document made a slice at a time is indexed as it is made, a
// slice at a time, and the document that takes it takes the index over:
// nothing indexes every region at once, and the regions are found (in
// document order, the layer drawn meanwhile after the file's), selected
// and labelled as if they had been indexed there.
TEST (RegionIndex, ADocumentMadeASliceAtATimeIsIndexedAsItIsMade)
{
    ScriptedDialogs dialogs;
    // Layers of 3 labelled cells 100 pixels apart, in rows of 20 cells.
    std::string text = "<Annotations MicronsPerPixel=\"0.5\">";
    for (int layer = 0; layer < 40; ++layer)
    {
        text += "<Annotation Id=\"" + std::to_string (layer + 1) + "\"><Regions>";
        for (int i = 0; i < 3; ++i)
        {
            const int n = layer * 3 + i;
            const auto x = std::to_string (100 * (n % 20) + 10), y = std::to_string (100 * (n / 20) + 10);
            const auto x2 = std::to_string (100 * (n % 20) + 60), y2 = std::to_string (100 * (n / 20) + 60);
            text += "<Region Id=\"" + std::to_string (i + 1) + "\" Type=\"1\" Zoom=\"1\" Text=\"cell " + std::to_string (n)
                    + "\"><Vertices><Vertex X=\"" + x + "\" Y=\"" + y + "\"/><Vertex X=\"" + x2 + "\" Y=\"" + y
                    + "\"/><Vertex X=\"" + x2 + "\" Y=\"" + y2 + "\"/><Vertex X=\"" + x + "\" Y=\"" + y2
                    + "\"/></Vertices></Region>";
        }
        text += "</Regions></Annotation>";
    }
    text += "</Annotations>";

    auto read = annotation_reader::readText (text);
    ASSERT_EQ (read.state, annotation_file::State::readable);
    ASSERT_EQ (read.document.regionCount, 120u);
    auto made = std::make_unique<AnnotationAssembly> (std::move (read.document), 0.5);
    made->indexFor (2000, 1000);
    size_t passes = 0;
    for (bool complete = false; ! complete; ++passes)
    {
        complete = made->makeSome (7);
        size_t regions = 0;
        for (const auto& layer : made->getLayers())
            regions += layer.getRegions().size();
        ASSERT_EQ (made->getIndex()->size(), regions) << "after pass " << passes;
        // The first look, at a document without regions, is the only one
        // that indexed everything.
        ASSERT_EQ (made->getIndex()->getRebuilds(), 1u);
    }
    EXPECT_GT (passes, 10u);
    // What was read of the layers went as they were made.
    EXPECT_TRUE (made->getRead().layers.empty());

    // The document: a view, and a box drawn over a corner of cell 0 while
    // the file was being read.
    FakeView view;
    view.setBounds (0, 0, 2000, 1000);
    AnnotationSet doc;
    doc.setImageSize (2000, 1000);
    doc.attachRegions (view, view);
    view.notifyZoomChanged (100.0, 100.0);
    auto drawn = box (30.0f, 30.0f, 60.0f, 60.0f);
    doc.addRegionToCurrentLayer (drawn.get());
    doc.selectRegionAt ({ 1900, 900 });
    ASSERT_TRUE (waitForRegions (doc, view.getLocalBounds()));
    const auto rebuiltBefore = doc.getRegionIndexRebuilds();

    ASSERT_TRUE (doc.takeRead ("/nowhere/slide.xml", std::move (read), std::move (made)));
    ASSERT_EQ (doc.getLayers().size(), 41u);
    ASSERT_TRUE (waitForRegions (doc, view.getLocalBounds()));
    EXPECT_EQ (doc.getRegionIndexRebuilds(), rebuiltBefore);

    // A click where cell 0's outline crosses the box's finds the file's
    // region first (document order); one on cell 45 finds that cell, in its
    // own layer.
    const auto selected = [&] { return every (doc.getLayers(), [] (const AnnotationPath& r) { return r.isSelected(); }); };
    doc.selectRegionAt ({ 60, 30 });
    ASSERT_EQ (selected().size(), 1u);
    EXPECT_EQ (selected()[0], doc.getLayers()[0].getRegions()[0].get());
    doc.selectRegionAt ({ 510, 230 });
    ASSERT_EQ (selected().size(), 1u);
    EXPECT_EQ (selected()[0], doc.getLayers()[15].getRegions()[0].get());
    // The drawn box, the last in document order, is found where only it lies.
    doc.selectRegionAt ({ 90, 60 });
    ASSERT_EQ (selected().size(), 1u);
    EXPECT_EQ (selected()[0], drawn.get());

    // The labels of the file's cells are found where they are drawn.
    ASSERT_TRUE (doc.areLabelsShown());
    const auto* cell77 = doc.getLayers()[25].getRegions()[2].get();
    ASSERT_EQ (cell77->getText(), juce::String ("cell 77"));
    bool labelFound = false;
    for (int x = 1760; x < 1900 && ! labelFound; x += 2)
        for (int y = 300; y < 400 && ! labelFound; y += 2)
            labelFound = doc.labelAt ({ x, y });
    EXPECT_TRUE (labelFound);
    doc.detachRegions (view, view);
}
