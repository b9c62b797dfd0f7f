/*
 * Builds zoom tiles and image buffers for tests. makeTile picks a tile class by pixel type.
 * makeBuffer creates a container and fills it sample by sample through setSample, which locks and
 * unlocks the container on each call. makePaintedTile and makeSolidTile place a new tile at a key
 * and attach a filled buffer to it. sampleAt and setSample find a sample at row y times the locked
 * step, plus x times the channel count, plus the channel, counted in 16-bit units when the
 * container holds 16 bits per channel.
 */
#include "support/TileTestUtils.h"

namespace tiletest
{
TilePtr makeTile (int type)
{
    switch (type)
    {
        case PixelType_RGB16:  return TilePtr::adopt (createZoomTileRGB16());
        case PixelType_Gray:   return TilePtr::adopt (createGrayscaleTile());
        case PixelType_Gray16: return TilePtr::adopt (createGrayscale16Tile());
        // Any type not listed, not only the 8-bit RGB one, gets the default zoom tile class.
        default:               return TilePtr::adopt (createZoomTile());
    }
}

int sampleAt (imageContainer& buffer, int x, int y, int channel)
{
    uint8_t* data = nullptr;
    int step = 0;
    buffer.lock (data, step);
    const int channels = buffer.getChannels();
    int value = 0;
    // The row start is found in bytes through step, and the sample index is then counted in
    // uint16_t units. For example, x = 2 with 3 channels and channel 1 gives element 7, which is
    // byte 14 past the row start.
    if (buffer.getBitsPerChannel() == 16)
        value = reinterpret_cast<const uint16_t*> (data + static_cast<ptrdiff_t> (y) * step)[x * channels + channel];
    else
        value = data[static_cast<ptrdiff_t> (y) * step + x * channels + channel];
    buffer.unlock();
    return value;
}

void setSample (imageContainer& buffer, int x, int y, int channel, int value)
{
    uint8_t* data = nullptr;
    int step = 0;
    buffer.lock (data, step);
    const int channels = buffer.getChannels();
    if (buffer.getBitsPerChannel() == 16)
        reinterpret_cast<uint16_t*> (data + static_cast<ptrdiff_t> (y) * step)[x * channels + channel] = static_cast<uint16_t> (value);
    else
        data[static_cast<ptrdiff_t> (y) * step + x * channels + channel] = static_cast<uint8_t> (value);
    buffer.unlock();
}

BufferPtr makeBuffer (int type, int w, int h, const std::function<int (int, int, int)>& paint, bool packed)
{
    auto buffer = BufferPtr::adopt (createImageContainer());
    // An empty pointer is returned when the container can't be created at this type and size.
    if (! buffer->create (type, w, h, packed))
        return {};
    const int channels = buffer->getChannels();
    // One lock and unlock per sample, because setSample locks on each call.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                setSample (*buffer, x, y, c, paint (x, y, c));
    return buffer;
}

TilePtr makePaintedTile (int type, const TileKey& key, int w, int h,
                         const std::function<int (int, int, int)>& paint, bool packed)
{
    TilePtr tile = makeTile (type);
    setTilePosition (key, tile.get());
    BufferPtr buffer = makeBuffer (type, w, h, paint, packed);
    tile->setContainer (buffer.get());
    return tile;
}

TilePtr makeSolidTile (int type, const TileKey& key, int w, int h, const int* values)
{
    TilePtr tile = makeTile (type);
    setTilePosition (key, tile.get());
    auto buffer = BufferPtr::adopt (createImageContainer());
    // When create fails, the tile is still returned, positioned but without a container.
    if (! buffer->create (type, w, h, false))
        return tile;

    const int channels = buffer->getChannels();
    uint8_t* data = nullptr;
    int step = 0;
    buffer->lock (data, step);
    if (buffer->getBitsPerChannel() == 16)
    {
        // values must hold at least `channels` entries, and v can hold at most four.
        uint16_t v[4] = {};
        for (int c = 0; c < channels; ++c)
            v[c] = static_cast<uint16_t> (values[c]);
        // set8u and set16u fill every pixel of the w x h area, each row starting step bytes after
        // the previous one.
        qn_imaging::set16u (v, channels, reinterpret_cast<uint16_t*> (data), step, w, h);
    }
    else
    {
        uint8_t v[4] = {};
        for (int c = 0; c < channels; ++c)
            v[c] = static_cast<uint8_t> (values[c]);
        qn_imaging::set8u (v, channels, data, step, w, h);
    }
    buffer->unlock();
    tile->setContainer (buffer.get());
    return tile;
}
}
