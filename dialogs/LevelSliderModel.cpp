#include "dialogs/LevelSliderModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>

LevelSliderModel::LevelSliderModel (bool forSixteenBit) : sixteenBit (forSixteenBit)
{
    reset();
}

std::string LevelSliderModel::formatGamma (double position)
{
    // Written without the C locale: the toolkit's key handling may switch
    // the process locale while a key is down.
    const double gamma = std::pow (10.0, (0.5 - position) * 2.0);
    char text[32];
    const auto written = std::to_chars (text, text + sizeof text, gamma, std::chars_format::fixed, 2);
    return written.ec == std::errc() ? std::string (text, written.ptr) : std::string ("1.00");
}

double LevelSliderModel::snap (double value) const
{
    if (! std::isfinite (value))
        return 0.0;
    return std::clamp (std::floor (value + 0.5), 0.0, maximum());
}

void LevelSliderModel::setState (const LevelState& state)
{
    const double top = maximum();
    const auto finiteOr = [] (double v, double fallback) { return std::isfinite (v) ? v : fallback; };
    blackPoint = std::clamp (finiteOr (state.blackPoint, 0.0), 0.0, top);
    whitePoint = std::clamp (finiteOr (state.whitePoint, top), 0.0, top);
    middle = std::clamp (finiteOr (state.middle, top / 2.0), 0.0, top);
    gammaPosition = std::clamp (finiteOr (state.gammaPosition, 0.5), 0.0, 1.0);
    draggedBox = Box::none;
    showValues();
}

void LevelSliderModel::reset()
{
    LevelState state;
    state.reset (sixteenBit);
    setState (state);
}

void LevelSliderModel::showValues()
{
    lowThumb = snap (std::min (blackPoint, whitePoint));
    highThumb = snap (std::max (blackPoint, whitePoint));
    middleThumb = std::clamp (snap (middle), lowThumb, highThumb);
    minBoxValue = lowThumb;
    maxBoxValue = highThumb;
    minBoxRange = { 0.0, maximum() };
    maxBoxRange = { 0.0, maximum() };
    gammaText = formatGamma (gammaPosition);
}

void LevelSliderModel::placeMiddleFromGamma()
{
    middle = blackPoint + (whitePoint - blackPoint) * gammaPosition;
    middleThumb = std::clamp (snap (middle), lowThumb, highThumb);
}

bool LevelSliderModel::thumbsMoved (double low, double mid, double high, Thumb dragged)
{
    low = snap (low);
    mid = snap (mid);
    high = snap (high);

    if (draggedBox != Box::minimum)
        minBoxValue = low;
    if (draggedBox != Box::maximum)
        maxBoxValue = high;

    const bool lowMoved = low != lowThumb;
    const bool highMoved = high != highThumb;
    if (lowMoved || highMoved)
    {
        // Black or white moved: the middle follows at the same relative place.
        lowThumb = low;
        highThumb = high;
        if (lowMoved)
            blackPoint = low;
        if (highMoved)
            whitePoint = high;
        placeMiddleFromGamma();
        return true;
    }

    // An outer thumb dragged past the middle one pushes it along; that is no
    // change of gamma, and the middle thumb is put back where it belongs.
    const bool middleDragged = dragged == Thumb::middle || dragged == Thumb::none;
    if (mid == middleThumb || ! middleDragged || draggedBox != Box::none)
        return false;

    middle = mid;
    middleThumb = mid;
    // Coinciding thumbs leave no place for the middle: the position stays.
    if (whitePoint - blackPoint > 0.0)
        gammaPosition = std::clamp ((middle - blackPoint) / (whitePoint - blackPoint), 0.0, 1.0);
    gammaText = formatGamma (gammaPosition);
    return true;
}

void LevelSliderModel::boxDragStarted (Box box)
{
    draggedBox = box;
    const double top = maximum();
    // A range must not be empty; when narrowing would leave nothing the box
    // keeps its range, and a value past the other box is held in boxChanged.
    if (box == Box::minimum && maxBoxValue > 0.0)
        minBoxRange = { 0.0, maxBoxValue };
    else if (box == Box::maximum && minBoxValue < top)
        maxBoxRange = { minBoxValue, top };
}

void LevelSliderModel::boxDragEnded()
{
    draggedBox = Box::none;
    minBoxRange = { 0.0, maximum() };
    maxBoxRange = { 0.0, maximum() };
}

bool LevelSliderModel::boxChanged (Box box, double value)
{
    double v = snap (value);
    if (box == Box::minimum)
    {
        v = std::min (v, highThumb);
        minBoxValue = v;
        lowThumb = v;
        if (v == blackPoint)
        {
            middleThumb = std::clamp (middleThumb, lowThumb, highThumb);
            return false;
        }
        blackPoint = v;
    }
    else if (box == Box::maximum)
    {
        v = std::max (v, lowThumb);
        maxBoxValue = v;
        highThumb = v;
        if (v == whitePoint)
        {
            middleThumb = std::clamp (middleThumb, lowThumb, highThumb);
            return false;
        }
        whitePoint = v;
    }
    else
    {
        return false;
    }
    placeMiddleFromGamma();
    return true;
}

LevelState LevelSliderModel::makeState (int32_t channelCode) const
{
    LevelState state;
    state.channelCode = channelCode;
    state.reset (sixteenBit);
    state.blackPoint = blackPoint;
    state.whitePoint = whitePoint;
    state.middle = middle;
    state.gammaPosition = gammaPosition;
    state.buildTable();
    return state;
}
