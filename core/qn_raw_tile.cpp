#include "core/qn_raw_tile.h"

#include <cstdlib>
#include <cstring>
#include <new>

bool createRawTile (qn_ptr<qn_raw_tile>& out)
{
    auto* tile = new (std::nothrow) qn_raw_tile();
    if (tile == nullptr)
        return false;
    tile->addRef();
    out.attach (tile);
    return true;
}

qn_raw_tile::~qn_raw_tile()
{
    std::free (data);
}

bool qn_raw_tile::allocate (int newByteSize, int newWidth, int newHeight)
{
    std::free (data);
    data = nullptr;
    byteSize = 0;
    capacity = 0;

    // Sizes come from files: nothing below one byte or above the cap is asked
    // of the system.
    if (newByteSize <= 0 || newByteSize > maxByteSize)
        return false;

    data = static_cast<uint8_t*> (std::calloc (static_cast<size_t> (newByteSize), 1));
    if (data == nullptr)
        return false;

    byteSize = newByteSize;
    capacity = newByteSize;
    width = newWidth;
    height = newHeight;
    return true;
}

void qn_raw_tile::setByteSize (int newByteSize)
{
    // Only the count of valid bytes changes, never beyond the block.
    if (newByteSize < 0)
        newByteSize = 0;
    byteSize = newByteSize > capacity ? capacity : newByteSize;
}

bool qn_raw_tile::clone (qn_ptr<qn_raw_tile>& out) const
{
    qn_ptr<qn_raw_tile> copy;
    if (! createRawTile (copy))
        return false;

    copy->width = width;
    copy->height = height;
    copy->compression = compression;

    // An empty tile clones to an empty tile.
    if (data != nullptr && byteSize > 0)
    {
        if (! copy->allocate (byteSize, width, height))
            return false;
        std::memcpy (copy->data, data, static_cast<size_t> (byteSize));
    }

    out = std::move (copy);
    return true;
}
