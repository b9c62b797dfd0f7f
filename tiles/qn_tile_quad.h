#pragma once
// A quad holds the up to four sibling tiles that together make one tile of
// the next coarser level. A tile layer caches its tiles in quads; when a quad
// holds every tile it is expected to hold, the layer merges the four into
// one buffer of twice the tile size and halves that into the parent tile
// (createResultTile), which it stores in the coarser layer.
//
// A quad is a plain value: copying it adds a reference to each of its tiles,
// destroying it releases them. It has no lock; its layer's lock guards it.

#include "tiles/qn_zoom_tile.h"

#include <cstdint>

class qn_tileQuadBase
{
public:
    qn_tileQuadBase() = default;
    virtual ~qn_tileQuadBase() = default;

    qn_tileQuadBase (const qn_tileQuadBase&) = default;
    qn_tileQuadBase& operator= (const qn_tileQuadBase&) = default;

    // A quad used only as a search key: the top-left column and row of the
    // quad holding (x, y), no tiles.
    static qn_tileQuadBase searchKey (int x, int y);

    // Stores a tile in its quadrant. Refuses a null tile ("Empty tile\n"), a
    // quadrant already held ("addTile will overwrite\n"), and a tile that
    // does not belong to this quad: a quadrant outside the expected mask, or
    // a position outside the quad's columns and rows ("Bad tile location\n").
    virtual bool addTile (qn_zoom_tile_base* tile);

    virtual int getTileCount() const;
    virtual bool hasTopLeft() const { return topLeft != nullptr; }

    // Every expected child is present.
    virtual bool isComplete() const { return (present & expected) == expected; }

    // The tile lies in the quad's columns and rows and its quadrant is free.
    virtual bool accepts (const qn_zoom_tile_base* tile) const;

    // Releases the children; ranges and expected mask stay.
    virtual void clear();

    // Joins the children into one buffer of twice the top-left's allocated
    // size (uncovered area 0); out receives the merged tile, or null when
    // nothing could be produced. With clearAfter the quad is cleared.
    virtual bool generateMergedOutput (qn_ptr<qn_zoom_tile_base>& out, bool clearAfter);

    // Order of quad maps: top row, then left column.
    bool operator< (const qn_tileQuadBase& other) const
    {
        if (yFirst != other.yFirst)
            return yFirst < other.yFirst;
        return xFirst < other.xFirst;
    }

    // The child in one quadrant (QuadrantCode 1, 2, 4 or 8), without a reference.
    qn_zoom_tile_base* getChild (int quadrantCode) const;

    // Children, present mask, expected mask (15, 3, 9 or 1; set by the layer),
    // and the two columns and two rows the quad covers (-1 until the first
    // tile is added).
    qn_ptr<qn_zoom_tile_base> topLeft;
    qn_ptr<qn_zoom_tile_base> topRight;
    qn_ptr<qn_zoom_tile_base> bottomLeft;
    qn_ptr<qn_zoom_tile_base> bottomRight;
    int32_t present = 0;
    int32_t expected = QuadrantCode_All;
    int32_t xFirst = -1;
    int32_t xLast = -1;
    int32_t yFirst = -1;
    int32_t yLast = -1;

private:
    // Sizes of the merge, from the top-left child; false without one.
    bool mergeSizes (int& coveredWidth, int& coveredHeight, int& fullWidth, int& fullHeight) const;

    friend bool createResultTile (qn_tileQuadBase& quad, qn_ptr<qn_zoom_tile_base>& out, bool consume);
};

// The child of quad at key's quadrant (from the parities of its column and
// row); false when absent, otherwise true with out (when given) holding it.
bool getTileFromQuad (qn_ptr<qn_zoom_tile_base>* out, const TileKey& key, const qn_tileQuadBase& quad);

// Merges the quad and halves it with the B-spline filter into the parent
// tile (one level coarser, at half the top-left's column and row). A quad
// whose halved covered size has a zero side gives an empty parent without
// pixels. With consume the quad is cleared after a successful halving. out
// is null when nothing could be produced; the result says whether out holds
// a tile.
bool createResultTile (qn_tileQuadBase& quad, qn_ptr<qn_zoom_tile_base>& out, bool consume);
