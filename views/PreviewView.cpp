#include "views/PreviewView.h"

#include "tiles/qn_tile_scalelayer.h"
#include "views/UnreadableTile.h"

bool PreviewView::pollTiles()
{
    bool any = ImageViewBase::pollTiles();
    if (displayedLayer == nullptr)
        return any;

    // Entries that show a placeholder have a picture, which the base's poll
    // leaves alone: the preview replaces it here.
    const ViewGeometry geometry = currentGeometry();
    for (auto& [key, entry] : tileMap)
    {
        if (! entry.placeholder)
            continue;
        qn_ptr<qn_zoom_tile_base> tile;
        displayedLayer->getTile (layerKeyOf (geometry, entry), &tile, false);
        if (tile == nullptr)
            continue;
        takeArrivedTile (entry, tile.get());
        repaint();
        any = true;
    }
    return any;
}

std::vector<juce::Rectangle<int>> PreviewView::getUnreadableParts()
{
    std::vector<juce::Rectangle<int>> parts;
    auto* scale = dynamic_cast<qn_tile_scalelayer*> (displayedLayer.get());
    if (scale == nullptr || ! scale->isComplete())
        return parts;

    // The preview is turned as the view turns its tile (the layer's corner
    // (0, 0) goes to the top right for a quarter turn clockwise).
    int w = 0, h = 0;
    scale->getSize (w, h);
    for (const auto& area : scale->getGivenUpAreas())
    {
        const int x0 = area.x, y0 = area.y, x1 = area.x + area.width, y1 = area.y + area.height;
        switch (rotation & 3)
        {
            case 1:  parts.push_back ({ h - y1, x0, y1 - y0, x1 - x0 }); break;
            case 2:  parts.push_back ({ w - x1, h - y1, x1 - x0, y1 - y0 }); break;
            case 3:  parts.push_back ({ y0, w - x1, y1 - y0, x1 - x0 }); break;
            default: parts.push_back ({ x0, y0, x1 - x0, y1 - y0 }); break;
        }
    }
    return parts;
}

void PreviewView::paintOverEntry (juce::Graphics& g, const ViewTile& entry, juce::Rectangle<int> bounds)
{
    if (entry.placeholder)
        return;
    for (const auto& part : getUnreadableParts())
        UnreadableTile::paint (g, part.translated (bounds.getX(), bounds.getY()).getIntersection (bounds));
}
