#pragma once
// The picture of a filmstrip row and of a document's overview: an image view
// on a thumbnail chain's scale layer, whose single tile is the whole image
// reduced to the picture's size. It files no requests of its own (the scale
// layer's preview worker reads the level); its polls take the preview once
// it is made. A placeholder cut from the file's thumbnail shows meanwhile and
// gives way to the preview at the first poll that finds it. The parts of the
// level that could not be read are drawn over the preview as the main view
// draws an unreadable tile.

#include "views/ImageViewBase.h"

class PreviewView : public ImageViewBase
{
public:
    PreviewView() = default;

    bool pollTiles() override;

    // The preview's unreadable parts in the view's orientation, relative to
    // the painted picture's corner; empty while no preview is shown.
    std::vector<juce::Rectangle<int>> getUnreadableParts();

protected:
    void paintOverEntry (juce::Graphics& g, const ViewTile& entry, juce::Rectangle<int> bounds) override;
};
