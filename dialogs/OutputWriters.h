#pragma once
// Where an export's rows go: a JPEG file through the JPEG library, or a flat
// TIFF through the TIFF writer, both over the descriptor of the export's
// temporary file. A writer takes the output's rows band by band in order,
// checks the stop request before every strip and every 16 scanlines, and
// says why it failed.

#include "core/qn_refcount.h"
#include "core/qn_stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A qn_stream over a descriptor it does not own, remembering the error of
// the last failed call (ENOSPC, EFBIG, EIO...), so that the export can say
// why a write failed. Closing and flushing leave the descriptor to its
// owner, who syncs and closes it.
class OutputFileStream : public qn_stream
{
public:
    explicit OutputFileStream (int fileDescriptor) : fd (fileDescriptor) {}

    int read (void* buffer, int length) override;
    int write (const void* buffer, int length) override;
    int seek (uint32_t offsetLow, int32_t offsetHigh, int whence) override;
    int64_t tell() override;
    bool atEnd() override;
    StreamResult flush() override { return fd >= 0 ? StreamResult_Ok : StreamResult_Failed; }
    StreamResult close() override { return StreamResult_Ok; }
    StreamResult copyTo (qn_stream*) override { return StreamResult_Failed; }

    // The errno of the last failed call, 0 when none failed.
    int lastError() const { return error; }

    int getDescriptor() const { return fd; }

private:
    int fd = -1;
    int error = 0;
};

class OutputBandWriter
{
public:
    enum class Status { written, stopped, failed };

    using StopRequest = std::function<bool()>;

    virtual ~OutputBandWriter() = default;

    // Starts an image of width x height pixels of bandType (4, 6, 11 or 12)
    // whose bands are bandHeight rows high (the TIFF strips follow from it).
    virtual Status begin (int width, int height, int bandType, int bandHeight) = 0;

    // The next rows of the output, top to bottom, at step bytes apart.
    virtual Status writeRows (const uint8_t* data, int step, int rows, const StopRequest& stop) = 0;

    // Writes what is held back and completes the file.
    virtual Status finish (const StopRequest& stop) = 0;

    // Why the last call failed, for the user.
    const std::string& getFailure() const { return failure; }

protected:
    std::string failure;
};

// Rows per TIFF strip for bands of bandHeight rows: half of it, halved
// again while that is above 32 and even (256 gives 32, 240 gives 30, 200
// gives 25); never below 1.
int rowsPerStripFor (int bandHeight);

// A JPEG file: grey for one-channel bands, else YCbCr from RGB, every
// component sampled 1x1, the library's tables for the quality written in
// the file, a JFIF header without a resolution.
std::unique_ptr<OutputBandWriter> createJpegBandWriter (OutputFileStream* stream, int quality);

// The scale of the exported level, as the TIFF file states it.
struct OutputScale
{
    double resolutionX = 0.0;             // pixels per inch, 0 for none
    double resolutionY = 0.0;
    double magnification = 0.0;           // the slide's at this level, 0 without a scale
};

// A flat TIFF in strips, uncompressed (1) or LZW with the predictor (5),
// with the level's resolution when it has one, and its magnification as the
// description's AppMag part when it is 1 or more (none without a scale).
std::unique_ptr<OutputBandWriter> createTiffBandWriter (OutputFileStream* stream, int compression, const OutputScale& scale);

// The text for a failed write on the stream: its error, or the fallback.
std::string describeWriteFailure (const OutputFileStream* stream, const std::string& fallback);
