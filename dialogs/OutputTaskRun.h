#pragma once
// The export's work apart from any window: one level of a view's chain, or
// a region of it, read tile by tile with the blocking lookup, turned by the
// view's rotation, passed through the view's filters and channel display,
// assembled band by band and written as a JPEG file or a flat TIFF into a
// temporary file beside the target, which replaces the target only when
// everything succeeded.
//
// It runs on the export thread. What it needs of the view is taken on the
// message thread beforehand (OutputViewSnapshot): the view goes on
// rendering with the same chain and filters meanwhile, so tiles are only
// read (never locked, never uncropped) and filters are applied to private
// copies.

#include "core/qn_refcount.h"
#include "dialogs/OutputWriters.h"
#include "tiles/qn_tile_layer.h"
#include "views/ImageFilter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The view's state an export uses, taken on the message thread.
struct OutputViewSnapshot
{
    qn_ptr<qn_tile_layer> chainRoot;      // the finest layer of the view's chain
    double resolutionX = 0.0;             // pixels per inch of the finest level, 0 for none
    double resolutionY = 0.0;
    double magnification = 0.0;           // the slide's magnification at the finest level, 0 without a scale
    int rotation = 0;                     // quarter turns clockwise
    int32_t channel = 3;                  // DisplayChannel
    bool grayscale = false;
    std::vector<qn_ptr<ImageFilter>> filters;   // in the order they apply
};

// What the user chose.
struct OutputTaskInputs
{
    std::string path;
    int levelWidth = 0;                   // the size of the level to export
    int levelHeight = 0;
    bool applyColourAdjustments = true;
    bool useCurrentRotation = true;
    int quality = 70;                     // JPEG
    int regionX = 0;                      // in the level's pixels, unturned;
    int regionY = 0;                      // all 0 for the whole level
    int regionWidth = 0;
    int regionHeight = 0;
    int format = 7;                       // 7 JPEG, 1 TIFF, 5 TIFF LZW
    bool reduceTo8Bits = false;
};

// The run's link to whoever watches it: the stop request is asked before
// every tile, every strip and every 16 scanlines; progress is told after
// every tile as tiles done / tiles to read.
class OutputTaskControl
{
public:
    virtual ~OutputTaskControl() = default;
    virtual bool shouldStop() = 0;
    virtual void progress (double fraction) = 0;
};

struct OutputTaskResult
{
    enum class Outcome { written, cancelled, failed };

    Outcome outcome = Outcome::failed;
    std::string cause;                    // for the user, when failed
    int outputWidth = 0;
    int outputHeight = 0;
    int bandType = -1;
    int64_t tilesToRead = 0;
    int64_t tilesRead = 0;
};

// Makes the writer of a format over the temporary file (tests wrap or
// replace the real ones).
using OutputWriterFactory = std::function<std::unique_ptr<OutputBandWriter> (
    int format, OutputFileStream* stream, int quality, const OutputScale& scale)>;

// The writers of the three formats; null for another format.
std::unique_ptr<OutputBandWriter> createOutputWriter (int format, OutputFileStream* stream, int quality,
                                                      const OutputScale& scale);

OutputTaskResult runOutputTask (const OutputViewSnapshot& view, const OutputTaskInputs& inputs,
                                OutputTaskControl& control, const OutputWriterFactory& makeWriter = {});
