// Region labels: what one keystroke costs the message thread in a label that
// already holds 10,000 characters (in words, without any space as a pasted
// identifier or a script written without spaces has it, in Cyrillic words
// and in Japanese), against the same keystroke in a short label, measured in
// the same run. A keystroke is the character put in at the caret, the
// label's answer to the changed text and the repaint of its whole box.
//
// Then what the labels the document draws cost a repaint: a 1920 x 1080 view
// showing as many labelled cells as labels are drawn for (400), against the
// same repaint with the labels left out.

#include "annotations/AnnotationPath.h"
#include "annotations/AnnotationSet.h"
#include "annotations/LabelText.h"
#include "app/ViewerHooks.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    struct View : juce::Component, ParamListenerHandler
    {
    };

    double median (std::vector<double> times)
    {
        std::sort (times.begin(), times.end());
        return times[times.size() / 2];
    }

    juce::String repeated (const juce::String& piece, int characters)
    {
        juce::String text;
        while (text.length() < characters)
            text += piece;
        return text.substring (0, characters);
    }

    // The median keystroke, in ms, into a label holding text, the caret in
    // the middle of it.
    double keystroke (const juce::String& text)
    {
        View view;
        view.setBounds (0, 0, 1200, 900);
        const auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, true));
        juce::Path outline;
        outline.addRectangle (100.0f, 100.0f, 200.0f, 150.0f);
        region->measureRegion ({ { 100.0, 100.0 }, { 300.0, 250.0 } }, outline, RegionType_Rectangle, 0.5);
        region->setImageSize (1200, 900);
        region->setLineColor (juce::Colours::green);
        view.addListener (region.get());
        view.addAndMakeVisible (region.get());
        view.notifyZoomChanged (100.0, 100.0);
        region->setText (text);
        region->startLabelEditing();
        auto* editor = region->getLabelEditor();
        editor->setCaretPosition (text.length() / 2);

        std::vector<double> times;
        for (int k = 0; k < 21; ++k)
        {
            const auto start = Clock::now();
            editor->insertTextAtCaret (k % 2 == 0 ? "a" : "b");
            region->textEditorTextChanged (*editor);
            const auto shot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
            times.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
        }
        region->commitLabel();
        view.removeListener (region.get());
        view.removeChildComponent (region.get());
        return median (times);
    }

    // Cells of 40 pixels every 90 at 100 %, labelled "cell N": 20 x 20 of
    // them fill a 1920 x 1080 view as densely as labels are drawn.
    std::string cellFile()
    {
        std::string text = "<Annotations><Annotation Id=\"1\" LineColor=\"16711935\"><Regions>\n";
        int id = 0;
        for (int row = 0; row < 20; ++row)
            for (int column = 0; column < 20; ++column)
            {
                const int x = 10 + 90 * column, y = 10 + 50 * row;
                ++id;
                text += "<Region Id=\"" + std::to_string (id) + "\" Type=\"1\" Zoom=\"1\" Text=\"cell " + std::to_string (id)
                        + "\"><Vertices><Vertex X=\"" + std::to_string (x) + "\" Y=\"" + std::to_string (y)
                        + "\"/><Vertex X=\"" + std::to_string (x + 40) + "\" Y=\"" + std::to_string (y)
                        + "\"/><Vertex X=\"" + std::to_string (x + 40) + "\" Y=\"" + std::to_string (y + 30)
                        + "\"/><Vertex X=\"" + std::to_string (x) + "\" Y=\"" + std::to_string (y + 30)
                        + "\"/></Vertices></Region>\n";
            }
        return text + "</Regions></Annotation></Annotations>\n";
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    installViewerHooks();

    const double shortLabel = keystroke ("cell 12");
    struct Case
    {
        const char* what;
        juce::String text;
    };
    const Case cases[] = {
        { "10,000 characters in words", repeated ("tumour margin ", 10000) },
        { "10,000 characters without a space", repeated ("abcdefghij", 10000) },
        { "10,000 Cyrillic characters in words", repeated (juce::String::fromUTF8 ("опухоль край "), 10000) },
        { "10,000 Cyrillic characters without a space", repeated (juce::String::fromUTF8 ("опухольный"), 10000) },
        { "10,000 Japanese characters", repeated (juce::String::fromUTF8 ("腫瘍の辺縁部"), 10000) },
    };
    std::printf ("keystroke into a label of 7 characters (baseline): %8.3f ms\n", shortLabel);
    for (const auto& c : cases)
    {
        const double t = keystroke (c.text);
        std::printf ("keystroke into a label of %-42s %8.3f ms = %6.1fx the baseline (budget 100 ms)\n", c.what, t,
                     t / shortLabel);
    }

    // The labels the document draws.
    const auto file = juce::File::createTempFile (".xml");
    file.replaceWithText (juce::String (cellFile()));
    AnnotationSet document;
    document.loadFromFile (1920, 1080, file.getFullPathName());
    file.deleteFile();
    View view;
    view.setBounds (0, 0, 1920, 1080);
    document.attachRegions (view, view);
    view.notifyZoomChanged (100.0, 100.0);
    document.setVisibleArea (view.getLocalBounds());
    juce::Image target (juce::Image::ARGB, 1920, 1080, true);
    const auto repaint = [&] (bool labels) {
        std::vector<double> times;
        for (int k = 0; k < 15; ++k)
        {
            const auto start = Clock::now();
            juce::Graphics g (target);
            g.fillAll (juce::Colours::white);
            document.paintRegions (g, view.getLocalBounds());
            if (labels)
                document.paintLabels (g, view.getLocalBounds());
            times.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
        }
        return median (times);
    };
    const double outlines = repaint (false);
    const double withLabels = repaint (true);
    std::printf ("repaint of 400 labelled cells, outlines only (baseline): %8.3f ms\n", outlines);
    std::printf ("the same with their labels drawn (%s):            %8.3f ms = %6.1fx the baseline\n",
                 document.areLabelsShown() ? "shown" : "NOT SHOWN", withLabels, withLabels / outlines);
    document.detachRegions (view, view);
    return 0;
}
