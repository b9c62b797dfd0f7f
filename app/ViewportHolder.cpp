/*
 * Owns one document's viewport and an optional docked graph panel, and stacks the viewport above
 * the panel. It also posts the document's opening and closing as test events. setViewport and
 * setGraphPanel swap these children. The destructor undocks the panel first, so its settings are
 * written while the viewport still exists. It then deletes the viewport and posts the closing.
 */
#include "app/ViewportHolder.h"

#include "views/ImageView.h"
#include "views/MyViewport.h"
#include "platform/qn_test_events.h"

ViewportHolder::ViewportHolder() = default;

ViewportHolder::~ViewportHolder()
{
    setGraphPanel (nullptr);
    // The viewport goes first: its view's regions and its settings file
    // still reach the holder's children while they close.
    viewport = nullptr;
    // toldAs is empty unless tellOpened posted an opening, so a closing is posted only after an
    // opening.
    if (! toldAs.empty())
        qn_test_events::post ("document-closed", toldAs);
}

void ViewportHolder::tellOpened()
{
    // When test events are off, toldAs stays empty, so nothing is posted now or when the holder is
    // destroyed.
    if (! qn_test_events::enabled() || viewport == nullptr)
        return;
    toldAs = viewport->getImagePath() + " name=" + getName().toStdString();
    qn_test_events::post ("document-opened", toldAs);
}

void ViewportHolder::setViewport (MyViewport* newViewport)
{
    // This early return is needed. Without it, the old-viewport branch would delete the very
    // viewport being set, and reset would then take a deleted pointer.
    if (newViewport == viewport.get())
        return;

    if (viewport != nullptr)
    {
        // The panel is undocked before the old viewport goes, so its keys are written to that
        // viewport's settings file.
        setGraphPanel (nullptr);
        removeChildComponent (viewport.get());
        viewport = nullptr;
    }
    if (newViewport == nullptr)
        return;

    viewport.reset (newViewport);
    // A panel can still be present here only if it was docked while no viewport was held.
    setSize (viewport->getWidth(), viewport->getHeight() + (graphPanel != nullptr ? graphPanel->getHeight() : 0));
    addAndMakeVisible (viewport.get());
    setName (viewport->getName());
}

MyViewport* ViewportHolder::viewportOf (juce::Component* document)
{
    auto* holder = dynamic_cast<ViewportHolder*> (document);
    return holder != nullptr ? holder->getViewport() : nullptr;
}

void ViewportHolder::setGraphPanel (AdvancedGraphDlg* panel)
{
    if (panel == graphPanel.get())
        return;

    if (graphPanel != nullptr)
    {
        // The panel is gone from the viewport before it is deleted, so that
        // closing the document later writes no keys for it.
        auto old = std::move (graphPanel);
        old->saveLineColor (userSettings);
        if (viewport != nullptr)
        {
            if (auto* file = viewport->getSettingsFile())
                old->saveSettings (*file);
            viewport->setDockedGraph (nullptr);
        }
        if (auto* view = old->getView())
            view->removeProfileLine();
        removeChildComponent (old.get());
    }

    if (panel != nullptr)
    {
        graphPanel.reset (panel);
        addAndMakeVisible (*graphPanel);
        if (viewport != nullptr)
            viewport->setDockedGraph (graphPanel.get());
    }
    // The layout is redone after every change, including an undock, so the viewport grows back
    // into the panel's space.
    resized();
}

void ViewportHolder::resized()
{
    int viewportHeight = getHeight();
    if (graphPanel != nullptr)
    {
        // The panel places itself at the bottom.
        graphPanel->layoutIn (getWidth(), getHeight());
        // The height is clamped at 0, so a panel taller than the holder leaves the viewport zero
        // high rather than negative.
        viewportHeight = juce::jmax (0, getHeight() - graphPanel->getHeight());
    }
    if (viewport != nullptr)
        viewport->setBounds (0, 0, getWidth(), viewportHeight);
}
