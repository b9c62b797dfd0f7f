/*
 * Applies the levels tables to tiles and stores the four per-channel states. apply picks a routine
 * by the channel code: 8-bit colour tiles go through one composed byte table per colour, 8-bit
 * grey through the value table, and 16-bit tiles through up to two direct tables per sample. The
 * tables live in a LevelTables member that the dialog and loadState fill; apply only reads them,
 * and each routine locks the container's pixels only once it knows there is work to do. saveState
 * and loadState move the four LevelState records as one fixed little-endian block of stateBytes
 * bytes, and loadState rebuilds the matching applied tables from what it read.
 */
#include "dialogs/LUTFilter.h"

#include "core/imageContainer.h"
#include "core/qn_stream.h"
#include "tiles/qn_tile_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

LUTFilter::LUTFilter()
{
    // Each state starts with channel code 3 as 8-bit; setPixelType resets them again once the
    // pixel type is known.
    for (auto& state : states)
    {
        state.channelCode = 3;
        state.reset (false);
    }
}

LUTFilter::~LUTFilter() = default;

LUTFilter* createLUTFilter()
{
    // The caller receives the one reference added here and owns it.
    auto* filter = new LUTFilter();
    filter->addRef();
    return filter;
}

bool LUTFilter::setPixelType (int, int, int, int, int newPixelType)
{
    // Any change of pixel type discards all edits: rebuildTables resets every state to the new
    // sample width and clears the applied tables, so no table of the old width is applied to the
    // new tiles.
    pixelType = newPixelType;
    rebuildTables();
    return true;
}

void LUTFilter::rebuildTables()
{
    for (auto& state : states)
        state.reset (isSixteenBit());
    tables.reset();
}

void LUTFilter::setSource (qn_tile_layer* layer)
{
    // The dialog samples this layer's chain through getSource.
    source.assign (layer);
}

// --- Applying

bool LUTFilter::apply (imageContainer* container)
{
    if (container == nullptr)
        return false;
    // The channel code alone picks the routine; each routine then returns false for a container
    // whose pixel type does not match that code.
    if (isSixteenBitLevelCode (channel))
        return apply16 (container);
    if (channel == 4)
        return applyGray8 (container);
    return apply8 (container);
}

namespace
{
    // Locks a container's pixels for the length of one apply.
    class PixelLock
    {
    public:
        // The lock lasts until the object leaves scope, so every early return of an apply routine
        // still unlocks the container.
        explicit PixelLock (imageContainer* c) : container (c) { container->lock (data, step); }
        ~PixelLock() { container->unlock(); }
        PixelLock (const PixelLock&) = delete;
        PixelLock& operator= (const PixelLock&) = delete;

        uint8_t* row (int y) const { return data + static_cast<ptrdiff_t> (y) * step; }
        // A null pointer or a step shorter than one row's bytes means the rows cannot be walked;
        // the callers then return false.
        bool valid (int bytesPerRow) const { return data != nullptr && step >= bytesPerRow; }
        int getStep() const { return step; }

    private:
        imageContainer* container;
        uint8_t* data = nullptr;
        int step = 0;
    };

    // One byte table per colour: the colour's own table, then the value's.
    struct ByteTables
    {
        uint8_t map[3][256];   // red, green, blue
        bool any = false;
    };
}

bool LUTFilter::apply8 (imageContainer* container) const
{
    const int type = container->getType();
    if (type != PixelType_BGR && type != PixelType_RGB)
        return false;

    // A channel view of red, green or blue uses only the value and its own
    // colour.
    const bool valueOn = tables.uses8 (0);
    bool colourOn[3] = { tables.uses8 (1), tables.uses8 (2), tables.uses8 (3) };
    // For channel codes 0 to 2 only that colour's own table stays on; other codes reaching here
    // keep all three colour tables.
    if (channel >= 0 && channel <= 2)
        for (int c = 0; c < 3; ++c)
            if (c != channel)
                colourOn[c] = false;

    // Composes each colour's table with the value table into one byte table, colour first and then
    // value, so the pixel loop does one lookup per byte. Example: if red maps 50 to 100 and the
    // value maps 100 to 120, map[0][50] is 120. A table that is off acts as the identity.
    ByteTables byteTables;
    for (int c = 0; c < 3; ++c)
    {
        byteTables.any = byteTables.any || colourOn[c] || valueOn;
        for (int i = 0; i < 256; ++i)
        {
            const uint8_t coloured = colourOn[c] ? tables.table8 (c + 1)[i] : static_cast<uint8_t> (i);
            byteTables.map[c][i] = valueOn ? tables.table8 (0)[coloured] : coloured;
        }
    }
    // With no table in use the pixels are left as they are and the lock is never taken.
    if (! byteTables.any)
        return true;

    const int width = container->getWidth();
    const int height = container->getHeight();
    PixelLock pixels (container);
    if (! pixels.valid (width * 3))
        return false;

    // Type 1 holds blue, green, red; type 4 red, green, blue.
    const uint8_t* first = byteTables.map[type == PixelType_BGR ? 2 : 0];
    const uint8_t* second = byteTables.map[1];
    const uint8_t* third = byteTables.map[type == PixelType_BGR ? 0 : 2];
    // In a one-colour channel view the other two bytes still pass through the value table when it
    // is in use.
    for (int y = 0; y < height; ++y)
    {
        uint8_t* p = pixels.row (y);
        for (int x = 0; x < width; ++x, p += 3)
        {
            p[0] = first[p[0]];
            p[1] = second[p[1]];
            p[2] = third[p[2]];
        }
    }
    return true;
}

bool LUTFilter::applyGray8 (imageContainer* container) const
{
    const int type = container->getType();
    // Both 8-bit one-channel types take the value table only.
    if (type != PixelType_Gray && type != PixelType_8u_C1)
        return false;
    // Without a value table there is nothing to map, so the tile counts as done.
    if (! tables.uses8 (0))
        return true;

    const int width = container->getWidth();
    const int height = container->getHeight();
    PixelLock pixels (container);
    if (! pixels.valid (width))
        return false;

    const uint8_t* map = tables.table8 (0);
    for (int y = 0; y < height; ++y)
    {
        uint8_t* p = pixels.row (y);
        for (int x = 0; x < width; ++x)
            p[x] = map[p[x]];
    }
    return true;
}

bool LUTFilter::apply16 (imageContainer* container) const
{
    const int type = container->getType();
    // Code 5 expects one-sample grey tiles; every other code reaching here expects three-sample
    // colour tiles.
    const int wantedType = channel == 5 ? PixelType_Gray16 : PixelType_RGB16;
    if (type != wantedType)
        return false;

    const int samplesPerPixel = type == PixelType_Gray16 ? 1 : 3;
    const int width = container->getWidth();
    const int height = container->getHeight();

    // For each sample of a pixel: up to two direct tables in turn, or the
    // two-level table that keeps 65535 and sends everything else to 0.
    const uint16_t* firstTable[3] = { nullptr, nullptr, nullptr };
    const uint16_t* secondTable[3] = { nullptr, nullptr, nullptr };
    bool twoLevel[3] = { false, false, false };
    bool anything = false;

    // Code 5: the value table on the single sample, if it is in use.
    if (channel == 5)
    {
        if (tables.uses16 (0))
            firstTable[0] = tables.direct16 (0);
    }
    else if (channel == 6)
    {
        // Code 6: each sample goes through its colour's table, then the value table; either one
        // may be off.
        for (int c = 0; c < 3; ++c)
        {
            if (tables.uses16 (c + 1))
                firstTable[c] = tables.direct16 (c + 1);
            if (tables.uses16 (0))
                secondTable[c] = tables.direct16 (0);
        }
    }
    else
    {
        // Any other code shows one colour: own is the code minus 7, so code 8 gives own 1, the
        // second sample, with table 2. That sample takes its colour's table and the other two go
        // through the two-level rule; when that colour's table is off, no sample changes at all.
        const int own = channel - 7;
        if (tables.uses16 (own + 1))
        {
            for (int c = 0; c < 3; ++c)
            {
                if (c == own)
                    firstTable[c] = tables.direct16 (own + 1);
                else
                    twoLevel[c] = true;
            }
        }
    }
    // Only samples that exist are checked: a grey tile looks at index 0 alone.
    for (int c = 0; c < samplesPerPixel; ++c)
        anything = anything || firstTable[c] != nullptr || secondTable[c] != nullptr || twoLevel[c];
    if (! anything)
        return true;

    PixelLock pixels (container);
    // Rows are read as 16-bit words, so the step must be a whole number of words as well as cover
    // width times samples times 2 bytes.
    if (! pixels.valid (width * samplesPerPixel * 2) || pixels.getStep() % 2 != 0)
        return false;

    for (int y = 0; y < height; ++y)
    {
        auto* row = reinterpret_cast<uint16_t*> (pixels.row (y));
        // Each row is walked one sample position at a time, starting at offset c and striding by
        // samplesPerPixel.
        for (int c = 0; c < samplesPerPixel; ++c)
        {
            uint16_t* p = row + c;
            const int count = width;
            if (twoLevel[c])
            {
                for (int x = 0; x < count; ++x, p += samplesPerPixel)
                    *p = *p == 65535 ? 65535 : 0;
                continue;
            }
            const uint16_t* a = firstTable[c];
            const uint16_t* b = secondTable[c];
            // Both tables in use: colour table first, then the value table, as b[a[s]].
            if (a != nullptr && b != nullptr)
                for (int x = 0; x < count; ++x, p += samplesPerPixel)
                    *p = b[a[*p]];
            else if (a != nullptr || b != nullptr)
            {
                // Only one of the two tables is in use, so a single lookup does.
                const uint16_t* t = a != nullptr ? a : b;
                for (int x = 0; x < count; ++x, p += samplesPerPixel)
                    *p = t[*p];
            }
        }
    }
    return true;
}

// --- State

namespace
{
    // Written byte by byte in little-endian order, so the block is the same whatever the host's
    // byte order.
    void putInt32 (uint8_t* out, int32_t value)
    {
        const auto u = static_cast<uint32_t> (value);
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<uint8_t> (u >> (8 * i));
    }

    // The double's bit pattern goes out as eight little-endian bytes; getDouble reverses this
    // exactly.
    void putDouble (uint8_t* out, double value)
    {
        uint64_t u;
        std::memcpy (&u, &value, sizeof u);
        for (int i = 0; i < 8; ++i)
            out[i] = static_cast<uint8_t> (u >> (8 * i));
    }

    int32_t getInt32 (const uint8_t* in)
    {
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i)
            u |= static_cast<uint32_t> (in[i]) << (8 * i);
        return static_cast<int32_t> (u);
    }

    double getDouble (const uint8_t* in)
    {
        uint64_t u = 0;
        for (int i = 0; i < 8; ++i)
            u |= static_cast<uint64_t> (in[i]) << (8 * i);
        double value;
        std::memcpy (&value, &u, sizeof value);
        return value;
    }

    // One decoded record, held until all four have been checked.
    struct StateRecord
    {
        int32_t channelCode;
        double black, white, middle, gammaPosition;
    };
}

bool LUTFilter::saveState (qn_stream* stream)
{
    if (stream == nullptr)
        return false;
    // Record s sits at s * 36 bytes: code at 0, black at 4, white at 12, middle at 20, gamma
    // position at 28.
    uint8_t block[stateBytes];
    for (size_t s = 0; s < states.size(); ++s)
    {
        uint8_t* record = block + s * stateRecordBytes;
        const LevelState& state = states[s];
        putInt32 (record, state.channelCode);
        putDouble (record + 4, state.blackPoint);
        putDouble (record + 12, state.whitePoint);
        putDouble (record + 20, state.middle);
        putDouble (record + 28, state.gammaPosition);
    }
    // Success means the stream took all stateBytes bytes.
    return stream->write (block, stateBytes) == stateBytes;
}

bool LUTFilter::loadState (qn_stream* stream)
{
    if (stream == nullptr)
        return false;

    // The block comes from a file the user can edit: all of it is read and
    // checked before anything changes.
    uint8_t block[stateBytes];
    int got = 0;
    // A read may return fewer bytes than asked; reading goes on until the block is full or the
    // stream gives nothing, and a short block changes no state.
    while (got < stateBytes)
    {
        const int n = stream->read (block + got, stateBytes - got);
        if (n <= 0)
            break;
        got += n;
    }
    if (got < stateBytes)
        return false;

    StateRecord records[4];
    for (int s = 0; s < 4; ++s)
    {
        const uint8_t* in = block + s * stateRecordBytes;
        StateRecord& r = records[s];
        r = { getInt32 (in), getDouble (in + 4), getDouble (in + 12), getDouble (in + 20), getDouble (in + 28) };
        // A NaN or infinite value in any record rejects the whole block before any state changes.
        if (! std::isfinite (r.black) || ! std::isfinite (r.white) || ! std::isfinite (r.middle)
            || ! std::isfinite (r.gammaPosition))
            return false;
    }

    for (size_t s = 0; s < states.size(); ++s)
    {
        const StateRecord& r = records[s];
        LevelState& state = states[s];
        const bool recordSixteenBit = isSixteenBitLevelCode (r.channelCode);

        // A record of the other width (an image that changed depth, or a
        // channel the dialog never touched on a 16-bit image) keeps the
        // default: its table could never be applied to these tiles.
        if (recordSixteenBit != isSixteenBit())
        {
            state.reset (isSixteenBit());
        }
        else
        {
            state.channelCode = r.channelCode;
            state.reset (recordSixteenBit);
            // Each stored value is clamped into the state's range: black, white and middle into 0
            // to its maximum(), the gamma position into 0 to 1; a negative black, say, becomes 0.
            const double top = state.maximum();
            state.blackPoint = std::clamp (r.black, 0.0, top);
            state.whitePoint = std::clamp (r.white, 0.0, top);
            state.middle = std::clamp (r.middle, 0.0, top);
            state.gammaPosition = std::clamp (r.gammaPosition, 0.0, 1.0);
            // buildTable runs only when some value differs from the reset values compared here (0,
            // top, top / 2, 0.5).
            if (state.blackPoint != 0.0 || state.whitePoint != top || state.middle != top / 2.0
                || state.gammaPosition != 0.5)
                state.buildTable();
        }

        // Every state, defaulted or loaded, is copied into the applied table of its width, so what
        // apply uses matches the states just loaded.
        if (state.sixteenBit)
            tables.set16 (static_cast<int> (s), state);
        else
            tables.set8 (static_cast<int> (s), state);
    }
    return true;
}
