#include "formats/qn_slide_scale.h"

#include <cmath>

bool micronsPerPixelFromResolution (double pixelsPerInch, double& outMicronsPerPixel)
{
    if (! std::isfinite (pixelsPerInch) || pixelsPerInch <= 0.0)
        return false;
    const double microns = 25400.0 / pixelsPerInch;
    if (! (microns >= kMinScaleMicronsPerPixel && microns <= kMaxScaleMicronsPerPixel))
        return false;
    outMicronsPerPixel = microns;
    return true;
}
