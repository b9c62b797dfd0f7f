#pragma once
// The levels filter: maps every channel of a view's tiles through lookup
// tables built from a black point, a white point and a gamma, separately for
// the value (all channels) and for red, green and blue, on 8-bit and 16-bit
// data. The levels dialog edits its states; the view stores them per image.
//
// Applying only reads the filter, so the export thread may apply a filter
// that the message thread renders with; changing the tables (dialog, load)
// happens on the message thread while no export runs.

#include "core/qn_refcount.h"
#include "dialogs/LevelTables.h"
#include "views/ImageFilter.h"

#include <array>
#include <cstddef>
#include <cstdint>

class qn_tile_layer;

class LUTFilter : public ImageFilter
{
public:
    static constexpr const char* filterName = "Levels";
    static constexpr const char* filterId = levelsFilterId;

    // One record of saveState: channel code, black, white, middle, gamma
    // position; four records (value, red, green, blue).
    static constexpr int stateRecordBytes = 36;
    static constexpr int stateBytes = 4 * stateRecordBytes;

    LUTFilter();
    ~LUTFilter() override;

    const char* getName() const override { return filterName; }
    const char* getId() const override { return filterId; }
    bool setPixelType (int layerWidth, int layerHeight, int tileWidth, int tileHeight, int pixelType) override;
    void rebuildTables() override;
    int getPixelType() const override { return pixelType; }
    int32_t getChannel() const override { return channel; }
    void setSource (qn_tile_layer* layer) override;
    void setChannel (int32_t newChannel) override { channel = newChannel; }
    bool apply (imageContainer* container) override;
    bool runDialog (ParamListenerHandler& viewListeners) override;
    bool saveState (qn_stream* stream) override;
    bool loadState (qn_stream* stream) override;

    // The filter works on 16-bit samples (pixel type 11 or 12).
    bool isSixteenBit() const { return pixelType == 11 || pixelType == 12; }

    // The states (0 value, 1 red, 2 green, 3 blue) and the tables applied;
    // the dialog edits both.
    LevelState& getState (int index) { return states[static_cast<size_t> (index)]; }
    const LevelState& getState (int index) const { return states[static_cast<size_t> (index)]; }
    LevelTables& getTables() { return tables; }
    const LevelTables& getTables() const { return tables; }

    qn_tile_layer* getSource() const { return source.get(); }

private:
    bool apply8 (imageContainer* container) const;
    bool applyGray8 (imageContainer* container) const;
    bool apply16 (imageContainer* container) const;

    LevelTables tables;
    qn_ptr<qn_tile_layer> source;
    int pixelType = -1;
    int32_t channel = 3;
    std::array<LevelState, 4> states;
};

// A new levels filter holding one reference.
LUTFilter* createLUTFilter();
