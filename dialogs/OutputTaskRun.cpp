#include "dialogs/OutputTaskRun.h"

#include "core/imageContainer.h"
#include "dialogs/ExportOptionsRules.h"
#include "dialogs/OutputPixels.h"
#include "platform/qn_safe_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
    using export_options::Rect;

    // One tile of the region: its key, the part of it inside the region (in
    // the level's pixels) and where that part lands in the output.
    struct TileVisit
    {
        TileKey key;
        Rect part;
        Rect out;
    };

    // One band of the output: a row of tiles, as high as a tile (less at
    // the region's edges), in output order.
    struct Band
    {
        int top = 0;
        int height = 0;
        std::vector<TileVisit> tiles;
    };

    struct Plan
    {
        int width = 0;            // the output's size
        int height = 0;
        int bandHeight = 0;       // a whole band's rows: a tile's height, or its width when turned
        std::vector<Band> bands;
        int64_t tileCount = 0;
    };

    // Where a rectangle of the region (level pixels) lands in the output
    // turned `rotation` quarter turns clockwise.
    Rect mapToOutput (const Rect& part, const Rect& region, int rotation)
    {
        const int u = part.x - region.x;
        const int v = part.y - region.y;
        switch (rotation)
        {
            case 1:  return { region.height - v - part.height, u, part.height, part.width };
            case 2:  return { region.width - u - part.width, region.height - v - part.height, part.width, part.height };
            case 3:  return { v, region.width - u - part.width, part.height, part.width };
            default: return { u, v, part.width, part.height };
        }
    }

    Rect intersect (const Rect& a, const Rect& b)
    {
        const int64_t left = std::max (a.x, b.x);
        const int64_t top = std::max (a.y, b.y);
        const int64_t right = std::min (int64_t (a.x) + a.width, int64_t (b.x) + b.width);
        const int64_t bottom = std::min (int64_t (a.y) + a.height, int64_t (b.y) + b.height);
        if (right <= left || bottom <= top)
            return {};
        return { int (left), int (top), int (right - left), int (bottom - top) };
    }

    // The tiles the region touches, band by band from the top of the output
    // and within a band from its left.
    Plan makePlan (const Rect& region, int tileWidth, int tileHeight, int level, int rotation)
    {
        Plan plan;
        const bool turned = (rotation & 1) != 0;
        plan.width = turned ? region.height : region.width;
        plan.height = turned ? region.width : region.height;
        plan.bandHeight = turned ? tileWidth : tileHeight;

        const int firstColumn = region.x / tileWidth;
        const int lastColumn = (region.x + region.width - 1) / tileWidth;
        const int firstRow = region.y / tileHeight;
        const int lastRow = (region.y + region.height - 1) / tileHeight;
        const int across = lastColumn - firstColumn + 1;
        const int down = lastRow - firstRow + 1;

        const int bandCount = turned ? across : down;
        const int tilesPerBand = turned ? down : across;
        plan.bands.resize (size_t (bandCount));
        for (int Y = 0; Y < bandCount; ++Y)
        {
            Band& band = plan.bands[size_t (Y)];
            band.tiles.reserve (size_t (tilesPerBand));
            for (int X = 0; X < tilesPerBand; ++X)
            {
                int column = 0, row = 0;
                switch (rotation)
                {
                    case 1:  column = firstColumn + Y; row = lastRow - X; break;
                    case 2:  column = lastColumn - X;  row = lastRow - Y; break;
                    case 3:  column = lastColumn - Y;  row = firstRow + X; break;
                    default: column = firstColumn + X; row = firstRow + Y; break;
                }
                const Rect tileRect { column * tileWidth, row * tileHeight, tileWidth, tileHeight };
                TileVisit visit;
                visit.key = { column, row, level };
                visit.part = intersect (tileRect, region);
                visit.out = mapToOutput (visit.part, region, rotation);
                band.tiles.push_back (visit);
            }
            band.top = band.tiles.front().out.y;
            band.height = band.tiles.front().out.height;
        }
        plan.tileCount = int64_t (across) * down;
        return plan;
    }

    OutputTaskResult failed (OutputTaskResult result, const std::string& cause)
    {
        result.outcome = OutputTaskResult::Outcome::failed;
        result.cause = cause;
        return result;
    }

    // The caches the export filled are emptied after every band, so that
    // memory stays at about one band whatever the level's size.
    void trimAfterBand (qn_tile_layer* layer)
    {
        qn_ptr<qn_tile_layer> coarsest (layer);
        while (auto next = coarsest->coarserRef())
            coarsest = std::move (next);
        // A forced trim of a layer also empties every finer one: from the
        // coarsest layer it covers the export layer and all coarser ones.
        trimTileCache (coarsest.get(), true);

        if (auto finer = layer->finerRef())
            trimChainResults (finer.get(), false);
        if (auto thread = layer->threadRef())
            trimResults (thread.get(), layer->getRequesterBit(), false);
    }

    // The pixels of one tile's part, read-only (never locked: the view may
    // be reading the same buffer), checked against the part's size.
    bool partPixels (qn_zoom_tile_base* tile, const TileVisit& visit, int tileWidth, int tileHeight,
                     qn_ptr<imageContainer>& buffer, const uint8_t*& data, int& step)
    {
        if (tile == nullptr || ! tile->getContainer (buffer, -1) || buffer == nullptr || buffer->peekData() == nullptr)
            return false;
        const int x = visit.part.x - visit.key.x * tileWidth;
        const int y = visit.part.y - visit.key.y * tileHeight;
        if (x + visit.part.width > buffer->getWidth() || y + visit.part.height > buffer->getHeight())
            return false;
        step = buffer->getStep();
        data = buffer->peekData() + ptrdiff_t (y) * step + ptrdiff_t (x) * buffer->getBytesPerPixel();
        return true;
    }
}

namespace
{
    // Where the run gets its tiles. The level's own workers read the next
    // band ahead (under the export's requester bit) while the run encodes
    // and writes the current one; whatever they have not finished when the
    // run needs it, the run reads itself through the blocking lookup. What
    // the workers read ahead is never filed in the layer's cache: the run
    // empties the caches after every band anyway.
    class TileSource
    {
    public:
        explicit TileSource (qn_tile_layer* layerToRead) : layer (layerToRead), thread (layerToRead->threadRef()) {}

        ~TileSource() { forget(); }

        TileSource (const TileSource&) = delete;
        TileSource& operator= (const TileSource&) = delete;

        // Asks the workers for a band's tiles, its left end first (their
        // queue hands out the newest request first); room is left in the
        // queue for the views' own requests.
        void readAhead (const Band& band)
        {
            if (thread == nullptr)
                return;
            const int room = std::max (0, tileTiming().urgentCapacity.load() - reservedForViews);
            const int count = std::min (int (band.tiles.size()), room);
            for (int i = count - 1; i >= 0; --i)
                enqueueTileRequest (band.tiles[size_t (i)].key, thread.get(), Requester_Export);
            requested = requested || count > 0;
        }

        // A tile the workers finished for the run.
        bool takeReadAhead (const TileKey& key, qn_ptr<qn_zoom_tile_base>& out)
        {
            if (thread == nullptr || ! requested)
                return false;
            TileResult result;
            if (! takeFinishedTile (key, thread.get(), Requester_Export, result))
                return false;
            return wrapTileResult (thread->getPixelType(), key, result.buffer.get(), out) && out != nullptr;
        }

        // The tile, read now when the workers do not have it; its request
        // is taken back first, so that they do not read it as well.
        bool get (const TileKey& key, qn_ptr<qn_zoom_tile_base>& out)
        {
            if (takeReadAhead (key, out))
                return true;
            if (thread != nullptr && requested)
                thread->getQueue().cancelWaiting (key, Requester_Export);
            getTileBlocking (layer, key, &out);
            return out != nullptr;
        }

        // Drops whatever the workers still hold or read for the run.
        void forget()
        {
            if (thread != nullptr && requested)
                thread->getQueue().withdraw (Requester_Export);
            requested = false;
        }

    private:
        static constexpr int reservedForViews = 32;

        qn_tile_layer* layer;
        qn_ptr<qn_tile_thread> thread;
        bool requested = false;
    };
}

std::unique_ptr<OutputBandWriter> createOutputWriter (int format, OutputFileStream* stream, int quality,
                                                      const OutputScale& scale)
{
    switch (format)
    {
        case export_options::Format_Jpeg:
            return createJpegBandWriter (stream, quality);
        case export_options::Format_TiffUncompressed:
        case export_options::Format_TiffLzw:
            return createTiffBandWriter (stream, format, scale);
        default:
            return nullptr;
    }
}

OutputTaskResult runOutputTask (const OutputViewSnapshot& view, const OutputTaskInputs& inputs,
                                OutputTaskControl& control, const OutputWriterFactory& makeWriter)
{
    OutputTaskResult result;
    if (view.chainRoot == nullptr)
        return failed (result, "There is no image to export.");
    if (! export_options::isKnownFormat (inputs.format))
        return failed (result, "The file format " + std::to_string (inputs.format) + " is not one the viewer writes.");

    // The layer of the chosen size; each step coarser halves the resolution
    // and the magnification.
    OutputScale scale { view.resolutionX, view.resolutionY, view.magnification > 0.0 ? view.magnification : 0.0 };
    qn_ptr<qn_tile_layer> layer = view.chainRoot;
    for (;;)
    {
        int w = 0, h = 0;
        layer->getSize (w, h);
        if (w == inputs.levelWidth && h == inputs.levelHeight)
            break;
        layer = layer->coarserRef();
        if (layer == nullptr)
            return failed (result, "No level of the image is " + std::to_string (inputs.levelWidth) + " x "
                                   + std::to_string (inputs.levelHeight) + " pixels.");
        if (scale.resolutionX > 0.0 && scale.resolutionY > 0.0)
        {
            scale.resolutionX /= 2.0;
            scale.resolutionY /= 2.0;
        }
        scale.magnification /= 2.0;
    }

    // The region, kept inside the level; none given means the whole level.
    const bool wholeLevel = inputs.regionX == 0 && inputs.regionY == 0
                         && ((inputs.regionWidth == 0 && inputs.regionHeight == 0)
                             || (inputs.regionWidth == inputs.levelWidth && inputs.regionHeight == inputs.levelHeight));
    const Rect region = wholeLevel ? Rect { 0, 0, inputs.levelWidth, inputs.levelHeight }
                                   : export_options::clipToImage ({ inputs.regionX, inputs.regionY, inputs.regionWidth,
                                                                    inputs.regionHeight },
                                                                  inputs.levelWidth, inputs.levelHeight);
    if (region.isEmpty())
        return failed (result, "The region to export lies outside the image.");

    const int rotation = inputs.useCurrentRotation ? (view.rotation & 3) : 0;
    const bool eightBitRule = inputs.reduceTo8Bits || inputs.format == export_options::Format_Jpeg;
    const int bandType = output_pixels::bandTypeFor (view.channel, view.grayscale, eightBitRule);
    if (bandType < 0)
        return failed (result, "The view shows its image in a way no export writes.");
    result.bandType = bandType;

    int tileWidth = 0, tileHeight = 0;
    layer->getTileSize (tileWidth, tileHeight);
    if (tileWidth <= 0 || tileHeight <= 0)
        return failed (result, "The image's level has no tiles.");

    const Plan plan = makePlan (region, tileWidth, tileHeight, layer->getLevel(), rotation);
    result.outputWidth = plan.width;
    result.outputHeight = plan.height;
    result.tilesToRead = plan.tileCount;

    if (inputs.format == export_options::Format_Jpeg
        && (plan.width > export_options::jpegSideLimit || plan.height > export_options::jpegSideLimit))
        return failed (result, "JPEG files can be at most " + std::to_string (export_options::jpegSideLimit)
                               + " pixels on a side; this output is " + std::to_string (plan.width) + " x "
                               + std::to_string (plan.height) + ".");

    // The band: as wide as the output, one tile high.
    const int bandBytes = imageContainer::bytesPerPixel (bandType, 0);
    auto band = qn_ptr<imageContainer>::adopt (createImageContainer());
    if (band == nullptr || ! band->create (bandType, plan.width, plan.bandHeight, false))
        return failed (result, "There is not enough memory for a band of " + std::to_string (plan.width) + " x "
                               + std::to_string (plan.bandHeight) + " pixels.");
    uint8_t* bandData = nullptr;
    int bandStep = 0;
    band->lock (bandData, bandStep);
    struct Unlock { imageContainer* c; ~Unlock() { c->unlock(); } } unlockBand { band.get() };

    qn_safe_file::StagedFile file;
    if (const auto created = file.create (inputs.path); ! created.ok)
        return failed (result, created.reason);

    qn_ptr<OutputFileStream> stream (new OutputFileStream (file.descriptor()));
    std::unique_ptr<OutputBandWriter> writer = makeWriter
        ? makeWriter (inputs.format, stream.get(), inputs.quality, scale)
        : createOutputWriter (inputs.format, stream.get(), inputs.quality, scale);
    if (writer == nullptr)
        return failed (result, "The file's writer could not be made.");

    const OutputBandWriter::StopRequest stop = [&control] { return control.shouldStop(); };
    auto cancelled = [&result]
    {
        result.outcome = OutputTaskResult::Outcome::cancelled;
        return result;
    };

    OutputBandWriter::Status status = writer->begin (plan.width, plan.height, bandType, plan.bandHeight);
    if (status != OutputBandWriter::Status::written)
        return status == OutputBandWriter::Status::stopped ? cancelled() : failed (result, writer->getFailure());

    const bool useFilters = inputs.applyColourAdjustments && ! view.filters.empty();
    auto filtered = qn_ptr<imageContainer>::adopt (createImageContainer());
    std::vector<uint8_t> converted;

    // The first band is read by the run alone: a small export reads each
    // tile once, and the workers get their head start while it is written.
    TileSource tiles (layer.get());

    // One tile's part: filters, conversion, and its quarter-turned copy
    // into the band.
    auto placeTile = [&] (const Band& b, const TileVisit& visit, qn_zoom_tile_base* tile) -> bool
    {
        qn_ptr<imageContainer> buffer;
        const uint8_t* data = nullptr;
        int step = 0;
        if (! partPixels (tile, visit, tileWidth, tileHeight, buffer, data, step))
        {
            result.cause = "The tile at column " + std::to_string (visit.key.x) + ", row "
                         + std::to_string (visit.key.y) + " of the level could not be read.";
            return false;
        }

        const int sourceType = buffer->getType();
        const int w = visit.part.width;
        const int h = visit.part.height;

        // The view's filters change a private copy of the part.
        if (useFilters)
        {
            if (filtered == nullptr || ! filtered->create (sourceType, w, h, false))
            {
                result.cause = "There is not enough memory to adjust a tile's colours.";
                return false;
            }
            uint8_t* copy = nullptr;
            int copyStep = 0;
            filtered->lock (copy, copyStep);
            const size_t rowBytes = size_t (w) * size_t (filtered->getBytesPerPixel());
            for (int y = 0; y < h; ++y)
                std::memcpy (copy + ptrdiff_t (y) * copyStep, data + ptrdiff_t (y) * step, rowBytes);
            filtered->unlock();
            for (const auto& filter : view.filters)
                filter->apply (filtered.get());
            data = filtered->peekData();
            step = filtered->getStep();
        }

        if (! output_pixels::isPlainCopy (sourceType, view.channel, view.grayscale, bandType))
        {
            const int convertedStep = w * bandBytes;
            converted.resize (size_t (convertedStep) * size_t (h));
            if (! output_pixels::convertPiece (data, step, sourceType, w, h, view.channel, bandType,
                                               converted.data(), convertedStep))
            {
                result.cause = "The tile's pixels (type " + std::to_string (sourceType)
                             + ") cannot be converted for this export.";
                return false;
            }
            data = converted.data();
            step = convertedStep;
        }

        uint8_t* target = bandData + ptrdiff_t (visit.out.y - b.top) * bandStep + ptrdiff_t (visit.out.x) * bandBytes;
        output_pixels::copyTurned (data, step, w, h, bandBytes, rotation, target, bandStep);

        ++result.tilesRead;
        control.progress (double (result.tilesRead) / double (plan.tileCount));
        return true;
    };

    for (size_t bandIndex = 0; bandIndex < plan.bands.size(); ++bandIndex)
    {
        const Band& b = plan.bands[bandIndex];

        // The workers took the band from its left end: the run takes what
        // they finished from there, and reads what they have not reached
        // from the right end, until the two meet.
        size_t left = 0;
        size_t right = b.tiles.size();
        while (left < right)
        {
            if (control.shouldStop())
                return cancelled();

            qn_ptr<qn_zoom_tile_base> tile;
            const TileVisit* visit = nullptr;
            if (tiles.takeReadAhead (b.tiles[left].key, tile))
            {
                visit = &b.tiles[left++];
            }
            else
            {
                visit = &b.tiles[--right];
                tiles.get (visit->key, tile);
            }
            if (! placeTile (b, *visit, tile.get()))
                return failed (result, result.cause);
        }

        // The next band is read while this one is written.
        tiles.forget();
        if (bandIndex + 1 < plan.bands.size())
            tiles.readAhead (plan.bands[bandIndex + 1]);

        status = writer->writeRows (bandData, bandStep, b.height, stop);
        if (status != OutputBandWriter::Status::written)
            return status == OutputBandWriter::Status::stopped ? cancelled() : failed (result, writer->getFailure());

        trimAfterBand (layer.get());
    }
    tiles.forget();

    status = writer->finish (stop);
    if (status != OutputBandWriter::Status::written)
        return status == OutputBandWriter::Status::stopped ? cancelled() : failed (result, writer->getFailure());

    writer.reset();
    stream = nullptr;
    if (const auto committed = file.commit(); ! committed.ok)
        return failed (result, committed.reason);

    result.outcome = OutputTaskResult::Outcome::written;
    return result;
}
