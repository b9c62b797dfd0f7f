#pragma once
// The interface views hold their image filters by. A filter changes the
// pixels of every tile a view renders; the view attaches it, tells it the
// pixel type, channel and source layer before using it, and stores its state
// in the image's settings file under its identifier.

#include "core/qn_refcount.h"

#include <cstdint>
#include <functional>

class imageContainer;
class qn_stream;
class qn_tile_layer;
class ParamListenerHandler;

class ImageFilter : public qn_refcount
{
public:
    // The name shown to the user.
    virtual const char* getName() const = 0;
    // The identifier a view stores the filter's state under ("Filter:" + id).
    virtual const char* getId() const = 0;
    // Tells the filter the data it will see: the size of the view's coarsest
    // layer, its tile size and the image's pixel type. False when the filter
    // cannot work on that data.
    virtual bool setPixelType (int layerWidth, int layerHeight, int tileWidth, int tileHeight, int pixelType) = 0;
    // Has no effect in any filter; kept so the operations keep their places.
    virtual void reserved() {}
    // Resets the filter's settings for the stored pixel type.
    virtual void rebuildTables() = 0;
    // Filters of higher order come first in a view's list.
    virtual int32_t getOrder() const { return 0; }
    virtual int getPixelType() const = 0;
    // The DisplayChannel the filter works for.
    virtual int32_t getChannel() const = 0;
    // The view's displayed layer, from whose chain a dialog may sample the
    // image. The filter keeps a counted reference and releases the old one.
    virtual void setSource (qn_tile_layer* layer) = 0;
    virtual void setChannel (int32_t channel) = 0;
    // Changes the container's pixels in place. False without a container or
    // when its type does not fit the channel (the pixels are then unchanged).
    virtual bool apply (imageContainer* container) = 0;
    // Runs the filter's dialog modally; every change is announced through
    // the view's registry. True when the user confirmed.
    virtual bool runDialog (ParamListenerHandler& viewListeners) = 0;
    // Writes the filter's state; false when the stream took less than all.
    virtual bool saveState (qn_stream* stream) = 0;
    // Reads a state written by saveState; false (and the state unchanged)
    // when the block is short, malformed or for data of another width.
    virtual bool loadState (qn_stream* stream) = 0;
};

// The levels filter (LUTFilter, with its dialog): a view finds it among its
// filters and restores it from its image's settings by this identifier.
constexpr const char* levelsFilterId = "AAF8278D-3551-40AA-BDE1-4D6BCB346BE6";

// Makes a new levels filter holding one reference, for a view that restores
// one from its image's settings. The levels filter lives above the views;
// the application installs its maker at start-up. Without one (or when it
// makes none) a saved levels state is not applied and stays in the settings
// as it was read.
using LevelsFilterMaker = std::function<ImageFilter*()>;
LevelsFilterMaker& levelsFilterMaker();
