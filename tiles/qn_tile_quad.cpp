/*
 * Holds one 2 x 2 group of tiles of a level and merges it into the tile one level coarser. addTile
 * fills the group one quadrant at a time: the first tile fixes the group's columns and rows, and
 * later tiles must fall inside them. getChild and getTileFromQuad read the group back.
 * createResultTile lays the present children side by side through generateMergedOutput in a buffer
 * twice the tile size, halves it into the parent tile and crops that to the area the children
 * cover.
 */
#include "tiles/qn_tile_quad.h"

#include "core/qn_report.h"

#include <algorithm>

namespace
{
    // Each quadrant code is a bit in present and expected, so a combined code fails here and is
    // refused by addTile and accepts.
    bool isSingleQuadrant (int code)
    {
        return code == QuadrantCode_TopLeft || code == QuadrantCode_TopRight
            || code == QuadrantCode_BottomRight || code == QuadrantCode_BottomLeft;
    }

    // The parent of a quad sits at half the top-left's column and row, one
    // level coarser (level 0 being the coarsest, it stays 0 there).
    TileKey parentKey (const qn_zoom_tile_base& topLeft)
    {
        // For example, a top-left tile at column 6, row 4 of level 3 gives the parent key (3, 2)
        // at level 2.
        const int level = topLeft.getLevel();
        return { topLeft.getX() / 2, topLeft.getY() / 2, level > 0 ? level - 1 : 0 };
    }

    int pixelBytes (int type) { return imageContainer::bytesPerPixel (type, 0); }
}

qn_tileQuadBase qn_tileQuadBase::searchKey (int x, int y)
{
    // Only the first column and row are set, rounded down to even, so (5, 2) and (4, 3) both give
    // xFirst 4 and yFirst 2.
    qn_tileQuadBase key;
    key.xFirst = x & ~1;
    key.yFirst = y & ~1;
    return key;
}

qn_zoom_tile_base* qn_tileQuadBase::getChild (int quadrantCode) const
{
    // Any code other than the four single quadrants yields null, as does an empty slot.
    switch (quadrantCode)
    {
        case QuadrantCode_TopLeft:     return topLeft.get();
        case QuadrantCode_TopRight:    return topRight.get();
        case QuadrantCode_BottomRight: return bottomRight.get();
        case QuadrantCode_BottomLeft:  return bottomLeft.get();
        default:                       return nullptr;
    }
}

bool qn_tileQuadBase::addTile (qn_zoom_tile_base* tile)
{
    if (tile == nullptr)
    {
        qn_report ("Empty tile\n");
        return false;
    }

    // The duplicate check comes first, so refilling a quadrant is reported as an overwrite rather
    // than as a bad location.
    const int q = tile->getQuadrant();
    if (isSingleQuadrant (q) && (present & q) != 0)
    {
        qn_report ("addTile will overwrite\n");
        return false;
    }

    // A tile the layer does not expect here (a quadrant the level lacks) or
    // one from another group would be merged into the wrong parent.
    if (! isSingleQuadrant (q) || (expected & q) == 0)
    {
        qn_report ("Bad tile location\n");
        return false;
    }

    const int tx = tile->getX();
    const int ty = tile->getY();
    // An xFirst of -1 marks a group with no tiles yet; its bounds come from the tile's quadrant
    // code, not from the parity of its column and row.
    if (xFirst == -1)
    {
        const bool right = q == QuadrantCode_TopRight || q == QuadrantCode_BottomRight;
        const bool bottom = q == QuadrantCode_BottomRight || q == QuadrantCode_BottomLeft;
        // For example, a first tile in the top-right quadrant at (7, 4) gives columns 6 to 7 and
        // rows 4 to 5.
        xFirst = right ? tx - 1 : tx;
        xLast = xFirst + 1;
        yFirst = bottom ? ty - 1 : ty;
        yLast = yFirst + 1;
    }
    else if (tx < xFirst || tx > xLast || ty < yFirst || ty > yLast)
    {
        qn_report ("Bad tile location\n");
        return false;
    }

    // The bit is set only after every check has passed, so a refused tile leaves the group
    // unchanged.
    present |= q;
    switch (q)
    {
        case QuadrantCode_TopLeft:     topLeft.assign (tile); break;
        case QuadrantCode_TopRight:    topRight.assign (tile); break;
        case QuadrantCode_BottomRight: bottomRight.assign (tile); break;
        default:                       bottomLeft.assign (tile); break;
    }
    return true;
}

int qn_tileQuadBase::getTileCount() const
{
    // Counts the filled pointers, not the bits in present.
    return (topLeft != nullptr ? 1 : 0) + (topRight != nullptr ? 1 : 0)
         + (bottomLeft != nullptr ? 1 : 0) + (bottomRight != nullptr ? 1 : 0);
}

bool qn_tileQuadBase::accepts (const qn_zoom_tile_base* tile) const
{
    if (tile == nullptr)
        return false;

    const int q = tile->getQuadrant();
    // Unlike addTile, this does not consult expected.
    return tile->getX() >= xFirst && tile->getX() <= xLast
        && tile->getY() >= yFirst && tile->getY() <= yLast
        && isSingleQuadrant (q) && (present & q) == 0;
}

void qn_tileQuadBase::clear()
{
    // The bounds and expected stay as they were, so the cleared group keeps its place and can be
    // filled again.
    topLeft.reset();
    topRight.reset();
    bottomLeft.reset();
    bottomRight.reset();
    present = 0;
}

bool getTileFromQuad (qn_ptr<qn_zoom_tile_base>* out, const TileKey& key, const qn_tileQuadBase& quad)
{
    // Returns false when the key's quadrant is empty; with a null out it only tests whether the
    // tile is present.
    qn_zoom_tile_base* child = quad.getChild (quadrantFromPosition (key.x, key.y));
    if (child == nullptr)
        return false;
    if (out != nullptr)
        out->assign (child);
    return true;
}

//==============================================================================
// The merged buffer is twice the top-left's allocated size: the layer's
// tiles are allocated at the full tile size, so this is twice the tile size
// whatever the other children claim. A child larger than that is clipped
// instead of being written past the buffer.
bool qn_tileQuadBase::mergeSizes (int& coveredWidth, int& coveredHeight, int& fullWidth, int& fullHeight) const
{
    if (topLeft == nullptr)
        return false;

    int tileWidth = 0, tileHeight = 0;
    topLeft->getFullSize (tileWidth, tileHeight);
    // For example, with 256-pixel tiles the merged buffer is 512 x 512.
    fullWidth = 2 * tileWidth;
    fullHeight = 2 * tileHeight;

    int w = 0, h = 0;
    topLeft->getSize (w, h);
    coveredWidth = w;
    coveredHeight = h;
    // The covered width is the top-left's width plus the top-right's, and the height adds the
    // bottom-left's. For example, a top-left 256 wide and an edge top-right 100 wide cover 356
    // pixels.
    if (topRight != nullptr)
    {
        int rw = 0, rh = 0;
        topRight->getSize (rw, rh);
        coveredWidth += rw;
    }
    if (bottomLeft != nullptr)
    {
        int bw = 0, bh = 0;
        bottomLeft->getSize (bw, bh);
        coveredHeight += bh;
    }
    coveredWidth = std::min (coveredWidth, fullWidth);
    coveredHeight = std::min (coveredHeight, fullHeight);
    return true;
}

namespace
{
    // Copies the visible pixels of child into the merged buffer at (dx, dy),
    // clipped to the buffer. False when the child has no pixels or stores
    // pixels of another width than the merged buffer.
    bool copyChild (qn_zoom_tile_base& child, uint8_t* data, int step, int bufferWidth, int bufferHeight,
                    int bytesPerPixel, int dx, int dy)
    {
        qn_ptr<imageContainer> pixels;
        if (! child.getContainer (pixels, -1) || ! pixels->isAllocated() || pixels->getBytesPerPixel() != bytesPerPixel)
            return false;

        // A child placed past the buffer's edge gets a non-positive w or h and is skipped as a
        // success.
        const int w = std::min (pixels->getWidth(), bufferWidth - dx);
        const int h = std::min (pixels->getHeight(), bufferHeight - dy);
        if (w <= 0 || h <= 0)
            return true;

        return pixels->copyDataTo (data + static_cast<ptrdiff_t> (dy) * step + static_cast<ptrdiff_t> (dx) * bytesPerPixel,
                                   0, h, w, step);
    }
}

bool qn_tileQuadBase::generateMergedOutput (qn_ptr<qn_zoom_tile_base>& out, bool clearAfter)
{
    out.reset();
    if (topLeft == nullptr)
        return false;

    int coveredWidth = 0, coveredHeight = 0, fullWidth = 0, fullHeight = 0;
    mergeSizes (coveredWidth, coveredHeight, fullWidth, fullHeight);

    qn_ptr<qn_zoom_tile_base> merged;
    // The parent tile is created through the top-left tile, so it has the same tile type.
    if (! topLeft->createEmpty (merged))
        return false;
    merged->setPosition (parentKey (*topLeft));

    const int type = topLeft->getType();
    const int bpp = pixelBytes (type);
    auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
    // A pixel type of zero bytes per pixel fails here, before any buffer is written.
    if (buffer == nullptr || bpp == 0 || ! buffer->create (type, fullWidth, fullHeight, false))
        return false;

    // The area no child covers stays 0 and is halved with the rest.
    buffer->clear();

    uint8_t* data = nullptr;
    int step = 0;
    buffer->lock (data, step);

    int w = 0, h = 0;
    topLeft->getSize (w, h);

    // The other children are placed at the top-left's visible width and height. For example, a 256
    // x 256 top-left puts the top-right at x 256 and the bottom-left at y 256.
    struct Placement { qn_zoom_tile_base* child; int dx, dy; };
    const Placement placements[] = { { topLeft.get(), 0, 0 }, { topRight.get(), w, 0 },
                                     { bottomLeft.get(), 0, h }, { bottomRight.get(), w, h } };
    bool ok = true;
    for (const auto& p : placements)
        if (p.child != nullptr && ok)
            ok = copyChild (*p.child, data, step, fullWidth, fullHeight, bpp, p.dx, p.dy);

    buffer->unlock();
    if (! ok)
        return false;

    merged->setContainer (buffer.get());
    // The group is cleared only after a successful merge, so a failed merge keeps its tiles.
    if (clearAfter)
        clear();

    out = std::move (merged);
    return true;
}

bool createResultTile (qn_tileQuadBase& quad, qn_ptr<qn_zoom_tile_base>& out, bool consume)
{
    out.reset();
    if (quad.topLeft == nullptr)
    {
        qn_report ("Can't create result without top-left tile\n");
        return false;
    }

    qn_ptr<qn_zoom_tile_base> parent;
    if (! quad.topLeft->createEmpty (parent))
        return false;
    parent->setPosition (parentKey (*quad.topLeft));

    int coveredWidth = 0, coveredHeight = 0, fullWidth = 0, fullHeight = 0;
    quad.mergeSizes (coveredWidth, coveredHeight, fullWidth, fullHeight);
    const int halfCoveredWidth = coveredWidth / 2;
    const int halfCoveredHeight = coveredHeight / 2;
    const int halfFullWidth = fullWidth / 2;
    const int halfFullHeight = fullHeight / 2;

    // A covered size of 1 pixel halves to 0. Such a parent is returned as an empty tile, and the
    // group is not cleared even with consume.
    if (halfCoveredWidth == 0 || halfCoveredHeight == 0)
    {
        parent->setEmpty (true);
        out = std::move (parent);
        return true;
    }

    qn_ptr<qn_zoom_tile_base> merged;
    // The merge leaves the group intact, so a failure in halving can still keep the tiles.
    if (! quad.generateMergedOutput (merged, false) || merged == nullptr)
        return false;

    auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
    // For example, a 512 x 512 merge is halved into a 256 x 256 buffer, and a covered area of 356
    // x 512 is later cropped to 178 x 256.
    if (buffer == nullptr || ! buffer->create (quad.topLeft->getType(), halfFullWidth, halfFullHeight, false))
        return false;
    buffer->clear();

    uint8_t* data = nullptr;
    int step = 0;
    buffer->lock (data, step);
    const bool halved = merged->downsample (data, step, -1, DownsampleFilter_BSplineHalf);
    buffer->unlock();
    if (! halved)
        return false;

    // The group is cleared only once the halving has succeeded. A failure returns early, leaving
    // the tiles in place for another attempt.
    if (consume)
        quad.clear();

    buffer->crop (halfCoveredWidth, halfCoveredHeight);
    parent->setContainer (buffer.get());
    out = std::move (parent);
    return true;
}
