/*
 * Writes and checks the 40-byte header of a bottom-up 24-bit bitmap, and turns such a bitmap into
 * a BMP file, a toolkit image or PNG bytes. Each conversion first runs readHeader, so a header
 * that does not describe its bytes yields an empty result.
 */
#include "platform/gui/DibFormat.h"

#include <cstring>
#include <limits>

namespace
{
    // These helpers are little-endian: the lowest byte goes first.
    void put16 (uint8_t* p, uint32_t v)
    {
        p[0] = uint8_t (v);
        p[1] = uint8_t (v >> 8);
    }

    void put32 (uint8_t* p, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p[i] = uint8_t (v >> (8 * i));
    }

    uint32_t get16 (const uint8_t* p) { return uint32_t (p[0]) | uint32_t (p[1]) << 8; }

    uint32_t get32 (const uint8_t* p)
    {
        return uint32_t (p[0]) | uint32_t (p[1]) << 8 | uint32_t (p[2]) << 16 | uint32_t (p[3]) << 24;
    }
}

int64_t DibFormat::rowStep (int64_t width)
{
    if (width < 1)
        return 0;
    // Pads 3 bytes per pixel up to a multiple of 4: a width of 5 needs 15 bytes, stored as (15 +
    // 3) / 4 * 4 = 16.
    return (3 * width + 3) / 4 * 4;
}

uint64_t DibFormat::totalBytes (int64_t width, int64_t height)
{
    // Widths and heights come from int32 fields, so the products stay far
    // inside 64 bits.
    if (width < 1 || height < 1 || width > std::numeric_limits<int32_t>::max()
        || height > std::numeric_limits<int32_t>::max())
        return 0;
    // For example, 5 x 2 gives 40 + 2 x 16 = 72.
    const uint64_t total = headerBytes + uint64_t (height) * uint64_t (rowStep (width));
    // Keeps the total within the 32-bit size field that fileHeader writes.
    if (total > uint64_t (std::numeric_limits<int32_t>::max()))
        return 0;
    return total;
}

void DibFormat::writeHeader (uint8_t* d, int32_t width, int32_t height)
{
    std::memset (d, 0, headerBytes);
    put32 (d + 0, uint32_t (headerBytes));
    put32 (d + 4, uint32_t (width));
    put32 (d + 8, uint32_t (height));
    put16 (d + 12, 1);
    put16 (d + 14, 24);
    // compression (16), image size, resolutions and colour counts stay 0
}

bool DibFormat::readHeader (const uint8_t* dib, size_t size, int& outWidth, int& outHeight)
{
    outWidth = outHeight = 0;
    if (dib == nullptr || size < headerBytes)
        return false;
    const auto width = int32_t (get32 (dib + 4));
    const auto height = int32_t (get32 (dib + 8));
    // Only the exact header that writeHeader writes passes. Width and height are then checked
    // through totalBytes, which refuses values below 1, so negative heights fail too.
    if (get32 (dib) != headerBytes || get16 (dib + 12) != 1 || get16 (dib + 14) != 24 || get32 (dib + 16) != 0)
        return false;
    const uint64_t needed = totalBytes (width, height);
    // A needed size below size passes, so trailing bytes are allowed.
    if (needed == 0 || needed > size)
        return false;
    outWidth = width;
    outHeight = height;
    return true;
}

std::array<uint8_t, DibFormat::fileHeaderBytes> DibFormat::fileHeader (uint64_t dibBytes)
{
    std::array<uint8_t, fileHeaderBytes> h {};
    h[0] = 'B';
    h[1] = 'M';
    // The file size counts these 14 bytes plus the whole bitmap. The pixel offset at byte 10 is 14
    // + 40 = 54.
    put32 (h.data() + 2, uint32_t (fileHeaderBytes + dibBytes));
    // two reserved 16-bit words stay 0
    put32 (h.data() + 10, uint32_t (fileHeaderBytes + headerBytes));
    return h;
}

std::vector<uint8_t> DibFormat::toBmpFile (const std::vector<uint8_t>& dib)
{
    int width = 0, height = 0;
    if (! readHeader (dib.data(), dib.size(), width, height))
        return {};
    // fileHeader is given the vector's full size, so any trailing bytes are counted and copied
    // too.
    const auto header = fileHeader (dib.size());
    std::vector<uint8_t> file;
    file.reserve (header.size() + dib.size());
    file.insert (file.end(), header.begin(), header.end());
    file.insert (file.end(), dib.begin(), dib.end());
    return file;
}

juce::Image DibFormat::toImage (const std::vector<uint8_t>& dib)
{
    int width = 0, height = 0;
    if (! readHeader (dib.data(), dib.size(), width, height))
        return {};

    juce::Image image (juce::Image::RGB, width, height, false);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    const int64_t step = rowStep (width);
    for (int y = 0; y < height; ++y)
    {
        // Stored bottom-up.
        const uint8_t* source = dib.data() + headerBytes + size_t (height - 1 - y) * size_t (step);
        uint8_t* line = pixels.getLinePointer (y);
        for (int x = 0; x < width; ++x)
        {
            auto* pixel = reinterpret_cast<juce::PixelRGB*> (line + size_t (x) * size_t (pixels.pixelStride));
            // The stored order is B, G, R, so source[3x + 2] is red and source[3x] is blue; alpha
            // is fixed at 255.
            pixel->setARGB (255, source[3 * x + 2], source[3 * x + 1], source[3 * x]);
        }
    }
    return image;
}

std::vector<uint8_t> DibFormat::toPngFile (const std::vector<uint8_t>& dib)
{
    const juce::Image image = toImage (dib);
    // An invalid image here means readHeader refused the bitmap.
    if (! image.isValid())
        return {};
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, stream))
        return {};
    const auto* bytes = static_cast<const uint8_t*> (stream.getData());
    return std::vector<uint8_t> (bytes, bytes + stream.getDataSize());
}
