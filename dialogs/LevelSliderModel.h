#pragma once
// What the levels dialog's three-thumb slider and its two number boxes hold
// and how they move each other, apart from the widgets: black point, white
// point, middle and gamma position, the thumb and box positions shown, the
// boxes' ranges and the gamma text.
//
// The gamma position is the middle thumb's relative place between black and
// white; it changes only when the middle thumb itself is moved. A change of
// black or white moves the middle thumb so that the position stays.

#include "dialogs/LevelTables.h"

#include <string>

class LevelSliderModel
{
public:
    enum class Box { none, minimum, maximum };
    enum class Thumb { none = -1, middle = 0, minimum = 1, maximum = 2 };

    struct Range
    {
        double start = 0.0;
        double end = 255.0;
    };

    explicit LevelSliderModel (bool sixteenBit = false);

    bool isSixteenBit() const { return sixteenBit; }
    double maximum() const { return sixteenBit ? 65535.0 : 255.0; }

    // Shows a state: black, white, middle and gamma position taken over,
    // thumbs and boxes placed, gamma text made.
    void setState (const LevelState& state);
    // A default state of the slider's width (gamma position 0.5).
    void reset();

    // The user moved the slider's thumbs to (low, middle, high); dragged is
    // the thumb being dragged (none for a change made otherwise). Black and
    // white follow the outer thumbs; a moved middle thumb sets the gamma
    // position when black and white stayed. Answers whether anything changed.
    bool thumbsMoved (double low, double mid, double high, Thumb dragged);

    // A number box started or ended a drag: while one drags, its range is
    // narrowed so that it cannot pass the other box.
    void boxDragStarted (Box box);
    void boxDragEnded();

    // A number box's value changed: the matching thumb follows (a value past
    // the other box is held at it); a real change of black or white moves
    // the middle thumb. Answers whether black or white changed.
    bool boxChanged (Box box, double value);

    // --- The adjustment.
    double getBlackPoint() const { return blackPoint; }
    double getWhitePoint() const { return whitePoint; }
    double getMiddle() const { return middle; }
    double getGammaPosition() const { return gammaPosition; }

    // A state made from the slider for a display channel, its table built.
    LevelState makeState (int32_t channelCode) const;

    // --- What the widgets show.
    double getLowThumb() const { return lowThumb; }
    double getMiddleThumb() const { return middleThumb; }
    double getHighThumb() const { return highThumb; }
    double getMinBoxValue() const { return minBoxValue; }
    double getMaxBoxValue() const { return maxBoxValue; }
    Range getBoxRange (Box box) const { return box == Box::maximum ? maxBoxRange : minBoxRange; }
    Box getDraggedBox() const { return draggedBox; }
    const std::string& getGammaText() const { return gammaText; }

    // 10 ^ ((0.5 - position) x 2) with two decimals ("1.00" at the centre).
    static std::string formatGamma (double position);

private:
    // A value as the slider shows it: whole steps inside the range.
    double snap (double value) const;
    void placeMiddleFromGamma();
    void showValues();

    bool sixteenBit;
    double blackPoint = 0.0;
    double whitePoint = 255.0;
    double middle = 127.5;
    double gammaPosition = 0.5;

    double lowThumb = 0.0;
    double middleThumb = 128.0;
    double highThumb = 255.0;
    double minBoxValue = 0.0;
    double maxBoxValue = 255.0;
    Range minBoxRange;
    Range maxBoxRange;
    Box draggedBox = Box::none;
    std::string gammaText = "1.00";
};
