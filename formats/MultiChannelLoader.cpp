/*
 * Combines three single-channel tile loaders, one per colour, into one RGB loader. Geometry and
 * file facts come from the red loader alone. readTile reads the same tile from all three loaders,
 * checks that they agree, interleaves the planes into an RGB or RGB16 tile, and converts it to the
 * requested type. createMultiChannelLoader fixes the output type from red's pixel type;
 * checkChannelLoader vets each chosen file against red, and openChannelLoader opens one channel's
 * file.
 */
#include "formats/MultiChannelLoader.h"

#include "core/imageContainer.h"
#include "formats/SVSTileLoader.h"
#include "formats/TIFFVirtualTileLoader.h"
#include "platform/qn_convert.h"

#include <new>
#include <vector>

namespace
{
    bool isGreyType (int type) { return type == PixelType_Gray || type == PixelType_Gray16; }

    // Keeps a container locked for the scope.
    class Locked
    {
    public:
        // Locks in the constructor and unlocks in the destructor, so the four containers in
        // readTile are unlocked in reverse order at the end of their block.
        explicit Locked (imageContainer& c) : container (c) { container.lock (data, step); }
        ~Locked() { container.unlock(); }
        Locked (const Locked&) = delete;
        Locked& operator= (const Locked&) = delete;

        uint8_t* data = nullptr;
        int step = 0;

    private:
        imageContainer& container;
    };
}

MultiChannelLoader::MultiChannelLoader (int type, qn_tileloader_base* r, qn_tileloader_base* g, qn_tileloader_base* b)
    : outputType (type), red (r), green (g), blue (b)
{
}

MultiChannelLoader::~MultiChannelLoader()
{
    blue.reset();
    green.reset();
    red.reset();
}

MultiChannelLoader* createMultiChannelLoader (qn_tileloader_base* red, qn_tileloader_base* green, qn_tileloader_base* blue)
{
    if (red == nullptr || green == nullptr || blue == nullptr)
        return nullptr;

    int outputType = PixelType_None;
    // Only an 8-bit or 16-bit grey red file makes a loader: Gray gives RGB and Gray16 gives RGB16.
    // Green and blue are not examined here.
    switch (red->getPixelType (0, 0))
    {
        case PixelType_Gray:   outputType = PixelType_RGB; break;
        case PixelType_Gray16: outputType = PixelType_RGB16; break;
        default:               return nullptr;
    }

    // Allocation failure yields null; otherwise addRef is called once before the pointer is
    // returned.
    auto* loader = new (std::nothrow) MultiChannelLoader (outputType, red, green, blue);
    if (loader != nullptr)
        loader->addRef();
    return loader;
}

//==============================================================================
// Geometry and facts: the red loader's.

void MultiChannelLoader::getResolution (int image, double& outHorizontal, double& outVertical)
{
    // Every getter clears its outputs first, so a null red leaves defined values.
    outHorizontal = outVertical = 0.0;
    if (red != nullptr)
        red->getResolution (image, outHorizontal, outVertical);
}

void MultiChannelLoader::getTileSize (int image, int& outWidth, int& outHeight)
{
    outWidth = outHeight = 0;
    if (red != nullptr)
        red->getTileSize (image, outWidth, outHeight);
}

void MultiChannelLoader::getLevelSizes (int image, std::vector<qn_level_size>& out)
{
    out.clear();
    if (red != nullptr)
        red->getLevelSizes (image, out);
}

void MultiChannelLoader::getTileGrid (int level, int image, int& outAcross, int& outDown)
{
    outAcross = outDown = 0;
    if (red != nullptr)
        red->getTileGrid (level, image, outAcross, outDown);
}

void MultiChannelLoader::getLevelSize (int level, int image, int& outWidth, int& outHeight)
{
    outWidth = outHeight = 0;
    if (red != nullptr)
        red->getLevelSize (level, image, outWidth, outHeight);
}

int64_t MultiChannelLoader::getTotalTileCount (int image)
{
    return red != nullptr ? red->getTotalTileCount (image) : 0;
}

bool MultiChannelLoader::createTileDecoder (qn_ptr<qn_tileDecoder_base>& out, int image)
{
    return red != nullptr && red->createTileDecoder (out, image);
}

int MultiChannelLoader::getCompression (int image)
{
    return red != nullptr ? red->getCompression (image) : 0;
}

int MultiChannelLoader::getSubsampling (int image)
{
    return red != nullptr ? red->getSubsampling (image) : Subsampling_Other;
}

std::string MultiChannelLoader::getDescription()
{
    return red != nullptr ? red->getDescription() : std::string();
}

int64_t MultiChannelLoader::getFileSize()
{
    if (red == nullptr)
        return 0;
    // The size is the sum of all three files, not red's alone.
    int64_t total = red->getFileSize();
    if (green != nullptr)
        total += green->getFileSize();
    if (blue != nullptr)
        total += blue->getFileSize();
    return total;
}

int MultiChannelLoader::getMagnification (int image)
{
    return red != nullptr ? red->getMagnification (image) : 1;
}

bool MultiChannelLoader::tileExists (int x, int y, int level, int image)
{
    return red != nullptr && red->tileExists (x, y, level, image);
}

//==============================================================================
// Tiles

bool MultiChannelLoader::readTile (int x, int y, int level, int image, imageContainer* destination, int requestedType)
{
    if (red == nullptr || green == nullptr || blue == nullptr || destination == nullptr)
        return false;

    qn_ptr<imageContainer> channels[3];
    for (auto& channel : channels)
    {
        channel = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (channel == nullptr)
            return false;
    }

    // The channel type follows the output type fixed at creation, so a red
    // file that changed its mind cannot make us interleave the wrong width.
    const int channelType = outputType == PixelType_RGB16 ? PixelType_Gray16 : PixelType_Gray;
    if (red->getPixelType (0, 0) != channelType)
        return false;

    qn_tileloader_base* loaders[3] = { red.get(), green.get(), blue.get() };

    // Tiles at one position of levels of different sizes are pixels of
    // different scales: equal tile sizes would hide that.
    int levelWidth = 0, levelHeight = 0;
    red->getLevelSize (level, image, levelWidth, levelHeight);
    for (int i = 1; i < 3; ++i)
    {
        int w = 0, h = 0;
        loaders[i]->getLevelSize (level, image, w, h);
        if (w != levelWidth || h != levelHeight)
            return false;
    }

    // All three tiles are read at the channel type, so each holds one-byte or two-byte samples
    // matching outputType.
    for (int i = 0; i < 3; ++i)
        if (! loaders[i]->readTile (x, y, level, image, channels[i].get(), channelType))
            return false;

    // The three files are only expected to agree: a channel tile of another
    // size or type would be read past its end, so the tile is refused.
    const int width = channels[0]->getWidth();
    const int height = channels[0]->getHeight();
    if (width < 1 || height < 1)
        return false;
    for (const auto& channel : channels)
        if (! channel->isAllocated() || channel->getType() != channelType
             || channel->getWidth() != width || channel->getHeight() != height)
            return false;

    // The destination is recreated at the tile's size and outputType, whatever it held before.
    if (! destination->create (outputType, width, height, false))
        return false;

    {
        Locked r (*channels[0]), g (*channels[1]), b (*channels[2]), out (*destination);
        // Each plane keeps its own step, because the three containers may pad their rows
        // differently.
        const int steps[3] = { r.step, g.step, b.step };
        if (outputType == PixelType_RGB16)
        {
            const uint16_t* planes[3] = { reinterpret_cast<const uint16_t*> (r.data), reinterpret_cast<const uint16_t*> (g.data),
                                          reinterpret_cast<const uint16_t*> (b.data) };
            qn_imaging::interleaveP3C3_16u (planes, steps, reinterpret_cast<uint16_t*> (out.data), out.step, width, height);
        }
        else
        {
            const uint8_t* planes[3] = { r.data, g.data, b.data };
            qn_imaging::interleaveP3C3_8u (planes, steps, out.data, out.step, width, height);
        }
    }

    // Interleaving always produces outputType; conversion to the caller's type comes last, and its
    // result is readTile's result.
    return destination->convertTo (requestedType);
}

//==============================================================================
// The open road of the separate-channel command

std::string checkChannelLoader (qn_tileloader_base& loader, qn_tileloader_base* red)
{
    // For the first file red is null and only greyness is checked. Later files must match red's
    // pixel type, level-0 size, tile size and full list of level sizes, all for image 0. The first
    // mismatch returns the user's message; an empty string means the file is accepted.
    const int type = loader.getPixelType (0, 0);
    if (! isGreyType (type))
        return "Only grayscale images are supported for this operation.";
    if (red == nullptr)
        return {};

    if (type != red->getPixelType (0, 0))
        return "File contains different image format from previous file.";

    int w = 0, h = 0, rw = 0, rh = 0;
    loader.getLevelSize (0, 0, w, h);
    red->getLevelSize (0, 0, rw, rh);
    if (w != rw || h != rh)
        return "File is not the same size as previous file.";

    loader.getTileSize (0, w, h);
    red->getTileSize (0, rw, rh);
    if (w != rw || h != rh)
        return "File does not have the same tile size as previous file.";

    // Every level is read from the three files at once.
    std::vector<qn_level_size> levels, redLevels;
    loader.getLevelSizes (0, levels);
    red->getLevelSizes (0, redLevels);
    if (levels != redLevels)
        return "File does not have the same levels as previous file.";
    return {};
}

bool openChannelLoader (qn_stream* stream, qn_ptr<qn_tileloader_base>* out)
{
    if (stream == nullptr || out == nullptr)
        return false;
    // The slide loader is tried first, and the virtual TIFF loader only when that fails.
    return openSlideLoader (stream, out) || openVirtualTiffLoader (stream, out);
}
