#pragma once
// The arithmetic of the levels adjustment: one black point, white point and
// gamma per channel (value, red, green, blue) turned into lookup tables for
// 8-bit and 16-bit samples. Plain code: the levels filter applies the tables
// to tiles, the levels dialog edits the states.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// 16-bit samples are adjusted in 8191 intervals of (almost) equal width; the
// interval boundaries are the even levels of a histogram from 0 to 65536.
constexpr int levelBoundaryCount = 8192;

// The process-wide boundaries: boundary 0 is 0, each next one 8 higher, 9 for
// the first eight steps, so boundary k is 9k up to k = 8 and 8k + 8 from there;
// boundary 8191 is 65536. Made on first use; safe to call from any thread.
const std::vector<int32_t>& levelBoundaries();

// Channel codes 5 to 9 are the 16-bit DisplayChannels.
constexpr bool isSixteenBitLevelCode (int32_t channelCode) { return channelCode >= 5 && channelCode <= 9; }

// The adjustment of one channel and the table built from it.
struct LevelState
{
    bool sixteenBit = false;
    int32_t channelCode = 3;      // the DisplayChannel the state was made for
    double blackPoint = 0.0;      // input mapped to 0
    double whitePoint = 255.0;    // input mapped to the maximum
    double middle = 127.5;        // where the dialog's middle thumb sits
    double gammaPosition = 0.5;   // 0..1; gamma = 10 ^ ((0.5 - position) x 2)
    bool identity = true;         // the built table changes nothing
    std::array<uint8_t, 256> table8 {};
    std::array<int32_t, levelBoundaryCount> values16 {};

    LevelState() { reset (false); }

    // Every field but the channel code back to the defaults of the width.
    void reset (bool forSixteenBit);

    // The top of the input range: 255, or 65535 for 16-bit data.
    double maximum() const { return sixteenBit ? 65535.0 : 255.0; }

    double gamma() const;

    // Builds the table from black point, white point and gamma: the 8-bit
    // table, or the 16-bit interval values when the channel code is 5 to 9.
    void buildTable();

private:
    void buildTable8();
    void buildTable16();
};

// The tables a levels filter applies, per channel (0 value, 1 red, 2 green,
// 3 blue): an 8-bit table, an active flag and the 16-bit interval values with
// the boundaries. Each 16-bit channel also keeps a direct table of one output
// per input sample, remade whenever its values change, so applying never
// searches the intervals.
class LevelTables
{
public:
    LevelTables();

    // The 8-bit tables back to identity and every flag off; the 16-bit values
    // stay (a flag decides whether they are used).
    void reset();

    // Takes a state's 8-bit table; active when the state is no identity.
    void set8 (int index, const LevelState& state);
    // Takes a state's 16-bit values and the boundaries and remakes the direct
    // table; active when the state is no identity.
    void set16 (int index, const LevelState& state);

    bool isActive (int index) const { return active[static_cast<size_t> (index)] != 0; }
    // The 16-bit values of the channel have been set.
    bool isBuilt16 (int index) const { return ! values16[static_cast<size_t> (index)].empty(); }
    // Used only when the flag is on: an 8-bit table always exists.
    bool uses8 (int index) const { return isActive (index); }
    // Used only when the flag is on and the 16-bit table was built.
    bool uses16 (int index) const { return isActive (index) && isBuilt16 (index); }

    const uint8_t* table8 (int index) const { return tables8[static_cast<size_t> (index)].data(); }
    const std::vector<int32_t>& getValues16 (int index) const { return values16[static_cast<size_t> (index)]; }
    const std::vector<int32_t>& getBoundaries() const { return boundaries; }
    // 65536 outputs, one per input sample; empty until the values are set.
    const uint16_t* direct16 (int index) const { return direct[static_cast<size_t> (index)].data(); }

private:
    std::array<std::array<uint8_t, 256>, 4> tables8 {};
    std::array<uint8_t, 4> active {};
    std::array<std::vector<int32_t>, 4> values16;
    std::vector<int32_t> boundaries;
    std::array<std::vector<uint16_t>, 4> direct;
};
