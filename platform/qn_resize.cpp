/*
 * Scales a rectangle of an 8- or 16-bit pixel buffer with 1, 3 or 4 interleaved channels onto a
 * whole target. The four exported functions pass through resample, which checks every argument,
 * then resampleWith picks the channel count at compile time. Nearest neighbour copies source
 * pixels picked by index. Every other kernel goes through SeparableResampler, whose constructor
 * builds per-axis tap tables (area or kernel), and whose run walks the output rows, pulling
 * horizontally filtered source rows through a small ring cache. Each call builds its own engine
 * and buffers, so calls share no state.
 */
#include "platform/qn_resize.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace qn_imaging
{
namespace
{
    // Sides longer than this are refused: the tap tables and the row cache
    // grow with the target width, and no caller has a reason to go near it.
    constexpr int maxSide = 1 << 24;

    // The vertical pass keeps at most this many filtered rows; wider vertical
    // footprints (area averaging over many rows) stream through it, since
    // every tap is accumulated as soon as its row is ready.
    constexpr int maxCachedRows = 16;

    constexpr double pi = 3.14159265358979323846;

    // Taps of one axis: output i reads source samples first[i] .. first[i] +
    // taps - 1 (indices shifted by padBefore into the edge-padded row) with
    // weights[i * taps + k].
    struct AxisTaps
    {
        // Taps per output, the same for every output of the axis; area taps are padded to the
        // widest output with zero weights.
        int taps = 0;
        // Columns or rows that the taps reach before index 0 and after srcN - 1; set by
        // finishPadding and used to size and index the padded row.
        int padBefore = 0;
        int padAfter = 0;
        std::vector<int> first;
        std::vector<float> weights;
    };

    // Piecewise cubic with support 2; at x = 0 it gives (6 - 2b) / 6, so only b = 0 passes samples
    // through unchanged (the B-spline, b = 1, gives 0.667 and blurs).
    double mitchellNetravali (double x, double b, double c)
    {
        x = std::fabs (x);
        if (x < 1.0)
            return ((12.0 - 9.0 * b - 6.0 * c) * x * x * x + (-18.0 + 12.0 * b + 6.0 * c) * x * x + (6.0 - 2.0 * b)) / 6.0;
        if (x < 2.0)
            return ((-b - 6.0 * c) * x * x * x + (6.0 * b + 30.0 * c) * x * x + (-12.0 * b - 48.0 * c) * x + (8.0 * b + 24.0 * c)) / 6.0;
        return 0.0;
    }

    double sinc (double x)
    {
        // Guards the 0 / 0 at the centre tap, where the limit is 1.
        if (x == 0.0)
            return 1.0;
        const double px = pi * x;
        return std::sin (px) / px;
    }

    double kernelValue (const ResampleFilter& f, double x)
    {
        switch (f.kernel)
        {
            case ResampleKernel::Linear:
                x = std::fabs (x);
                return x < 1.0 ? 1.0 - x : 0.0;
            case ResampleKernel::Cubic:
                return mitchellNetravali (x, f.b, f.c);
            case ResampleKernel::Lanczos3:
                // Lanczos with a = 3: sinc windowed by a stretched sinc, zero from |x| = 3 on.
                return std::fabs (x) < 3.0 ? sinc (x) * sinc (x / 3.0) : 0.0;
            default:
                return 0.0;
        }
    }

    // Half the tap count per output; Nearest and Super never reach buildKernelTaps, so their 0
    // goes unused.
    int kernelRadius (ResampleKernel k)
    {
        switch (k)
        {
            case ResampleKernel::Linear: return 1;
            case ResampleKernel::Cubic: return 2;
            case ResampleKernel::Lanczos3: return 3;
            default: return 0;
        }
    }

    // lowest starts at 0 and highest at srcN, so neither pad is ever negative. Upscaling 2 to 4
    // linearly, output 0 has first = -1, giving padBefore = 1.
    void finishPadding (AxisTaps& axis, int srcN, int dstN)
    {
        int lowest = 0;
        int highest = srcN;
        for (int i = 0; i < dstN; ++i)
        {
            lowest = std::min (lowest, axis.first[size_t (i)]);
            highest = std::max (highest, axis.first[size_t (i)] + axis.taps);
        }
        axis.padBefore = -lowest;
        axis.padAfter = highest - srcN;
    }

    // Area averaging: output i covers the source interval [i s, (i + 1) s),
    // s = srcN / dstN, and every source sample counts with the length of its
    // overlap. The interval ends are computed as i * srcN / dstN, exact for
    // the last one, so the weights never reach past the source.
    void buildAreaTaps (int srcN, int dstN, AxisTaps& axis)
    {
        // Example: srcN = 3, dstN = 2 gives scale 1.5; output 0 covers [0, 1.5), reading sample 0
        // with overlap 1 and sample 1 with 0.5, weights 2/3 and 1/3 after normalising; output 1
        // covers [1.5, 3), weights 1/3 and 2/3.
        const double scale = double (srcN) / double (dstN);
        std::vector<int> firsts (static_cast<size_t> (dstN));
        std::vector<int> lasts (static_cast<size_t> (dstN));
        int taps = 1;
        for (int i = 0; i < dstN; ++i)
        {
            const double lo = double (i) * srcN / dstN;
            const double hi = double (i + 1) * srcN / dstN;
            // The min keeps a rounding error in lo from starting past the last sample; last is
            // never below first, so every output has at least one tap.
            const int first = std::min (srcN - 1, int (std::floor (lo)));
            const int last = std::max (first, std::min (srcN - 1, int (std::ceil (hi)) - 1));
            firsts[size_t (i)] = first;
            lasts[size_t (i)] = last;
            taps = std::max (taps, last - first + 1);
        }

        axis.taps = taps;
        axis.first = firsts;
        axis.weights.assign (size_t (dstN) * size_t (taps), 0.0f);
        for (int i = 0; i < dstN; ++i)
        {
            const double lo = double (i) * srcN / dstN;
            const double hi = double (i + 1) * srcN / dstN;
            double sum = 0.0;
            std::vector<double> w (size_t (taps), 0.0);
            for (int j = firsts[size_t (i)]; j <= lasts[size_t (i)]; ++j)
            {
                const double overlap = std::min (hi, double (j + 1)) - std::max (lo, double (j));
                if (overlap > 0.0)
                {
                    // Dividing by scale and then by sum leaves only the relative overlaps; the
                    // normalisation makes the weights sum to 1 even where floating-point ends
                    // shave an overlap.
                    w[size_t (j - firsts[size_t (i)])] = overlap / scale;
                    sum += overlap / scale;
                }
            }
            for (int k = 0; k < taps; ++k)
                axis.weights[size_t (i) * size_t (taps) + size_t (k)] = float (sum > 0.0 ? w[size_t (k)] / sum : 0.0);
        }
        finishPadding (axis, srcN, dstN);
    }

    // Tap kernels at their own support (no widening when shrinking): output i
    // is centred on c = (i + 0.5) s - 0.5 and reads the 2R samples around it.
    // Weights are normalised so that flat areas stay exactly flat.
    void buildKernelTaps (int srcN, int dstN, const ResampleFilter& filter, AxisTaps& axis)
    {
        const int radius = kernelRadius (filter.kernel);
        const double scale = double (srcN) / double (dstN);
        axis.taps = 2 * radius;
        axis.first.resize (size_t (dstN));
        axis.weights.assign (size_t (dstN) * size_t (axis.taps), 0.0f);

        std::vector<double> w (size_t (axis.taps));
        for (int i = 0; i < dstN; ++i)
        {
            // Example, linear, 4 to 2: scale 2, output 0 centred on 0.5, first = 0, both taps at
            // distance 0.5 weigh 0.5. Upscaling 2 to 4: output 0 centred on -0.25, first = -1,
            // weights 0.25 and 0.75.
            const double centre = (i + 0.5) * scale - 0.5;
            // floor keeps the tap window at the R samples at or below the centre and R above it,
            // also for negative centres.
            const int first = int (std::floor (centre)) - radius + 1;
            double sum = 0.0;
            for (int k = 0; k < axis.taps; ++k)
            {
                w[size_t (k)] = kernelValue (filter, centre - double (first + k));
                sum += w[size_t (k)];
            }
            axis.first[size_t (i)] = first;
            for (int k = 0; k < axis.taps; ++k)
                axis.weights[size_t (i) * size_t (axis.taps) + size_t (k)] = float (w[size_t (k)] / sum);
        }
        finishPadding (axis, srcN, dstN);
    }

    void buildTaps (int srcN, int dstN, const ResampleFilter& filter, AxisTaps& axis)
    {
        if (filter.kernel == ResampleKernel::Super)
            buildAreaTaps (srcN, dstN, axis);
        else
            buildKernelTaps (srcN, dstN, filter, axis);
    }

    // Pixel-area nearest neighbour: output i takes source floor ((i + 0.5) s),
    // in integers (2i + 1) srcN / (2 dstN).
    std::vector<int> nearestIndices (int srcN, int dstN)
    {
        std::vector<int> index (static_cast<size_t> (dstN));
        for (int i = 0; i < dstN; ++i)
        {
            // Example: srcN = 3, dstN = 2 picks 1 * 3 / 4 = 0 and 3 * 3 / 4 = 2. int64 keeps (2i +
            // 1) srcN from overflowing for sides up to maxSide; the min is a guard for the last
            // index.
            const int64_t j = (2 * int64_t (i) + 1) * srcN / (2 * int64_t (dstN));
            index[size_t (i)] = int (std::min<int64_t> (j, srcN - 1));
        }
        return index;
    }

    template <typename T>
    inline const T* rowOf (const T* base, ptrdiff_t step, int y)
    {
        // Steps are in bytes, so the row is found on a byte pointer and cast back.
        return reinterpret_cast<const T*> (reinterpret_cast<const uint8_t*> (base) + y * step);
    }

    template <typename T>
    inline T* rowOf (T* base, ptrdiff_t step, int y)
    {
        return reinterpret_cast<T*> (reinterpret_cast<uint8_t*> (base) + y * step);
    }

    // Takes no surround: each index lies inside the rectangle.
    template <typename T, int C>
    void resampleNearest (const T* src, int srcStep, int srcWidth, int srcHeight,
                          T* dst, int dstStep, int dstWidth, int dstHeight)
    {
        const std::vector<int> xs = nearestIndices (srcWidth, dstWidth);
        const std::vector<int> ys = nearestIndices (srcHeight, dstHeight);
        for (int y = 0; y < dstHeight; ++y)
        {
            const T* s = rowOf (src, srcStep, ys[size_t (y)]);
            T* d = rowOf (dst, dstStep, y);
            // When enlarging vertically, consecutive outputs share a source row; the output row
            // already made is copied instead of gathered again.
            if (y > 0 && ys[size_t (y)] == ys[size_t (y - 1)])
            {
                std::memcpy (d, rowOf (dst, dstStep, y - 1), size_t (dstWidth) * C * sizeof (T));
                continue;
            }
            for (int x = 0; x < dstWidth; ++x)
            {
                const T* p = s + size_t (xs[size_t (x)]) * C;
                for (int c = 0; c < C; ++c)
                    d[size_t (x) * C + c] = p[c];
            }
        }
    }

    template <typename T>
    inline T roundClamp (float v)
    {
        // The largest value of T: 255 for uint8_t, 65535 for uint16_t.
        constexpr float top = float (T (~T (0)));
        v = v < 0.0f ? 0.0f : (v > top ? top : v);
        // v is already clamped to be non-negative, so adding 0.5 before the truncating conversion
        // rounds to nearest.
        return T (v + 0.5f);
    }

    // The separable engine: each source row the vertical taps need is
    // converted to float with its edge pixels repeated on both sides, filtered
    // horizontally into a small cache of rows, and every output row is the
    // weighted sum of its cached rows.
    template <typename T, int C>
    class SeparableResampler
    {
    public:
        SeparableResampler (const T* s, int sStep, int sw, int sh, int dw, int dh, const ResampleFilter& filter,
                            const ResampleSurround& surround)
            : src (s), srcStep (sStep), srcWidth (sw), srcHeight (sh), dstWidth (dw), dstHeight (dh), around (surround)
        {
            buildTaps (sw, dw, filter, horizontal);
            buildTaps (sh, dh, filter, vertical);

            // One row wide enough for every column the horizontal taps reach, in float.
            paddedRow.resize (size_t (horizontal.padBefore + sw + horizontal.padAfter) * C);
            // A ring of at most maxCachedRows rows; each output's vertical taps are consecutive
            // rows, so up to that count they land in distinct slots.
            slots = std::min (vertical.taps, maxCachedRows);
            cache.resize (size_t (slots) * size_t (dw) * C);
            // INT_MIN marks an empty slot; row indices stay within maxSide of the rectangle and so
            // never reach it.
            cachedRow.assign (size_t (slots), INT_MIN);
            accumulator.resize (size_t (dw) * C);
        }

        void run (T* dst, int dstStep)
        {
            const int taps = vertical.taps;
            const size_t n = size_t (dstWidth) * C;
            float* acc = accumulator.data();

            for (int y = 0; y < dstHeight; ++y)
            {
                const int first = vertical.first[size_t (y)];
                const float* w = vertical.weights.data() + size_t (y) * size_t (taps);

                const float* r = filteredRow (first);
                const float w0 = w[0];
                // The first tap assigns rather than adds, so the accumulator needs no clearing
                // between rows.
                for (size_t i = 0; i < n; ++i)
                    acc[i] = w0 * r[i];

                for (int k = 1; k < taps; ++k)
                {
                    const float wk = w[k];
                    // Zero weights (the padding of area taps) are skipped, so the rows they would
                    // name are never filtered.
                    if (wk == 0.0f)
                        continue;
                    r = filteredRow (first + k);
                    for (size_t i = 0; i < n; ++i)
                        acc[i] += wk * r[i];
                }

                T* d = rowOf (dst, dstStep, y);
                for (size_t i = 0; i < n; ++i)
                    d[i] = roundClamp<T> (acc[i]);
            }
        }

    private:
        // The horizontally filtered source row p (an index that may lie
        // outside the rectangle; past the readable surround it stands for the
        // outermost readable row).
        const float* filteredRow (int p)
        {
            // Works for negative rows above the rectangle: with 4 slots, p = -1 goes to slot 3.
            const int slot = ((p % slots) + slots) % slots;
            float* out = cache.data() + size_t (slot) * size_t (dstWidth) * C;
            if (cachedRow[size_t (slot)] != p)
            {
                // The clamp limits reads to the surround; rows past it reuse the outermost
                // readable row, still cached under their own index p.
                filterRow (std::clamp (p, -around.top, srcHeight - 1 + around.bottom), out);
                cachedRow[size_t (slot)] = p;
            }
            return out;
        }

        void filterRow (int y, float* out)
        {
            const T* s = rowOf (src, srcStep, y);
            float* padded = paddedRow.data();

            // Columns -padBefore .. srcWidth + padAfter - 1 of the rectangle;
            // those the surround covers are read, the rest repeat the
            // outermost column read.
            const int firstRead = std::max (-horizontal.padBefore, -around.left);
            // Example: padBefore 1 and an empty surround give firstRead 0, so column 0 is copied
            // into the one padding column; with left 2, firstRead is -1 and the column before the
            // rectangle is read instead.
            const int endRead = std::min (srcWidth + horizontal.padAfter, srcWidth + around.right);
            float* body = padded + size_t (horizontal.padBefore + firstRead) * C;
            const T* readFrom = s + ptrdiff_t (firstRead) * C;
            for (size_t i = 0; i < size_t (endRead - firstRead) * C; ++i)
                body[i] = float (readFrom[i]);
            for (int x = 0; x < horizontal.padBefore + firstRead; ++x)
                for (int c = 0; c < C; ++c)
                    padded[size_t (x) * C + c] = body[c];
            const float* last = body + size_t (endRead - firstRead - 1) * C;
            float* after = body + size_t (endRead - firstRead) * C;
            for (int x = 0; x < srcWidth + horizontal.padAfter - endRead; ++x)
                for (int c = 0; c < C; ++c)
                    after[size_t (x) * C + c] = last[c];

            // Linear, Cubic and Lanczos3 give 2, 4 and 6 taps; area taps of any other count take
            // the run-time loop.
            switch (horizontal.taps)
            {
                case 2: filterTaps<2> (padded, out); break;
                case 4: filterTaps<4> (padded, out); break;
                case 6: filterTaps<6> (padded, out); break;
                default: filterTaps<0> (padded, out); break;
            }
        }

        // The horizontal taps of one row; K > 0 fixes the tap count at
        // compile time so the common kernels unroll completely.
        template <int K>
        void filterTaps (const float* padded, float* out) const
        {
            const int taps = K > 0 ? K : horizontal.taps;
            const int* firsts = horizontal.first.data();
            const float* weights = horizontal.weights.data();
            const int shift = horizontal.padBefore;
            for (int x = 0; x < dstWidth; ++x)
            {
                // shift turns a first index that may be negative into an offset from the start of
                // the padded row.
                const float* p = padded + size_t (firsts[x] + shift) * C;
                const float* w = weights + size_t (x) * size_t (taps);
                float sum[C];
                for (int c = 0; c < C; ++c)
                    sum[c] = w[0] * p[c];
                for (int k = 1; k < taps; ++k)
                    for (int c = 0; c < C; ++c)
                        sum[c] += w[k] * p[size_t (k) * C + c];
                for (int c = 0; c < C; ++c)
                    out[size_t (x) * C + c] = sum[c];
            }
        }

        const T* src;
        int srcStep, srcWidth, srcHeight, dstWidth, dstHeight;
        ResampleSurround around;
        AxisTaps horizontal, vertical;
        int slots = 1;
        std::vector<float> paddedRow;
        std::vector<float> cache;
        std::vector<int> cachedRow;
        std::vector<float> accumulator;
    };

    template <typename T, int C>
    void resampleWith (const T* src, int srcStep, int srcWidth, int srcHeight,
                       T* dst, int dstStep, int dstWidth, int dstHeight, const ResampleFilter& filter,
                       const ResampleSurround& around)
    {
        // Nearest neighbour and area averaging never reach past the rectangle.
        if (filter.kernel == ResampleKernel::Nearest)
        {
            resampleNearest<T, C> (src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight);
            return;
        }
        SeparableResampler<T, C> engine (src, srcStep, srcWidth, srcHeight, dstWidth, dstHeight, filter, around);
        engine.run (dst, dstStep);
    }

    bool knownKernel (ResampleKernel k)
    {
        switch (k)
        {
            case ResampleKernel::Nearest:
            case ResampleKernel::Linear:
            case ResampleKernel::Cubic:
            case ResampleKernel::Lanczos3:
            case ResampleKernel::Super:
                return true;
        }
        return false;
    }

    template <typename T>
    bool resample (const T* src, int srcStep, int srcWidth, int srcHeight,
                   T* dst, int dstStep, int dstWidth, int dstHeight, int channels, const ResampleFilter& filter,
                   const ResampleSurround& around = {})
    {
        // Surrounds are bounded like sides, so row and column indices beyond the rectangle stay
        // within int.
        if (around.left < 0 || around.top < 0 || around.right < 0 || around.bottom < 0
             || around.left > maxSide || around.top > maxSide || around.right > maxSide || around.bottom > maxSide)
            return false;
        if (src == nullptr || dst == nullptr || ! knownKernel (filter.kernel))
            return false;
        if (channels != 1 && channels != 3 && channels != 4)
            return false;
        if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0
             || srcWidth > maxSide || srcHeight > maxSide || dstWidth > maxSide || dstHeight > maxSide)
            return false;
        // Non-finite b or c would spread through every cubic weight.
        if (filter.kernel == ResampleKernel::Cubic && ! (std::isfinite (filter.b) && std::isfinite (filter.c)))
            return false;

        // Rows must hold their pixels and keep the samples aligned.
        const int64_t srcRow = int64_t (srcWidth) * channels * int64_t (sizeof (T));
        const int64_t dstRow = int64_t (dstWidth) * channels * int64_t (sizeof (T));
        // A single row needs no step, so its step is only checked for alignment; for uint16_t an
        // odd byte step would misalign every row after the first.
        if ((srcHeight > 1 && srcStep < srcRow) || (dstHeight > 1 && dstStep < dstRow)
             || srcStep % int (sizeof (T)) != 0 || dstStep % int (sizeof (T)) != 0)
            return false;

        switch (channels)
        {
            case 1: resampleWith<T, 1> (src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, filter, around); break;
            case 3: resampleWith<T, 3> (src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, filter, around); break;
            // channels was checked to be 1, 3 or 4 above, so this case is 4.
            default: resampleWith<T, 4> (src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, filter, around); break;
        }
        return true;
    }
}

bool resample8u (const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                 uint8_t* dst, int dstStep, int dstWidth, int dstHeight,
                 int channels, ResampleFilter filter)
{
    // The default surround is empty, so nothing outside the rectangle is read.
    return resample (src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, channels, filter);
}

bool resample16u (const uint16_t* src, int srcStep, int srcWidth, int srcHeight,
                  uint16_t* dst, int dstStep, int dstWidth, int dstHeight,
                  int channels, ResampleFilter filter)
{
    return resample (src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, channels, filter);
}

bool resampleWithSurround8u (const uint8_t* src, int srcStep, int srcWidth, int srcHeight, ResampleSurround around,
                             uint8_t* dst, int dstStep, int dstWidth, int dstHeight,
                             int channels, ResampleFilter filter)
{
    return resample (src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, channels, filter, around);
}

bool resampleWithSurround16u (const uint16_t* src, int srcStep, int srcWidth, int srcHeight, ResampleSurround around,
                              uint16_t* dst, int dstStep, int dstWidth, int dstHeight,
                              int channels, ResampleFilter filter)
{
    return resample (src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, channels, filter, around);
}
}
