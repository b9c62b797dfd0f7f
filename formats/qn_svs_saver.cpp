#include "formats/qn_svs_saver.h"

#include "codecs/qn_tile_encoders.h"
#include "core/qn_report.h"
#include "formats/qn_global.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

qn_svs_saver::qn_svs_saver (qn_stream* stream)
{
    output.setStream (stream);
    output.littleEndian = true;

    qn_ptr<qn_global> settings;
    getGlobalSettings (&settings);
    if (settings != nullptr && settings->getEncoderThreadsEnabled())
        configuredEncoderThreads = std::clamp (settings->getEncoderThreadCount(), 0, qn_global::maxEncoderThreads);
}

qn_svs_saver::~qn_svs_saver()
{
    // Threads still running would outlive the queue and the file they
    // write to: releasing the writer aborts it.
    bool threadsLeft = false;
    for (const auto& thread : encoderThreads)
        threadsLeft = threadsLeft || thread.joinable();
    if (threadsLeft)
        abort();
}

bool createSvsSaver (qn_stream* stream, qn_ptr<qn_svs_saver>& out)
{
    out = nullptr;
    auto* saver = new (std::nothrow) qn_svs_saver (stream);
    if (saver == nullptr)
        return false;
    out.assign (saver);
    return true;
}

void qn_svs_saver::setTileSize (int width, int height)
{
    qn_scoped_lock lock (ownLock);
    tileWidth = width;
    tileHeight = height;
}

void qn_svs_saver::waitForEncoderThreads()
{
    {
        // Polls every 100 ms; a thread that ends cuts the poll short.
        std::unique_lock<std::mutex> lock (encoderEndMutex);
        while (runningEncoders.get() > 0)
            encoderEnded.wait_for (lock, std::chrono::milliseconds (100));
    }
    // Every thread has counted itself out; all that is left of each is its return.
    for (auto& thread : encoderThreads)
        if (thread.joinable())
            thread.join();
}

//==============================================================================
// Flat images

bool qn_svs_saver::beginStrips (int width, int height, int type, int rows)
{
    qn_scoped_lock lock (ownLock);

    // Only these have a sample layout the entries can describe; RowsPerStrip
    // is a SHORT. YCbCr samples would be stored unconverted under an RGB
    // photometric, so they are refused like every other type.
    if (type != PixelType_RGB && type != PixelType_Gray && type != PixelType_Gray16 && type != PixelType_RGB16)
        return false;
    if (width < 1 || height < 1 || rows < 1 || rows > 65535 || stripMode || mainDirectory.tiled || mainDirectory.offset != 0)
        return false;

    pixelType = type;
    imageWidth = width;
    imageHeight = height;
    rowsPerStrip = rows;

    qn_svs_ifdDir& d = mainDirectory;
    d.pixelType = type;
    d.imageWidth = width;
    d.imageLength = height;
    d.rowsPerStrip = rows;
    d.resolution[0] = resolution[0];
    d.resolution[1] = resolution[1];
    d.tiled = 0;
    stripMode = true;

    try
    {
        stripsWritten.assign (static_cast<size_t> ((int64_t (height) + rows - 1) / rows), 0);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return buildEntries (d, 0);
}

bool qn_svs_saver::writeHeader (bool finished)
{
    uint8_t bytes[16];
    buildTiffHeader (header.bigTiff != 0, bytes, finished ? 16 : 0);
    return output.push() && output.seekTo (0) && output.writeBytes (bytes, sizeof (bytes)) && output.pop();
}

bool qn_svs_saver::writeHeaderAndMainDirectory()
{
    qn_scoped_lock lock (ownLock);
    if (mainWritten)
        return true;
    if (output.getStream() == nullptr)
        return false;

    qn_svs_ifdDir& d = mainDirectory;
    if (! buildEntries (d, 0))
        return false;

    for (const auto& [tag, text] : asciiTags)
    {
        if (qn_svs_ifdItem* item = d.findItem (static_cast<uint16_t> (tag)))
        {
            item->setAscii (text, true);
        }
        else
        {
            qn_svs_ifdItem added (static_cast<uint16_t> (tag), TiffType_ASCII);
            if (! added.setAscii (text, true) || ! d.addItem (added))
                return false;
        }
    }
    if (! description.empty())
        if (qn_svs_ifdItem* item = d.findItem (TiffTag_ImageDescription))
            item->setAscii (description, true);

    // The first directory is at 16, but the header names it only once the
    // file is finished.
    header.bigTiff = 0;
    d.setBigTiff (false);
    d.offset = 16;
    // Values are placed by finish, after the strips.
    if (! writeHeader (false) || ! d.write (output, false, true))
        return false;
    mainWritten = true;
    return true;
}

bool qn_svs_saver::writeStrip (int y, imageContainer* strip)
{
    qn_scoped_lock lock (fileLock);

    if (strip == nullptr || ! stripMode || output.getStream() == nullptr)
        return false;

    // Everything is checked before a byte is written: a refused strip leaves
    // the file as it was.
    if (y < 0 || y >= imageHeight || y % rowsPerStrip != 0 || ! strip->isAllocated()
         || strip->getType() != pixelType || strip->getWidth() != imageWidth)
        return false;
    const int rows = std::min (rowsPerStrip, imageHeight - y);
    const bool lastStrip = y + rowsPerStrip >= imageHeight;
    if (strip->getHeight() > rowsPerStrip || (lastStrip ? strip->getHeight() < rows : strip->getHeight() != rowsPerStrip))
        return false;

    const int64_t rowBytes = int64_t (imageWidth) * strip->getBytesPerPixel();
    if (compression == TiffCompression_LZW && strip->getStep() != rowBytes)
        return false;

    if (! mainWritten && ! writeHeaderAndMainDirectory())
    {
        qn_report ("Failed to write header and directories\n");
        return false;
    }

    qn_svs_ifdItem* offsets = mainDirectory.findItem (TiffTag_StripOffsets);
    qn_svs_ifdItem* counts = mainDirectory.findItem (TiffTag_StripByteCounts);
    if (offsets == nullptr || counts == nullptr)
        return false;

    const int index = y / rowsPerStrip;
    const int64_t start = output.seekToEnd();
    if (start < 0)
        return false;

    bool ok = writeStripData (index, rows, strip);
    const int64_t end = output.seekToEnd();
    if (end < start || end - start > int64_t (0xFFFFFFFFu))
        ok = false;

    {
        qn_scoped_lock directoryLock (tileDirectoryLock);
        offsets->setLong8 (index, ok ? static_cast<uint64_t> (start) : 0);
        counts->setLong (index, ok ? static_cast<uint32_t> (end - start) : 0);
        stripsWritten[static_cast<size_t> (index)] = ok ? 1 : 0;
    }
    return ok;
}

bool qn_svs_saver::writeStripData (int, int rows, imageContainer* strip)
{
    uint8_t* data = nullptr;
    int step = 0;
    strip->lock (data, step);
    const int64_t rowBytes = int64_t (imageWidth) * strip->getBytesPerPixel();

    bool ok = false;
    if (compression == TiffCompression_None)
    {
        ok = true;
        for (int r = 0; r < rows && ok; ++r)
            ok = output.writeBytes (data + int64_t (r) * step, static_cast<uint64_t> (rowBytes));
    }
    else if (compression == TiffCompression_LZW)
    {
        // The predictor runs in place: the caller's rows stay predicted.
        ok = encodeLzwRows (data, rows, imageWidth, strip->getChannels(), strip->getBitsPerChannel(), output.getStream());
    }
    else
    {
        // No strip encoder for this compression: the strip stays empty, and
        // that is no success.
        ok = false;
    }
    strip->unlock();
    return ok;
}

//==============================================================================
// Finishing

bool qn_svs_saver::finish()
{
    {
        qn_scoped_lock lock (ownLock);
        if (finished)
            return false;
        finished = true;
    }

    // The threads drain everything queued before the marker, then stop.
    pushEndMarker (false);
    waitForEncoderThreads();
    clearQueue();

    qn_scoped_lock fileGuard (fileLock);
    qn_scoped_lock lock (ownLock);

    // After abort nothing more is written, and nothing was finished.
    if (output.getStream() == nullptr || aborted)
        return false;

    // A file without strips or tiles still gets its first directory at 16.
    if (! mainWritten && ! writeHeaderAndMainDirectory())
    {
        qn_report ("Failed to write header and directories\n");
        return false;
    }

    if (! writeJpegThumbnailBytes())
        return false;

    if (! output.push())
        return false;
    const int64_t end = output.seekToEnd();
    if (end < 0 || ! output.pop())
        return false;

    uint64_t pending = mainDirectory.pendingBytes();
    for (const auto& directory : directories)
        pending += directory->pendingBytes();

    const bool big = chooseBigTiff (static_cast<uint64_t> (end), pending, minimalLayout);
    header.bigTiff = big ? 1 : 0;
    mainDirectory.setBigTiff (big);
    for (auto& directory : directories)
        directory->setBigTiff (big);

    if (! writeHeader (false))
        return false;

    auto linkAndWriteAll = [&]
    {
        mainDirectory.nextOffset = directories.empty() ? 0 : directories.front()->offset;
        if (! mainDirectory.write (output, true, true))
            return false;
        for (size_t i = 0; i < directories.size(); ++i)
        {
            qn_svs_ifdDir& d = *directories[i];
            d.nextOffset = i + 1 < directories.size() ? directories[i + 1]->offset : 0;
            if (! d.write (output, true, false))
                return false;
        }
        return true;
    };

    // Twice: the second pass links every directory to a place now known.
    if (! linkAndWriteAll() || ! linkAndWriteAll())
        return false;

    // A strip or tile never written (or refused) leaves a hole no reader can
    // fill: the header then names no directory, so no reader takes the file
    // for an image, and the caller deletes it.
    bool complete = ! hasMissingSegments();
    if (stripMode)
        for (const uint8_t written : stripsWritten)
            complete = complete && written != 0;

    if (complete && ! writeHeader (true))
        return false;
    return output.getStream()->flush() == StreamResult_Ok && complete;
}
