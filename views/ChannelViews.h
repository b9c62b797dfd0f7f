#pragma once
// Channel views: an RGB view split into three viewports of its own, one per
// colour channel, each showing a clone of the source view restricted to
// that channel, in the channel's colour or in grey. The source viewport
// keeps them in its channel-view map; the document panel shows them as
// documents and closes them. Clones share the source's chain and only let
// go of it. Message thread only.

#include "views/UserSettingsValues.h"

#include <juce_core/juce_core.h>

#include <cstdint>

class MyViewport;
class qn_tile_layer;

namespace ChannelViews
{
    // The channels a source showing DisplayChannel `shown` splits into, red
    // first; false for anything but 8-bit and 16-bit RGB.
    bool channelsFor (int32_t shown, int32_t (&channels)[3]);

    // ":Red", ":Green" or ":Blue" for a channel view's DisplayChannel, else "".
    const char* nameSuffix (int32_t channel);

    // What closing the channel views needs of the document panel.
    class Documents
    {
    public:
        // Whether the viewport is shown as a document.
        virtual bool isDocument (MyViewport& viewport) = 0;
        // Detaches its view (settings written) and closes its document
        // without asking; the document deletes the viewport.
        virtual void closeWithoutAsking (MyViewport& viewport) = 0;

    protected:
        ~Documents() = default;
    };

    // Splits the source into its three channel views, coloured or grey.
    // Existing channel views only change their grey flag; nothing new is made
    // for a view that is not 8- or 16-bit RGB. True when all three exist
    // afterwards. overviewLayer (may be null) is what the source's overview
    // shows; the new viewports' overviews show it too. The new viewports are
    // entered in the source's map and belong to it until they become
    // documents.
    bool splitIntoChannelViews (MyViewport& source, bool greyscale, Documents& documents,
                                qn_tile_layer* overviewLayer = nullptr, MagnifierPreferences preferences = {});

    // Closes every channel view of the source that is a document and deletes
    // those that are not; the map ends empty. Works over a copy of the map: a
    // channel document's close takes its own entry out of it.
    void closeChannelViews (MyViewport& source, Documents& documents);

    // From the viewport down its first channel view while it has some: the
    // view reached is a channel view shown in colour (coloured) or grey (grey).
    bool coloured (MyViewport& viewport);
    bool grey (MyViewport& viewport);

    // The viewport has a view of 8- or 16-bit RGB and fewer than three channel views.
    bool canSplit (MyViewport& viewport);

    // The viewport leads a split or shows a channel view.
    bool inChannelGroup (MyViewport& viewport);

    // Channel viewports alive in the process (tests).
    int liveChannelViewports();
}
