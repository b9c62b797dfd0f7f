/*
 * Turns one channel's black point, white point and gamma into lookup tables and copies them into
 * the per-channel sets a levels filter applies. LevelState builds either a 256-entry 8-bit table
 * or one output per 16-bit interval, both through mapLevel, and records whether the result is an
 * identity. LevelTables takes those results by channel index, clearing a channel's active flag
 * when its state is an identity. For 16-bit data, set16 expands the interval values into a direct
 * table of 65536 entries.
 */
#include "dialogs/LevelTables.h"

#include <algorithm>
#include <cmath>

const std::vector<int32_t>& levelBoundaries()
{
    static const std::vector<int32_t> boundaries = [] {
        std::vector<int32_t> b (levelBoundaryCount);
        const int32_t step = 65536 / (levelBoundaryCount - 1);        // 8
        const int32_t longSteps = 65536 % (levelBoundaryCount - 1);   // 8 steps of 9
        b[0] = 0;
        // With 8 steps of 9 and 8183 of 8, b[1] is 9, b[8] is 72, b[9] is 80, and b[8191] is 72 +
        // 65464 = 65536.
        for (int k = 1; k < levelBoundaryCount; ++k)
            b[static_cast<size_t> (k)] = b[static_cast<size_t> (k - 1)] + step + (k <= longSteps ? 1 : 0);
        return b;
    }();
    return boundaries;
}

void LevelState::reset (bool forSixteenBit)
{
    sixteenBit = forSixteenBit;
    blackPoint = 0.0;
    whitePoint = maximum();
    middle = whitePoint / 2.0;
    gammaPosition = 0.5;
    identity = true;
    for (int i = 0; i < 256; ++i)
        table8[static_cast<size_t> (i)] = static_cast<uint8_t> (i);
    // Value k is k * 65535 / 8191, so k = 1 gives 8 and k = 8191 gives 65535.
    for (int k = 0; k < levelBoundaryCount; ++k)
        values16[static_cast<size_t> (k)] = static_cast<int32_t> (static_cast<int64_t> (k) * 65535 / (levelBoundaryCount - 1));
}

double LevelState::gamma() const
{
    return std::pow (10.0, (0.5 - gammaPosition) * 2.0);
}

void LevelState::buildTable()
{
    if (isSixteenBitLevelCode (channelCode))
        buildTable16();
    else
        buildTable8();
}

namespace
{
    // One input through black point, white point and gamma, onto 0..top.
    double mapLevel (double input, double black, double range, double g, double top)
    {
        // With no range, the input is only shifted by black and then clamped: black 100 and input
        // 130 give 30.
        double f = range != 0.0 ? (input - black) * top / range : input - black;
        f = std::clamp (f, 0.0, top);
        // Gamma 1 skips pow, so the result rounds from the linear value alone.
        if (g != 1.0)
            f = std::clamp (std::pow (f / top, 1.0 / g) * top, 0.0, top);
        return std::floor (f + 0.5);
    }
}

void LevelState::buildTable8()
{
    // A white point at or below the black point gives range 0, which mapLevel handles as a plain
    // shift.
    const double range = whitePoint - blackPoint > 0.0 ? whitePoint - blackPoint : 0.0;
    const double g = gamma();
    identity = true;
    for (int i = 0; i < 256; ++i)
    {
        const auto out = static_cast<uint8_t> (mapLevel (i, blackPoint, range, g, 255.0));
        table8[static_cast<size_t> (i)] = out;
        if (out != i)
            identity = false;
    }
}

void LevelState::buildTable16()
{
    identity = true;
    // The full range at gamma 1 keeps the values it has.
    if (blackPoint == 0.0 && whitePoint == 65535.0 && gammaPosition == 0.5)
        return;

    const std::vector<int32_t>& boundary = levelBoundaries();
    const double range = whitePoint - blackPoint > 0.0 ? whitePoint - blackPoint : 0.0;
    const double g = gamma();
    for (int k = 0; k < levelBoundaryCount; ++k)
    {
        // Each interval is mapped by the sample just below its start.
        const int32_t e = k == 0 ? 0 : boundary[static_cast<size_t> (k)] - 1;
        const auto out = static_cast<int32_t> (mapLevel (e, blackPoint, range, g, 65535.0));
        values16[static_cast<size_t> (k)] = out;
        if (out != e)
            identity = false;
    }
}

LevelTables::LevelTables()
{
    reset();
}

void LevelTables::reset()
{
    for (auto& table : tables8)
        for (int i = 0; i < 256; ++i)
            table[static_cast<size_t> (i)] = static_cast<uint8_t> (i);
    active.fill (0);
}

void LevelTables::set8 (int index, const LevelState& state)
{
    // Indexes outside 0..3 are ignored and leave every table unchanged.
    if (index < 0 || index > 3)
        return;
    tables8[static_cast<size_t> (index)] = state.table8;
    active[static_cast<size_t> (index)] = state.identity ? 0 : 1;
}

void LevelTables::set16 (int index, const LevelState& state)
{
    if (index < 0 || index > 3)
        return;
    const auto slot = static_cast<size_t> (index);
    values16[slot].assign (state.values16.begin(), state.values16.end());
    boundaries = levelBoundaries();
    active[slot] = state.identity ? 0 : 1;

    // A sample v with boundary k <= v < boundary k + 1 becomes value k; the
    // top interval, 65528 to 65535, takes value 8190.
    std::vector<uint16_t>& table = direct[slot];
    table.resize (65536);
    for (int k = 0; k + 1 < levelBoundaryCount; ++k)
    {
        // Clamped before narrowing, so out-of-range values cannot wrap in uint16_t.
        const auto out = static_cast<uint16_t> (std::clamp (values16[slot][static_cast<size_t> (k)], 0, 65535));
        // Interval k covers boundary k up to boundary k + 1 minus one, so k = 0 fills samples
        // 0..8. Boundary 8191 is 65536, and the min keeps every write inside the table.
        const int32_t end = std::min (boundaries[static_cast<size_t> (k + 1)], 65536);
        for (int32_t v = boundaries[static_cast<size_t> (k)]; v < end; ++v)
            table[static_cast<size_t> (v)] = out;
    }
}
