#include "views/PreviewView.h"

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
