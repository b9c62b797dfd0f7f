#pragma once
// The sampling thread of one intensity-profile panel: the sampler of
// GraphSampler.h over the view's chain, with the view's tile-map records as
// holders, posting "GraphDataReady" (12609) with the pass's generation to
// the panel on the message thread.

#include "graph/GraphSampler.h"
#include "views/ViewTile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "views/ImageView.h"

// The command message a completed pass sends to its panel.
constexpr int graphDataReadyCommand = 12609;

// Who takes a completed pass's samples, on the message thread.
class GraphDataReceiver
{
public:
    virtual void graphDataReady (int generation) = 0;

protected:
    ~GraphDataReceiver() = default;
};

class GraphThread
{
public:
    // Without a view (or a view without a chain) nothing is ever sampled.
    GraphThread (ImageView* view, GraphDataReceiver* panel);
    // Cancels and waits for the running pass (at most the stop wait), then
    // lets it go; a pass still blocked then ends by itself and tells nobody.
    ~GraphThread();

    GraphThread (const GraphThread&) = delete;
    GraphThread& operator= (const GraphThread&) = delete;

    // Stops the running pass and samples row (clamped into the image).
    void setRow (int32_t row);
    // Sets cancel and waits; false when the pass had to be abandoned.
    bool stop() { return sampler.stop(); }

    // The samples of a completed pass of the current generation, moved out.
    bool takeSamples (int generation, GraphSamples& out, int32_t& outRow) { return sampler.takeSamples (generation, out, outRow); }

    int32_t getRow() const { return sampler.getRow(); }
    int32_t getLastRow() const { return sampler.getLastRow(); }
    bool canMoveDown() const { return sampler.canMoveDown(); }
    int getGeneration() const { return sampler.getGeneration(); }
    bool isRunning() const { return sampler.isRunning(); }

    GraphSampler<ViewTile>& getSampler() { return sampler; }

private:
    // The panel as the workers' messages find it: cleared on the message
    // thread before the panel goes, so a message arriving later is dropped.
    struct Mailbox
    {
        GraphDataReceiver* receiver = nullptr;
    };

    static GraphSampler<ViewTile>::Post makePost (std::shared_ptr<Mailbox> mailbox);

    // The view may go before the panel (its chain stays held by the passes).
    juce::Component::SafePointer<ImageView> view;
    std::shared_ptr<Mailbox> mailbox;
    GraphSampler<ViewTile> sampler;
};
