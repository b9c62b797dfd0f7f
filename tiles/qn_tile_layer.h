#pragma once
// The tile layers of a view's level chain. A chain is a doubly linked list of
// qn_tile_layers, one per pyramid level, from the full-size level down to one
// that fits a single tile, each half the width and height of the next finer
// one. A layer that matches a level stored in the file owns the
// qn_tile_thread that reads that level; the other layers are filled only by
// merging: whenever a layer's cache completes a 2 x 2 group it merges and
// halves the group into its coarser layer, which may complete a group there
// in turn. A view's main chain, its thumbnail chain and its magnifier chain
// share the threads of the main chain.
//
// Locking, binding for every path:
// - each layer has one re-entrant lock guarding its quads, its cached count
//   and its links and thread pointer (links are read as counted references
//   taken under the lock, so a chain can be shut down while a worker such as
//   the preview thread still walks it);
// - a thread holding a layer's lock may take its coarser layer's lock (a
//   merged tile is stored while the finer layer's lock is held) and the lock
//   of a qn_tile_thread; never the reverse;
// - no layer lock is held while a finer layer is called (trimming, and the
//   lookups, requests and prefetches passed toward the full-size end), while
//   a thread is stopped, or while a loader reads.

#include "core/imageContainer.h"
#include "core/qn_refcount.h"
#include "platform/qn_lock.h"
#include "tiles/qn_tile_key.h"
#include "tiles/qn_tile_quad.h"
#include "tiles/qn_tile_thread.h"
#include "tiles/qn_zoom_tile.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class qn_tile_layer;
class qn_tileloader_base;
struct TileFocus;

// What a view, the filmstrip and the worker threads call on a layer.
class qn_tile_layer_base
{
public:
    virtual ~qn_tile_layer_base() = default;

    virtual int getLevel() = 0;
    virtual void getSize (int& outWidth, int& outHeight) = 0;
    virtual void getTileGrid (int& outAcross, int& outDown) = 0;
    virtual void getEdgeSizes (int& outWidth, int& outHeight) = 0;
    virtual void getTileSize (int& outWidth, int& outHeight) = 0;
    virtual bool getTileContainer (const TileKey& key, qn_ptr<imageContainer>& out) = 0;
    virtual bool readTileContainer (const TileKey& key, qn_ptr<imageContainer>& out) = 0;
    virtual bool requestTile (const TileKey& key) = 0;
    virtual qn_tile_layer* getCoarser() = 0;
    virtual qn_tile_layer* getFiner() = 0;
    virtual bool hasThread() = 0;
    virtual int getScale() = 0;
    virtual void shutdown() = 0;
    virtual void prefetchLevel (int level) = 0;
    virtual bool getTile (const TileKey& key, qn_ptr<qn_zoom_tile_base>* out, bool consume) = 0;
    virtual bool putTile (qn_zoom_tile_base* tile, bool consume) = 0;
    virtual bool isScaleLayer() = 0;
    virtual double getPreviewScale() = 0;
    virtual bool updateGeometry() = 0;
};

// One level of a view's chain with its quad cache, its coarser and finer
// neighbours and, when the level is stored in the file, its tile thread.
class qn_tile_layer : public qn_tile_layer_base, public qn_refcount
{
public:
    qn_tile_layer();
    ~qn_tile_layer() override;

    // --- qn_tile_layer_base
    int getLevel() override { return level; }
    void getSize (int& outWidth, int& outHeight) override { outWidth = width; outHeight = height; }
    void getTileGrid (int& outAcross, int& outDown) override { outAcross = across; outDown = down; }
    void getEdgeSizes (int& outWidth, int& outHeight) override { outWidth = edgeWidth; outHeight = edgeHeight; }
    void getTileSize (int& outWidth, int& outHeight) override { outWidth = tileWidth; outHeight = tileHeight; }
    bool getTileContainer (const TileKey& key, qn_ptr<imageContainer>& out) override;
    bool readTileContainer (const TileKey& key, qn_ptr<imageContainer>& out) override;
    bool requestTile (const TileKey& key) override;
    qn_tile_layer* getCoarser() override;
    qn_tile_layer* getFiner() override;
    bool hasThread() override;
    int getScale() override { return scale; }
    void shutdown() override;
    void prefetchLevel (int level) override;
    bool getTile (const TileKey& key, qn_ptr<qn_zoom_tile_base>* out, bool consume) override;
    bool putTile (qn_zoom_tile_base* tile, bool consume) override;
    bool isScaleLayer() override { return false; }
    double getPreviewScale() override { return 1.0; }
    bool updateGeometry() override;

    // Whether the tile at key will not come: its read, or the read of a
    // file tile it is merged from, failed at every retry and was given up.
    // Cheap while nothing has been given up (a view asks it for every
    // missing tile at every poll). A scale layer's tiles are never unreadable.
    bool isTileUnreadable (const TileKey& key);

    // --- Set-up (while the chain is built, before its workers use it).
    void setSize (int newWidth, int newHeight) { width = newWidth; height = newHeight; }
    void setTileSize (int newWidth, int newHeight) { tileWidth = newWidth; tileHeight = newHeight; }
    void setLevel (int newLevel) { level = newLevel; }
    void setImage (int newImage) { image = newImage; }
    void setScale (int newScale) { scale = newScale; }
    void setRequesterBit (int bit) { requesterBit = bit; }

    int getImage() const { return image; }
    int getRequesterBit() const { return requesterBit; }
    bool isSmall() const { return small != 0; }

    // Counted references to the neighbours and the thread, taken under the
    // lock (null at the ends of the chain, or for a layer without a thread).
    qn_ptr<qn_tile_layer> coarserRef();
    qn_ptr<qn_tile_layer> finerRef();
    qn_ptr<qn_tile_thread> threadRef();

    // The layer's lock (re-entrant): guards the quads, the cached count, the
    // links and the thread pointer.
    qn_critical_section& getLock() { return lock; }

    // Inspection (takes the lock).
    int getCachedCount();
    int getQuadCount();
    bool getQuadAt (int x, int y, qn_tileQuadBase& out);   // a copy of the quad holding (x, y)

    // Layers alive in the process, for tests that check every one is destroyed.
    static int liveInstances() { return instances.load(); }

protected:
    friend bool buildLevelChain (qn_tile_layer*, qn_tileloader_base*, int, int);
    friend bool cloneLevelChain (qn_tile_layer*, const std::vector<qn_ptr<qn_tile_thread>>&, int);
    friend void attachCoarserLayer (qn_tile_layer*, qn_tile_layer*);
    friend bool composeCoarserTile (qn_tileQuadBase&, qn_tile_layer*, bool);
    friend void trimTileCache (qn_tile_layer*, bool);
    friend void trimChainCaches (qn_tile_layer*, const TileFocus*);
    friend bool findCachedTile (qn_tile_layer*, const TileKey&, qn_ptr<qn_zoom_tile_base>&);
    friend bool getTileBlocking (qn_tile_layer*, const TileKey&, qn_ptr<qn_zoom_tile_base>*);
    friend bool findPlaceholderTile (qn_tile_layer*, const TileKey&, qn_ptr<qn_zoom_tile_base>&);
    friend void shutdownClonedChain (qn_tile_layer*);

    using QuadMap = std::map<std::pair<int, int>, qn_tileQuadBase>;   // (top row, left column)

    static std::pair<int, int> quadKey (int x, int y) { return { y & ~1, x & ~1 }; }

    // The key lies on this layer's grid (raw fields, not the scale layer's view).
    bool keyOnGrid (const TileKey& key) const
    {
        return key.x >= 0 && key.y >= 0 && key.x < across && key.y < down;
    }
    bool isLastColumn (int x) const { return x == across - 1; }
    bool isLastRow (int y) const { return y == down - 1; }

    // The layer of key's level, walking the links from this one; null when
    // the chain has no such layer.
    qn_ptr<qn_tile_layer> routeTo (int keyLevel);

    // The tile at key in this layer's cache (the lock is taken).
    bool lookupCached (const TileKey& key, qn_ptr<qn_zoom_tile_base>* out);

    // The tile as it is to be stored: edge tiles cut to the level's edges. A
    // tile's buffer may be shared with other chains through a thread's
    // results, so a tile that needs cutting gets its own copy first.
    bool cropForStorage (qn_zoom_tile_base* tile);

    // putTile's work, without the virtual dispatch the scale layer overrides.
    bool storeTile (qn_zoom_tile_base* tile, bool consume, bool& outStored);

    int32_t requesterBit = 0;
    int32_t level = 0;
    int32_t image = 0;
    int32_t scale = 1;
    int32_t cachedCount = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
    int32_t across = 0;
    int32_t down = 0;
    int32_t edgeWidth = 0;
    int32_t edgeHeight = 0;
    uint8_t small = 0;
    QuadMap quads;
    qn_ptr<qn_tile_layer> coarser;
    qn_ptr<qn_tile_layer> finer;
    qn_ptr<qn_tile_thread> thread;
    qn_critical_section lock;

private:
    static std::atomic<int> instances;
};

using qn_tile_thread_list = std::vector<qn_ptr<qn_tile_thread>>;

// --- Building chains (message thread).

// Builds the chain under a layer that holds the size of the image's level 0
// and its tile size: coarser layers of half the size down to a single tile,
// a tile thread for every layer within one pixel of a file level.
bool buildLevelChain (qn_tile_layer* layer, qn_tileloader_base* loader, int image, int requesterBit);

// The same for a further chain of the view (thumbnail, magnifier), sharing
// the threads of the list instead of creating threads.
bool cloneLevelChain (qn_tile_layer* layer, const qn_tile_thread_list& threads, int requesterBit);

// Dismantles a further chain (thumbnail, magnifier) that shares the threads
// of the chain it was cloned from, from layer (its full-size end) to its
// coarse end: a scale layer's preview worker is stopped, every layer is
// unlinked, emptied and lets go of its thread, and each shared thread loses
// the layer's requests and results, reads in flight included. No tile thread
// is stopped: the chain that made them keeps reading with them (shutdown
// stops every thread of a chain and is for that chain's owner only).
void shutdownClonedChain (qn_tile_layer* layer);

// Makes coarser the coarser neighbour of layer (the filmstrip puts its scale
// layer under the thumbnail's source layer this way).
void attachCoarserLayer (qn_tile_layer* coarser, qn_tile_layer* layer);

// --- Chain-wide thread operations.
void collectChainThreads (qn_tile_thread_list& list, qn_tile_layer* layer);
void releaseThreadList (qn_tile_thread_list& list);
void restartChainThreads (qn_tile_layer* layer);
void cancelChainRequests (qn_tile_layer* layer);
void trimChainResults (qn_tile_layer* layer, bool force);
void prepareSecondaryThreads (qn_tile_layer* layer, bool both);
void startChainSecondaryThreads (qn_tile_layer* layer, bool both);
void stopChainSecondaryThreads (qn_tile_layer* layer);

// --- The cache.

// Merges and halves a complete quad of layer into the parent tile of the
// coarser layer (or hands a scale layer the four tiles). With consume the
// quad is cleared and its tiles counted out of the layer's cache. Runs with
// the layer's lock held (taken again here).
bool composeCoarserTile (qn_tileQuadBase& quad, qn_tile_layer* layer, bool consume);

// Evicts complete groups of layer and of every finer layer while their
// cached tiles hold the layer budget (4,194,304 pixels) or more; forced,
// drops every group.
void trimTileCache (qn_tile_layer* layer, bool force);

// The part of the image a view looks at: columns [firstColumn, endColumn)
// and rows [firstRow, endRow) of the chain layer of that level, in the
// layer's own orientation.
struct TileFocus
{
    int level = 0;
    int firstColumn = 0;
    int firstRow = 0;
    int endColumn = 0;
    int endRow = 0;
};

// Bounds the memory of a whole chain, whichever of its layers is given:
// every layer that is not small (coarser and finer alike) drops groups while
// its cached tiles hold the layer budget (4,194,304 pixels) or more. With a
// focus, the groups farthest from it go first, a group waiting for more
// tiles as well as a complete one, and the groups that touch it stay, except
// complete groups of layers finer than the focus's, which have been merged
// into its level already; a coarser layer thus keeps the tiles that stand in
// for what comes into view next, and nothing the view waits for is dropped.
// Without a focus only complete groups go, in key order. A group that goes
// leaves the map. Each layer's lock is held alone, while that layer is
// trimmed.
void trimChainCaches (qn_tile_layer* layer, const TileFocus* focus);

// --- Lookups (qn_tile_lookup.cpp).

// A tile of the chain, read on the calling thread when it is not cached
// (export, graph and preview threads).
bool getTileBlocking (qn_tile_layer* layer, const TileKey& key, qn_ptr<qn_zoom_tile_base>* out);

// The tile of key's level in layer's cache only.
bool findCachedTile (qn_tile_layer* layer, const TileKey& key, qn_ptr<qn_zoom_tile_base>& out);

// A substitute for a missing tile, enlarged from the nearest cached coarser
// tile; never cached.
bool findPlaceholderTile (qn_tile_layer* layer, const TileKey& key, qn_ptr<qn_zoom_tile_base>& out);

// Wraps a thread's decoded buffer in a zoom tile of the thread's pixel type
// at key; false for a type no tile holds.
bool wrapTileResult (int pixelType, const TileKey& key, imageContainer* buffer, qn_ptr<qn_zoom_tile_base>& out);
