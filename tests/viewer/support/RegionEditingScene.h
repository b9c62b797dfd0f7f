#pragma once
// A view with annotation regions on it, as the annotation editing tests
// need it: a component standing for the image view (listener registry,
// its own document) inside a holder that stands for the viewport's content
// area, a command sink that records what regions send, a listener that
// records crop bounds, and synthetic mouse events.

#include "annotations/AnnotationCommands.h"
#include "annotations/AnnotationSet.h"
#include "views/AnnotationHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

namespace editingtest
{
    // The image view as the regions see it.
    struct HostView : juce::Component, ParamListenerHandler, AnnotationHost
    {
        AnnotationSet document;
        int repaints = 0;

        AnnotationSet* getAnnotationSet() override { return &document; }
        // As the image view does: a region relabelled or removed may come
        // onto the view or leave it.
        void repaintAnnotations() override
        {
            ++repaints;
            document.attachRegions (*this, *this);
        }
    };

    // Records the commands regions send; installed for its lifetime.
    struct RecordingSink : AnnotationCommandSink
    {
        RecordingSink() { setAnnotationCommandSink (this); }
        ~RecordingSink() override { setAnnotationCommandSink (nullptr); }

        void invokeCommand (int commandId) override
        {
            commands.push_back (commandId);
            if (onCommand)
                onCommand (commandId);
        }

        int count (int commandId) const
        {
            int n = 0;
            for (int c : commands)
                n += c == commandId ? 1 : 0;
            return n;
        }

        std::vector<int> commands;
        std::function<void (int)> onCommand;
    };

    struct RecordingListener : AnnotationPathListener
    {
        void pathBoundsChanged (const juce::Rectangle<int>& bounds) override { received.push_back (bounds); }
        std::vector<juce::Rectangle<int>> received;
    };

    // An image of 800 x 600 shown at zoom 50 with margins (100, 80): the
    // view is 600 x 460 and sits scrolled by (50, 30) in its holder.
    struct Scene
    {
        static constexpr int imageWidth = 800, imageHeight = 600, marginX = 100, marginY = 80;

        explicit Scene (int rotation = 0) : rotation (rotation)
        {
            holder.setBounds (0, 0, 700, 500);
            holder.setVisible (true);
            holder.addAndMakeVisible (view);
            const bool turned = rotation % 2 != 0;
            view.setBounds (-50, -30, (turned ? 300 : 400) + 2 * marginX, (turned ? 400 : 300) + 2 * marginY);
            view.document.loadFromFile (imageWidth, imageHeight, "/nonexistent-folder/slide.xml");
        }

        // Reads a document from text, as opening the slide does (it starts
        // unmodified), and puts its regions on the view.
        bool load (const std::string& xml)
        {
            const auto file = juce::File::createTempFile (".xml");
            file.replaceWithText (juce::String (xml));
            const bool read = view.document.loadFromFile (imageWidth, imageHeight, file.getFullPathName());
            file.deleteFile();
            view.document.attachRegions (view, view);
            view.document.setViewOffset (marginX, marginY);
            announce();
            return read;
        }

        AnnotationPath* region (size_t layer, size_t index)
        {
            return view.document.getLayers()[layer].getRegions()[index].get();
        }

        // A region of the document: added to its current layer and laid out.
        AnnotationPath* addToDocument (AnnotationPath* region)
        {
            view.document.addRegionToCurrentLayer (region);
            view.document.attachRegions (view, view);
            view.document.setViewOffset (marginX, marginY);
            announce();
            return region;
        }

        // A crop area or profile line: the view's own child.
        AnnotationPath* addToView (AnnotationPath* region)
        {
            region->setImageSize (imageWidth, imageHeight);
            region->setViewOffset (marginX, marginY);
            view.addListener (region);
            view.addAndMakeVisible (region);
            announce();
            return region;
        }

        void announce()
        {
            view.notifyZoomChanged (50.0, 50.0);
            view.notifyRotationChanged (rotation);
        }

        // An image point where the view shows it.
        juce::Point<float> viewPoint (double x, double y) const
        {
            const float s = 0.5f, w = imageWidth * s, h = imageHeight * s;
            const float sx = static_cast<float> (x) * s, sy = static_cast<float> (y) * s;
            juce::Point<float> p;
            switch (rotation)
            {
                case 1: p = { h - sy, sx }; break;
                case 2: p = { w - sx, h - sy }; break;
                case 3: p = { sy, w - sx }; break;
                default: p = { sx, sy }; break;
            }
            return p + juce::Point<float> (marginX, marginY);
        }

        int rotation;
        juce::Component holder;
        HostView view;
    };

    inline juce::Point<float> toRegion (const juce::Component& region, juce::Point<float> viewPoint)
    {
        return viewPoint - region.getPosition().toFloat();
    }

    // The press, drags and release of one handle, as the toolkit hands them
    // to the region: positions relative to the region at the time of each
    // event (its bounds change at the press).
    inline void dragHandle (AnnotationPath& region, juce::Point<float> from, juce::Point<float> by, int steps = 4)
    {
        region.pressHandle (toRegion (region, from).roundToInt());
        for (int k = 1; k <= steps; ++k)
        {
            const auto d = by * (static_cast<float> (k) / static_cast<float> (steps));
            region.dragHandle (toRegion (region, from + d), { juce::roundToInt (d.x), juce::roundToInt (d.y) });
        }
        region.releaseHandle ({ juce::roundToInt (by.x), juce::roundToInt (by.y) });
    }

    inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> position, juce::Point<float> down,
                                        bool dragged)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &c, &c, now, down, now, 1, dragged);
    }
}
