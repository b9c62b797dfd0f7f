/*
 * Carries an export's rows to its temporary file. OutputFileStream turns the stream calls into
 * POSIX read, write and lseek on a descriptor it does not own, and records the errno of the last
 * failure; describeWriteFailure turns that errno into the user's text. JpegBandWriter sets up the
 * JPEG compressor in begin and then feeds it one scanline at a time. TiffBandWriter copies rows
 * into a strip of rowsPerStripFor(bandHeight) rows and hands each full strip to the SVS saver.
 * Both writers refuse writeRows and finish until begin has succeeded, and both keep the reason for
 * a failure in failure.
 */
#include "dialogs/OutputWriters.h"

#include "codecs/qn_jpeg_glue.h"
#include "core/imageContainer.h"
#include "formats/qn_svs_saver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

//==============================================================================
int OutputFileStream::read (void* buffer, int length)
{
    // A null buffer or a negative length fails at once, and error is left unchanged.
    if (fd < 0 || buffer == nullptr || length < 0)
        return -1;
    auto* out = static_cast<uint8_t*> (buffer);
    int total = 0;
    // The loop is needed because read may return fewer bytes than asked. EINTR retries, and a
    // return of 0 (end of file) stops with a short total.
    while (total < length)
    {
        const ssize_t n = ::read (fd, out + total, size_t (length - total));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            error = errno;
            // A failure after some bytes have been read still returns the count read so far, with
            // error holding the errno; only a failure before any byte returns -1.
            return total > 0 ? total : -1;
        }
        if (n == 0)
            break;
        total += static_cast<int> (n);
    }
    return total;
}

int OutputFileStream::write (const void* buffer, int length)
{
    if (fd < 0 || buffer == nullptr || length < 0)
        return -1;
    const auto* in = static_cast<const uint8_t*> (buffer);
    int total = 0;
    while (total < length)
    {
        const ssize_t n = ::write (fd, in + total, size_t (length - total));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            error = errno;
            return total > 0 ? total : -1;
        }
        // A write that returns 0 makes no progress. It is recorded as ENOSPC, so
        // describeWriteFailure words it as a full disk, and the short total is returned.
        if (n == 0)
        {
            error = ENOSPC;
            break;
        }
        total += static_cast<int> (n);
    }
    return total;
}

int OutputFileStream::seek (uint32_t offsetLow, int32_t offsetHigh, int whence)
{
    int how = SEEK_SET;
    // An unknown whence fails before the descriptor is looked at, and records no error.
    switch (whence)
    {
        case Stream_FromStart: how = SEEK_SET; break;
        case Stream_FromCurrent: how = SEEK_CUR; break;
        case Stream_FromEnd: how = SEEK_END; break;
        default: return -1;
    }
    if (fd < 0)
        return -1;
    // offsetHigh is taken as 32 unsigned bits above offsetLow. High 1 and low 0 give 4294967296;
    // high -1 and low 0xFFFFFFF0 give -16, because the 64-bit pattern reads back as signed.
    const int64_t offset = static_cast<int64_t> ((uint64_t (uint32_t (offsetHigh)) << 32) | offsetLow);
    if (::lseek (fd, static_cast<off_t> (offset), how) < 0)
    {
        error = errno;
        return -1;
    }
    return 0;
}

int64_t OutputFileStream::tell()
{
    // On failure lseek returns -1, which passes through unchanged; tell does not record an error.
    return fd < 0 ? -1 : static_cast<int64_t> (::lseek (fd, 0, SEEK_CUR));
}

bool OutputFileStream::atEnd()
{
    if (fd < 0)
        return true;
    // Finds the end by seeking to it, then restores the position, so asking moves nothing. Being
    // at or past the end counts as at the end.
    const off_t here = ::lseek (fd, 0, SEEK_CUR);
    const off_t end = ::lseek (fd, 0, SEEK_END);
    ::lseek (fd, here, SEEK_SET);
    return here >= end;
}

std::string describeWriteFailure (const OutputFileStream* stream, const std::string& fallback)
{
    // Without a stream, or when no call has failed, the caller's fallback text is used.
    if (stream == nullptr || stream->lastError() == 0)
        return fallback;
    const int e = stream->lastError();
    // Out-of-space, file-too-large and quota errors are all worded as no space left, with
    // strerror's text appended.
    if (e == ENOSPC || e == EFBIG || e == EDQUOT)
        return "There is no space left for the file (" + std::string (std::strerror (e)) + ").";
    return "The file could not be written (" + std::string (std::strerror (e)) + ").";
}

int rowsPerStripFor (int bandHeight)
{
    // Edge cases: a bandHeight of 1 halves to 0, and 0 or a negative height gives 0 or less; the
    // max raises all of these to 1. A height of 64 gives 32, which is not above 32, so it stays.
    int rows = bandHeight / 2;
    while (rows > 32 && rows % 2 == 0)
        rows /= 2;
    return std::max (1, rows);
}

//==============================================================================
namespace
{
    // Wraps one compression session. started becomes true only after the compressor is
    // initialised. Any exception from the library clears started, so later calls fail with a
    // message instead of touching the compressor again.
    class JpegBandWriter final : public OutputBandWriter
    {
    public:
        JpegBandWriter (OutputFileStream* s, int q) : stream (s), quality (q) {}

        Status begin (int width, int height, int bandType, int) override
        {
            // Checked before the library starts, so the message can state the actual size.
            if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
                return fail ("JPEG files can be at most " + std::to_string (JPEG_MAX_DIMENSION)
                             + " pixels on a side; this output is " + std::to_string (width) + " x "
                             + std::to_string (height) + ".");
            // Only 8-bit grey and 8-bit RGB bands can go into a JPEG file.
            if (bandType != PixelType_Gray && bandType != PixelType_RGB)
                return fail ("JPEG files hold 8-bit pixels only.");

            grey = bandType == PixelType_Gray;
            imageHeight = height;
            try
            {
                if (! initJpegCompressor (compressor))
                    return fail ("The JPEG library could not be started.");
                started = true;
                jpeg_compress_struct& c = compressor.cinfo;
                setJpegStreamDestination (&c, stream);
                c.image_width = static_cast<JDIMENSION> (width);
                c.image_height = static_cast<JDIMENSION> (height);
                c.input_components = grey ? 1 : 3;
                c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
                // jpeg_set_defaults resets every compression parameter, so it must come before the
                // colour space, quality and sampling calls that follow it.
                jpeg_set_defaults (&c);
                jpeg_set_colorspace (&c, grey ? JCS_GRAYSCALE : JCS_YCbCr);
                jpeg_set_quality (&c, quality, TRUE);
                setChromaSubsampling (&c, 0);
                // No resolution: the JFIF header keeps the library's 1:1 aspect.
                c.write_JFIF_header = TRUE;
                c.density_unit = 0;
                c.X_density = 1;
                c.Y_density = 1;
                startJpegCompress (&c, true, true);
            }
            catch (...)
            {
                started = false;
                return fail (libraryFailure());
            }
            return Status::written;
        }

        Status writeRows (const uint8_t* data, int step, int rows, const StopRequest& stop) override
        {
            if (! started)
                return fail ("The JPEG file was not started.");
            for (int r = 0; r < rows; ++r)
            {
                // written counts rows across all calls, so the stop request is asked at image rows
                // 0, 16, 32 and so on, whatever the band boundaries.
                if (written % 16 == 0 && stop && stop())
                    return Status::stopped;
                try
                {
                    // The library's row type is non-const, hence the cast.
                    JSAMPROW row = const_cast<JSAMPROW> (data + ptrdiff_t (r) * step);
                    if (jpeg_write_scanlines (&compressor.cinfo, &row, 1) != 1)
                        return fail ("The JPEG library refused a row.");
                }
                catch (...)
                {
                    started = false;
                    return fail (libraryFailure());
                }
                ++written;
            }
            return Status::written;
        }

        Status finish (const StopRequest& stop) override
        {
            if (! started)
                return fail ("The JPEG file was not started.");
            if (stop && stop())
                return Status::stopped;
            // Finishing fails unless exactly the height given to begin was written, so a short
            // feed never completes a file.
            if (written != imageHeight)
                return fail ("The JPEG file did not get all its rows.");
            try
            {
                jpeg_finish_compress (&compressor.cinfo);
            }
            catch (...)
            {
                started = false;
                return fail (libraryFailure());
            }
            return Status::written;
        }

    private:
        // Stores the message and returns failed, so every caller can return fail(...) directly.
        Status fail (const std::string& why)
        {
            failure = why;
            return Status::failed;
        }

        std::string libraryFailure() const
        {
            return describeWriteFailure (stream, "The JPEG library failed while writing the file.");
        }

        OutputFileStream* stream;
        int quality;
        JpegCompressor compressor;
        bool started = false;
        bool grey = false;
        int imageHeight = 0;
        int written = 0;
    };

    // Collects rows in one reused strip container. A strip goes to the saver when it is full, and
    // the last partial strip goes at finish. nextRow is the image row where the next strip starts.
    class TiffBandWriter final : public OutputBandWriter
    {
    public:
        TiffBandWriter (OutputFileStream* s, int c, const OutputScale& levelScale)
            : stream (s), compression (c), scale (levelScale) {}

        Status begin (int width, int height, int bandType, int bandHeight) override
        {
            imageWidth = width;
            imageHeight = height;
            // With bands of 256 rows, strips are 32 rows, so one band fills eight strips. A band
            // height that is not a multiple leaves a partly filled strip, which the next writeRows
            // call continues.
            rowsPerStrip = rowsPerStripFor (bandHeight);

            // Fails both when creation reports failure and when it yields no saver.
            if (! createSvsSaver (stream, saver) || saver == nullptr)
                return fail ("The TIFF writer could not be created.");
            saver->setResolution (scale.resolutionX, scale.resolutionY);
            // The writer's own default (20) would state a scale the slide
            // may not have.
            saver->setMagnification (scale.magnification, 0.0);
            saver->setCompression (compression);
            if (! saver->beginStrips (width, height, bandType, rowsPerStrip))
                return fail ("The TIFF writer refused an image of " + std::to_string (width) + " x "
                             + std::to_string (height) + " pixels.");

            // Packed rows: the LZW predictor runs in place over the strip,
            // which is therefore refilled for every strip.
            strip.attach (createImageContainer());
            // The strip is allocated once, at the strip's height, for the whole image.
            if (strip == nullptr || ! strip->create (bandType, width, rowsPerStrip, true))
                return fail ("There is not enough memory for a strip of " + std::to_string (width) + " x "
                             + std::to_string (rowsPerStrip) + " pixels.");
            // rowBytes is the packed row width that is copied; the source step and the strip's
            // step may both be larger.
            rowBytes = size_t (width) * size_t (strip->getBytesPerPixel());
            return Status::written;
        }

        Status writeRows (const uint8_t* data, int step, int rows, const StopRequest& stop) override
        {
            if (strip == nullptr)
                return fail ("The TIFF file was not started.");
            for (int r = 0; r < rows;)
            {
                // take is bounded by the rows left and by the strip's free rows. With 32-row
                // strips, 10 rows filled and 40 rows passed, 22 rows fill the strip, it is
                // flushed, and the other 18 start the next strip.
                const int take = std::min (rows - r, rowsPerStrip - filled);
                uint8_t* target = nullptr;
                int targetStep = 0;
                // Rows are copied one at a time because the strip's step need not equal rowBytes.
                strip->lock (target, targetStep);
                for (int i = 0; i < take; ++i)
                    std::memcpy (target + ptrdiff_t (filled + i) * targetStep, data + ptrdiff_t (r + i) * step, rowBytes);
                strip->unlock();
                filled += take;
                r += take;
                if (filled == rowsPerStrip)
                {
                    const Status s = flushStrip (stop);
                    if (s != Status::written)
                        return s;
                }
            }
            return Status::written;
        }

        Status finish (const StopRequest& stop) override
        {
            if (strip == nullptr)
                return fail ("The TIFF file was not started.");
            // A partly filled strip is flushed here, so the image's last rows reach the saver.
            if (filled > 0)
            {
                const Status s = flushStrip (stop);
                if (s != Status::written)
                    return s;
            }
            if (stop && stop())
                return Status::stopped;
            // Holds only when every row passed to writeRows reached a written strip.
            if (nextRow != imageHeight)
                return fail ("The TIFF file did not get all its rows.");
            if (! saver->finish())
                return fail (describeWriteFailure (stream, "The TIFF file could not be completed."));
            return Status::written;
        }

    private:
        Status flushStrip (const StopRequest& stop)
        {
            // The stop request is asked before every strip.
            if (stop && stop())
                return Status::stopped;
            if (! saver->writeStrip (nextRow, strip.get()))
                return fail (describeWriteFailure (stream, "The TIFF writer refused the strip at row "
                                                               + std::to_string (nextRow) + "."));
            // nextRow advances only after the saver accepted the strip, so after a failure it
            // still names the failing strip's first row.
            nextRow += filled;
            filled = 0;
            return Status::written;
        }

        Status fail (const std::string& why)
        {
            failure = why;
            return Status::failed;
        }

        OutputFileStream* stream;
        int compression;
        OutputScale scale;
        qn_ptr<qn_svs_saver> saver;
        qn_ptr<imageContainer> strip;
        int imageWidth = 0;
        int imageHeight = 0;
        int rowsPerStrip = 1;
        size_t rowBytes = 0;
        int filled = 0;
        int nextRow = 0;
    };
}

// The writer keeps only the stream pointer, so the stream must outlive it.
std::unique_ptr<OutputBandWriter> createJpegBandWriter (OutputFileStream* stream, int quality)
{
    return std::make_unique<JpegBandWriter> (stream, quality);
}

std::unique_ptr<OutputBandWriter> createTiffBandWriter (OutputFileStream* stream, int compression, const OutputScale& scale)
{
    return std::make_unique<TiffBandWriter> (stream, compression, scale);
}
