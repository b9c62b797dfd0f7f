// The writer's tiled mode: queueing tiles, the encoder threads, writing
// tiles into the file once each, the thumbnail carried as JPEG bytes, and
// aborting.

#include "formats/qn_svs_saver.h"

#include "codecs/qn_j2k_tile_encoder.h"
#include "codecs/qn_jpeg_markers.h"
#include "codecs/qn_jpeg_tile_decoder.h"
#include "core/qn_report.h"
#include "platform/qn_imaging.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
    // While the threads ask the producer to pause it looks again every
    // millisecond, and after this many looks it queues anyway: a stalled
    // thread must not stall the producer for ever.
    constexpr int kPausePollMs = 1;
    constexpr int kMaxPausePolls = 30000;

    int64_t ceilDiv (int64_t a, int64_t b) { return b <= 0 ? 0 : (a + b - 1) / b; }

    // The size of a chroma plane for a luma plane of w x h sampled as the
    // SubsamplingCode says; (0, 0) for codes without a plane layout.
    void chromaSize (int code, int w, int h, int& outW, int& outH)
    {
        outW = outH = 0;
        switch (code)
        {
            case Subsampling_None:       outW = w;           outH = h;           break;
            case Subsampling_HalfWidth:  outW = (w + 1) / 2; outH = h;           break;
            case Subsampling_HalfHeight: outW = w;           outH = (h + 1) / 2; break;
            case Subsampling_HalfBoth:   outW = (w + 1) / 2; outH = (h + 1) / 2; break;
            default: break;
        }
    }

    // The PixelType the encoder is given for a directory's samples: JPEG and
    // JPEG 2000 take 8-bit RGB (converting to YCbCr themselves) or grey;
    // uncompressed and LZW tiles store the directory's samples, YCbCr ones
    // as RGB, which is what their photometric says. -1 when the
    // compression cannot carry the samples.
    int encodingTypeFor (int compression, int directoryPixelType)
    {
        const bool eightBitOnly = compression == TiffCompression_JPEG || compression == TiffCompression_JPEG2000;
        switch (directoryPixelType)
        {
            case PixelType_YCbCr:
            case PixelType_RGB:    return PixelType_RGB;
            case PixelType_Gray:   return PixelType_Gray;
            case PixelType_Gray16:
            case PixelType_RGB16:  return eightBitOnly ? PixelType_None : directoryPixelType;
            default:               return PixelType_None;
        }
    }

    // Makes `into` a copy of the source grown to w x h by repeating its last
    // column and row: TIFF stores whole tiles, and readers refuse or misread
    // short ones. `into` keeps its memory when it has the size already.
    bool padInto (imageContainer* source, int w, int h, qn_ptr<imageContainer>& into)
    {
        if (into == nullptr)
            into = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (into == nullptr || ! into->create (source->getType(), w, h, false))
            return false;
        uint8_t* src = nullptr;
        uint8_t* dst = nullptr;
        int srcStep = 0, dstStep = 0;
        source->lock (src, srcStep);
        into->lock (dst, dstStep);
        if (source->getBitsPerChannel() == 16)
            qn_imaging::copyReplicateBorder16u (reinterpret_cast<const uint16_t*> (src), srcStep, source->getWidth(), source->getHeight(),
                                                reinterpret_cast<uint16_t*> (dst), dstStep, w, h, 0, 0, source->getChannels());
        else
            qn_imaging::copyReplicateBorder8u (src, srcStep, source->getWidth(), source->getHeight(),
                                               dst, dstStep, w, h, 0, 0, source->getChannels());
        into->unlock();
        source->unlock();
        return true;
    }

    // Makes `into` a private copy of a source's container, converted to `type`.
    bool copyInto (imageContainer* source, int type, qn_ptr<imageContainer>& into)
    {
        if (into == nullptr)
            into = qn_ptr<imageContainer>::adopt (createImageContainer());
        return into != nullptr && (source->getType() == type ? into->cloneFrom (source, false) : into->importFrom (type, source));
    }

    // Encoder threads run one step above normal, so that the tiles keep up
    // with a producer that reads and scales on its own thread. Lowering the
    // nice value needs privilege; without it the threads run at normal.
    void raiseThreadPriority()
    {
        const auto tid = static_cast<id_t> (::syscall (SYS_gettid));
        errno = 0;
        const int current = ::getpriority (PRIO_PROCESS, tid);
        if ((current == -1 && errno != 0) || ::setpriority (PRIO_PROCESS, tid, current - 1) != 0)
            qn_report ("Failed to increase thread priority\n");
    }
}

//==============================================================================
// Encoders

qn_ptr<qn_tileEncoder_base> createTileEncoderFor (int compression, bool minimalLayout, uint8_t jpegEncoderFlag,
                                                  uint8_t j2kEncoderFlag)
{
    qn_ptr<qn_tileEncoder_base> encoder;
    switch (compression)
    {
        case TiffCompression_None:
            createUncompressedEncoder (encoder);
            break;
        case TiffCompression_LZW:
            createLzwTileEncoder (encoder);
            break;
        case TiffCompression_JPEG:
            encoder = qn_ptr<qn_tileEncoder_base>::adopt (createJpegTileEncoder());
            if (encoder != nullptr)
            {
                encoder->setTableFlags (minimalLayout ? 1 : 0, minimalLayout ? 1 : 0);
                encoder->setOptimizeCoding (jpegEncoderFlag);
            }
            break;
        case TiffCompression_JPEG2000:
            createJ2kTileEncoder (encoder);
            if (encoder != nullptr)
                encoder->setJ2kFlag (j2kEncoderFlag);
            break;
        default:
            break;
    }
    return encoder;
}

//==============================================================================
// Queueing

qn_svs_ifdDir* qn_svs_saver::findTiledDirectory (int levelCode)
{
    if (! stripMode && mainDirectory.tiled && mainDirectory.levelCode == levelCode)
        return &mainDirectory;
    for (auto& d : directories)
        if (d->levelCode == levelCode)
            return (d->tiled || (d->levelCode == -1 && ! d->fromJpegData)) ? d.get() : nullptr;
    return nullptr;
}

bool qn_svs_saver::placeDirectoriesForTiles()
{
    qn_scoped_lock fileGuard (fileLock);
    qn_scoped_lock lock (ownLock);
    if (tilesPlaced)
        return true;
    if (aborted || finished || output.getStream() == nullptr)
        return false;

    if (! mainWritten && ! writeHeaderAndMainDirectory())
    {
        qn_report ("Failed to write header and directories\n");
        return false;
    }
    // The minimal layout keeps its directories together: each directly
    // behind the one before, from 16 on, before any tile.
    if (minimalLayout)
        for (auto& d : directories)
            if (d->offset == 0 && ! d->write (output, false, true))
            {
                qn_report ("Failed to write header and directories\n");
                return false;
            }
    tilesPlaced = true;
    return true;
}

bool qn_svs_saver::checkTileSource (const qn_svs_ifdDir& d, int column, int row, int planeCode, qn_tile_source& source) const
{
    // The part of the tile inside the image, and the size the tile is stored at.
    int visibleW = 0, visibleH = 0, storedW = 0, storedH = 0;
    if (d.tiled)
    {
        storedW = d.tileWidth;
        storedH = d.tileLength;
        visibleW = static_cast<int> (std::min<int64_t> (storedW, int64_t (d.imageWidth) - int64_t (column) * storedW));
        visibleH = static_cast<int> (std::min<int64_t> (storedH, int64_t (d.imageLength) - int64_t (row) * storedH));
    }
    else
    {
        storedW = visibleW = d.imageWidth;
        storedH = visibleH = static_cast<int> (std::min<int64_t> (d.rowsPerStrip, int64_t (d.imageLength) - int64_t (row) * d.rowsPerStrip));
    }
    auto fits = [&] (int w, int h) { return (w == visibleW && h == visibleH) || (w == storedW && h == storedH); };

    const int kind = source.getKind();
    if (kind == TileSourceKind_Encoded)
    {
        qn_ptr<qn_raw_tile> bytes;
        return source.getEncodedBytes (bytes) && bytes != nullptr && bytes->getData() != nullptr && bytes->getByteSize() > 0;
    }
    if (kind == TileSourceKind_Planes)
    {
        qn_ptr<imageContainer> planes[3];
        for (int i = 0; i < 3; ++i)
            if (! source.getContainer (PixelType_PlaneY + i, planes[i]) || planes[i] == nullptr || ! planes[i]->isAllocated()
                 || planes[i]->getBytesPerPixel() != 1)
                return false;
        const int w = planes[0]->getWidth(), h = planes[0]->getHeight();
        int cw = 0, ch = 0;
        chromaSize (planeCode, w, h, cw, ch);
        return fits (w, h) && cw > 0
               && planes[1]->getWidth() == cw && planes[1]->getHeight() == ch
               && planes[2]->getWidth() == cw && planes[2]->getHeight() == ch;
    }
    qn_ptr<imageContainer> pixels;
    return source.getContainer (kind, pixels) && pixels != nullptr && pixels->isAllocated()
           && fits (pixels->getWidth(), pixels->getHeight());
}

bool qn_svs_saver::queueTile (int levelCode, int column, int row, qn_tile_source* source)
{
    if (source == nullptr || column < 0 || row < 0)
        return false;

    auto item = std::make_unique<qn_svstile_saver>();
    {
        qn_scoped_lock lock (ownLock);
        if (finished || aborted || output.getStream() == nullptr || ! mainDirectory.tiled || stripMode)
            return false;
        qn_svs_ifdDir* d = findTiledDirectory (levelCode);
        if (d == nullptr)
            return false;

        const bool thumbnail = ! d->tiled;
        if (thumbnail ? (column != 0 || int64_t (row) >= ceilDiv (d->imageLength, d->rowsPerStrip))
                      : (column >= d->tilesAcross || row >= d->tilesDown))
            return false;

        item->compression = thumbnail ? TiffCompression_JPEG : compression;
        item->subsampling = thumbnail ? Subsampling_HalfBoth : subsampling;
        if (source->getKind() != TileSourceKind_Encoded && source->getKind() != TileSourceKind_Planes
             && encodingTypeFor (item->compression, d->pixelType) == PixelType_None)
            return false;
        if (! checkTileSource (*d, column, row, item->subsampling, *source))
            return false;

        // The tile is coded with what its directory's JPEGTables were built
        // from: the directory's quality, colour code and table source; the
        // thumbnail's tables say 2 x 2 chroma.
        item->column = column;
        item->row = row;
        item->directory = d;
        item->output = &output;
        item->source.assign (source);
        item->quality = d->jpegQuality;
        item->colourCode = d->colourCode;
        if (! minimalLayout)
            item->tableSource = d->jpegTableSource;
    }

    {
        // A tile already written (or being written) is not coded again.
        qn_scoped_lock lock (tileDirectoryLock);
        const qn_svs_ifdDir& d = *item->directory;
        const int64_t index = d.tiled ? column + int64_t (row) * d.tilesAcross : row;
        if (size_t (index) < d.segmentStates.size() && d.segmentStates[size_t (index)] != Segment_Missing)
            return false;
    }

    if (! placeDirectoriesForTiles())
        return false;

    if (configuredEncoderThreads <= 0)
    {
        // No encoder threads: the tile is encoded on the thread that writes.
        qn_scoped_lock lock (syncLock);
        return encodeItem (*item, syncWorkspace) && writeTileItem (*item);
    }

    startEncoderThreads();
    for (int polls = 0; paused.load() && runningEncoders.get() > 0 && polls < kMaxPausePolls; ++polls)
        std::this_thread::sleep_for (std::chrono::milliseconds (kPausePollMs));

    {
        std::lock_guard<qn_critical_section> guard (queueLock);
        // Threads that could not make an encoder have ended: nobody would
        // ever take the tile.
        if (threadsStarted == 0 || runningEncoders.get() == 0 || aborted || finished)
            return false;
        tileQueue.push_back (std::move (item));
        queueSignalled = true;
    }
    queueEvent.notify_one();
    return true;
}

//==============================================================================
// Encoder threads

int qn_svs_saver::getStartedEncoderThreads() const
{
    std::lock_guard<qn_critical_section> guard (queueLock);
    return threadsStarted;
}

void qn_svs_saver::startEncoderThreads()
{
    std::lock_guard<qn_critical_section> guard (queueLock);
    if (threadsLaunched)
        return;
    threadsLaunched = true;

    for (int i = 0; i < configuredEncoderThreads && i < qn_global::maxEncoderThreads; ++i)
    {
        // Counted before it starts, so that a wait for the count never
        // misses a thread that has not got going yet.
        runningEncoders.increment();
        try
        {
            encoderThreads[i] = std::thread ([this] { encoderThreadMain(); });
        }
        catch (...)
        {
            runningEncoders.decrement();
            break;
        }
        ++threadsStarted;
        qn_reportf ("Creating SVS encoder thread %d\n", threadsStarted);
    }
}

void qn_svs_saver::encoderThreadMain()
{
    raiseThreadPriority();

    // One encoder per compression this thread meets (the writer's, and JPEG
    // for the thumbnail's strips), made when first needed.
    qn_tile_workspace workspace;

    qn_ptr<qn_tileEncoder_base>& first = workspace.encoders[compression];
    first = createTileEncoderFor (compression, minimalLayout, jpegEncoderFlag, j2kEncoderFlag);
    if (first != nullptr)
    {
        std::unique_lock<qn_critical_section> lock (queueLock);
        bool ended = false;
        while (! ended)
        {
            queueEvent.wait (lock, [this] { return queueSignalled; });
            queueSignalled = false;   // auto-reset: one waiter per signal

            while (! tileQueue.empty())
            {
                if (tileQueue.front()->isEndMarker())
                {
                    // The marker stays for the other threads: wake the next one.
                    queueSignalled = true;
                    queueEvent.notify_one();
                    ended = true;
                    break;
                }
                std::unique_ptr<qn_svstile_saver> item = std::move (tileQueue.front());
                tileQueue.pop_front();
                paused.store (producerPausedAfterTake (tileQueue.size(), paused.load()));
                // Items queued faster than the threads woke share one signal;
                // pass it on while work is left, so that no thread sleeps
                // beside a full queue.
                if (! tileQueue.empty())
                {
                    queueSignalled = true;
                    queueEvent.notify_one();
                }
                lock.unlock();

                if (encodeItem (*item, workspace))
                    writeTileItem (*item);
                // The pixels and bytes go before the lock is taken again:
                // freeing large blocks can take a while.
                item->source = nullptr;
                item->encoded = nullptr;

                lock.lock();
                item.reset();
            }
        }
    }

    workspace = qn_tile_workspace();
    {
        std::lock_guard<std::mutex> lock (encoderEndMutex);
        runningEncoders.decrement();
    }
    encoderEnded.notify_all();
}

bool qn_svs_saver::encodeItem (qn_svstile_saver& item, qn_tile_workspace& workspace)
{
    qn_ptr<qn_tileEncoder_base>& slot = workspace.encoders[item.compression];
    if (slot == nullptr)
        slot = createTileEncoderFor (item.compression, minimalLayout, jpegEncoderFlag, j2kEncoderFlag);
    if (slot == nullptr)
        return false;
    qn_tileEncoder_base& encoder = *slot;

    qn_ptr<qn_memoryWriteStream> stream;
    if (openMemoryWriteStream (stream, 4096) != StreamResult_Ok || stream == nullptr)
    {
        qn_reportf ("Failed to create memory stream for tile %d,%d failed\n", item.column, item.row);
        return false;
    }
    item.encoded = stream;

    if (! encoder.setTableSource (item.tableSource.get()))
        encoder.setQuality (item.quality);
    encoder.setSubsampling (item.subsampling);
    encoder.setColourCode (item.colourCode);

    const qn_svs_ifdDir& d = *item.directory;
    const int storedW = d.tiled ? d.tileWidth : d.imageWidth;
    const int storedH = d.tiled ? d.tileLength
                                : static_cast<int> (std::min<int64_t> (d.rowsPerStrip, int64_t (d.imageLength) - int64_t (item.row) * d.rowsPerStrip));

    bool ok = false;
    // Nothing may leave a thread, least of all an exception from a codec.
    try
    {
        const int kind = item.source->getKind();
        if (kind == TileSourceKind_Encoded)
        {
            qn_ptr<qn_raw_tile> bytes;
            ok = item.source->getEncodedBytes (bytes) && bytes != nullptr
                 && writeAllBytes (stream.get(), bytes->getData(), static_cast<uint64_t> (bytes->getByteSize()));
        }
        else
        {
            // The pixels are copied out under the source lock: a container is
            // used by one thread at a time, and one source may stand for
            // several tiles (or come twice) on several threads.
            const bool planar = kind == TileSourceKind_Planes;
            const int count = planar ? 3 : 1;
            const int type = encodingTypeFor (item.compression, d.pixelType);
            imageContainer* pixels[3] = {};
            ok = planar || type != PixelType_None;
            {
                qn_scoped_lock lock (sourceLock);
                for (int i = 0; i < count && ok; ++i)
                {
                    qn_ptr<imageContainer> shared;
                    ok = item.source->getContainer (planar ? PixelType_PlaneY + i : kind, shared) && shared != nullptr
                         && copyInto (shared.get(), planar ? shared->getType() : type, workspace.copies[i]);
                    pixels[i] = workspace.copies[i].get();
                }
            }

            // Edge tiles are stored whole, the missing part repeating the last
            // column and row.
            int cw = storedW, ch = storedH;
            if (planar)
                chromaSize (item.subsampling, storedW, storedH, cw, ch);
            for (int i = 0; i < count && ok; ++i)
            {
                const int w = i == 0 ? storedW : cw, h = i == 0 ? storedH : ch;
                if (pixels[i]->getWidth() != w || pixels[i]->getHeight() != h)
                {
                    ok = w > 0 && h > 0 && padInto (pixels[i], w, h, workspace.padded[i]);
                    pixels[i] = workspace.padded[i].get();
                }
            }

            if (ok)
                ok = planar ? encoder.encodePlanes (pixels[0], pixels[1], pixels[2], item.subsampling, stream.get())
                            : encoder.encodeTile (pixels[0], stream.get());
        }
    }
    catch (...)
    {
        ok = false;
    }

    if (! ok)
        qn_reportf ("Tile encoding of %d,%d failed\n", item.column, item.row);
    return ok;
}

bool qn_svs_saver::writeTileItem (qn_svstile_saver& item)
{
    qn_svs_ifdDir& d = *item.directory;
    const bool tiled = d.tiled != 0;
    const uint16_t offsetsTag = tiled ? TiffTag_TileOffsets : TiffTag_StripOffsets;
    const uint16_t countsTag = tiled ? TiffTag_TileByteCounts : TiffTag_StripByteCounts;
    const int64_t index = tiled ? item.column + int64_t (item.row) * d.tilesAcross : item.row;
    if (item.encoded == nullptr)
        return false;

    {
        qn_scoped_lock lock (tileDirectoryLock);
        const qn_svs_ifdItem* offsets = d.findItem (offsetsTag);
        if (offsets == nullptr || d.findItem (countsTag) == nullptr)
        {
            qn_report ("Invalid tile IFD Offset\n");
            return false;
        }
        if (index < 0 || index >= offsets->count || (tiled && item.column >= d.tilesAcross))
            return false;
        if (d.segmentStates.empty())
            d.segmentStates.assign (static_cast<size_t> (offsets->count), Segment_Missing);
        // Reserved here, under the lock: two items for one tile on two threads
        // cannot both get past this point, so a tile is written once.
        uint8_t& state = d.segmentStates[static_cast<size_t> (index)];
        if (state != Segment_Missing)
            return false;
        state = Segment_Reserved;
    }

    int64_t start = -1;
    const uint32_t length = item.encoded->getSize();
    bool ok = false;
    {
        qn_scoped_lock lock (fileLock);
        if (! aborted && output.getStream() != nullptr)
        {
            start = output.seekToEnd();
            // Tiles start at even offsets.
            if (start >= 0 && (start & 1) != 0)
                start = output.writeZeros (1) ? start + 1 : -1;
            ok = start >= 0 && output.writeBytes (item.encoded->getData(), length);
        }
    }

    qn_scoped_lock lock (tileDirectoryLock);
    uint8_t& state = d.segmentStates[static_cast<size_t> (index)];
    ok = ok && d.findItem (offsetsTag)->setLong8 (static_cast<int32_t> (index), static_cast<uint64_t> (start))
            && d.findItem (countsTag)->setLong (static_cast<int32_t> (index), length);
    state = ok ? Segment_Written : Segment_Missing;
    return ok;
}

//==============================================================================
// Ending

void qn_svs_saver::pushEndMarker (bool inFront)
{
    {
        std::lock_guard<qn_critical_section> guard (queueLock);
        auto marker = std::make_unique<qn_svstile_saver>();
        if (inFront)
            tileQueue.push_front (std::move (marker));
        else
            tileQueue.push_back (std::move (marker));
        queueSignalled = true;
    }
    queueEvent.notify_one();
}

void qn_svs_saver::clearQueue()
{
    std::lock_guard<qn_critical_section> guard (queueLock);
    tileQueue.clear();
}

void qn_svs_saver::abort()
{
    {
        // From here on no tile reaches the file, not even one being encoded now.
        qn_scoped_lock lock (fileLock);
        aborted = true;
    }
    {
        std::lock_guard<qn_critical_section> guard (queueLock);
        tileQueue.clear();
        paused.store (false);
    }
    pushEndMarker (true);
    waitForEncoderThreads();
    clearQueue();

    qn_scoped_lock lock (fileLock);
    output.setStream (nullptr);
}

bool qn_svs_saver::hasMissingSegments() const
{
    auto incomplete = [] (const qn_svs_ifdDir& d, uint16_t tag)
    {
        const qn_svs_ifdItem* offsets = d.findItem (tag);
        if (offsets == nullptr || d.segmentStates.size() != size_t (offsets->count))
            return true;
        for (const uint8_t state : d.segmentStates)
            if (state != Segment_Written)
                return true;
        return false;
    };

    if (! stripMode && (! mainDirectory.tiled || incomplete (mainDirectory, TiffTag_TileOffsets)))
        return true;
    for (const auto& d : directories)
        if (incomplete (*d, d->tiled ? TiffTag_TileOffsets : TiffTag_StripOffsets))
            return true;
    return false;
}

//==============================================================================
// The thumbnail as JPEG bytes

bool qn_svs_saver::setThumbnailFromJpeg (qn_raw_tile* jpeg)
{
    qn_scoped_lock lock (ownLock);
    if (minimalLayout)
        return true;
    if (jpeg == nullptr || jpeg->getData() == nullptr || jpeg->getByteSize() <= 0 || finished || aborted)
        return false;
    for (const auto& d : directories)
        if (d->levelCode == -1)
            return false;   // one thumbnail per file

    // Decoded only to learn its size, and that it decodes at all.
    qn_ptr<qn_TIFFJPEGTileDecoder> decoder;
    auto pixels = qn_ptr<imageContainer>::adopt (createImageContainer());
    if (! createJpegTileDecoder (decoder) || pixels == nullptr
         || ! decoder->decodeTile (0, 0, 0, jpeg->getData(), jpeg->getByteSize(), pixels.get()))
        return false;
    const int width = pixels->getWidth();
    const int height = pixels->getHeight();
    pixels = nullptr;

    // The strip is the stream without its tables, which go to JPEGTables.
    qn_ptr<qn_raw_tile> strip;
    if (! createRawTile (strip) || ! strip->allocate (jpeg->getByteSize(), width, height))
        return false;
    strip->setCompression (TiffCompression_JPEG);
    if (! stripJpegTables (jpeg, strip.get()) || strip->getByteSize() <= 0)
        return false;

    auto d = std::make_unique<qn_svs_ifdDir>();
    d->imageWidth = width;
    d->imageLength = height;
    d->levelCode = -1;
    d->jpegQuality = 70;
    d->colourCode = PixelType_YCbCr;
    d->pixelType = PixelType_YCbCr;
    d->fromJpegData = true;
    // A grey stream would sit under three samples per pixel.
    if (! applyTableSource (*d, jpeg) || d->getParsedTables().componentCount != 3 || ! buildEntries (*d, -1))
        return false;
    qn_svs_ifdItem* counts = d->findItem (TiffTag_StripByteCounts);
    if (counts == nullptr || ! counts->setLong (0, static_cast<uint32_t> (strip->getByteSize())))
        return false;
    d->segmentStates.assign (1, Segment_Missing);

    thumbnailSource = strip;
    directories.push_back (std::move (d));
    return true;
}

bool qn_svs_saver::writeJpegThumbnailBytes()
{
    for (auto& d : directories)
    {
        if (! d->fromJpegData || thumbnailSource == nullptr || d->segmentStates.empty() || d->segmentStates[0] == Segment_Written)
            continue;
        int64_t start = output.seekToEnd();
        if (start >= 0 && (start & 1) != 0)
            start = output.writeZeros (1) ? start + 1 : -1;
        if (start < 0 || ! output.writeBytes (thumbnailSource->getData(), static_cast<uint64_t> (thumbnailSource->getByteSize())))
            return false;
        qn_svs_ifdItem* offsets = d->findItem (TiffTag_StripOffsets);
        if (offsets == nullptr || ! offsets->setLong8 (0, static_cast<uint64_t> (start)))
            return false;
        d->segmentStates[0] = Segment_Written;
    }
    return true;
}
