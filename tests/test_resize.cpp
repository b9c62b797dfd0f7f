// The resampler and imageContainer::resizeFrom: flat images stay flat, the
// border replicated is the rectangle's own, and every kernel agrees with a
// straightforward double-precision evaluation of its formula.

#include "core/imageContainer.h"
#include "platform/qn_resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
    using qn_imaging::ResampleFilter;
    using qn_imaging::ResampleKernel;
    using Holder = qn_ptr<imageContainer>;

    // adopt takes the reference that createImageContainer returns without adding a second.
    Holder makeContainer() { return Holder::adopt (createImageContainer()); }

    struct NamedFilter { const char* name; ResampleFilter filter; };

    // Each entry is kernel, B, C; B and C only shape the cubic kernel, where 1/0 gives the
    // B-spline, 0/0.5 Catmull-Rom and 0.5/0.3 a mixed case.
    const std::vector<NamedFilter> allFilters = {
        { "nearest", { ResampleKernel::Nearest, 1.0, 0.0 } },
        { "linear", { ResampleKernel::Linear, 1.0, 0.0 } },
        { "B-spline", { ResampleKernel::Cubic, 1.0, 0.0 } },
        { "Catmull-Rom", { ResampleKernel::Cubic, 0.0, 0.5 } },
        { "cubic 0.5/0.3", { ResampleKernel::Cubic, 0.5, 0.3 } },
        { "Lanczos3", { ResampleKernel::Lanczos3, 1.0, 0.0 } },
        { "super", { ResampleKernel::Super, 1.0, 0.0 } },
    };

    struct Size { int w; int h; };

    // Calls the 8-bit or 16-bit resampler with packed rows.
    template <typename T>
    bool resampleT (const T* src, int srcStep, int sw, int sh, T* dst, int dw, int dh, int channels, ResampleFilter f)
    {
        // Destination rows are packed, so the step is a row's byte length, e.g. 96 for 16 RGB
        // pixels of 16 bits; srcStep is in bytes too.
        const int dstStep = dw * channels * int (sizeof (T));
        if constexpr (sizeof (T) == 1)
            return qn_imaging::resample8u (src, srcStep, sw, sh, dst, dstStep, dw, dh, channels, f);
        else
            return qn_imaging::resample16u (src, srcStep, sw, sh, dst, dstStep, dw, dh, channels, f);
    }

    // For every channel count, filter, source and target size, a flat image must come out holding
    // exactly its input values, across shrinking, enlarging, single-pixel and single-row sources.
    template <typename T>
    void checkConstantStaysConstant (const std::vector<int>& values)
    {
        const Size sources[] = { { 37, 23 }, { 1, 1 }, { 7, 1 }, { 64, 64 } };
        const Size targets[] = { { 16, 9 }, { 80, 50 }, { 5, 5 }, { 3, 2 }, { 1, 1 }, { 32, 32 } };
        for (int channels : { 1, 3, 4 })
            for (const auto& f : allFilters)
                for (const auto& s : sources)
                    for (const auto& d : targets)
                    {
                        // Samples are interleaved, so index i gets values[i % channels]; with
                        // three channels of the 8-bit set that is 200, 17, 255 repeated.
                        std::vector<T> src (size_t (s.w * s.h * channels));
                        for (size_t i = 0; i < src.size(); ++i)
                            src[i] = T (values[i % size_t (channels)]);
                        // Prefilled with 1, so a sample the resampler leaves unwritten fails the
                        // check.
                        std::vector<T> dst (size_t (d.w * d.h * channels), T (1));
                        ASSERT_TRUE (resampleT (src.data(), s.w * channels * int (sizeof (T)), s.w, s.h,
                                                dst.data(), d.w, d.h, channels, f.filter));
                        for (size_t i = 0; i < dst.size(); ++i)
                            ASSERT_EQ (values[i % size_t (channels)], int (dst[i]))
                                << f.name << " " << channels << "ch " << s.w << "x" << s.h << " -> " << d.w << "x" << d.h;
                    }
    }

    // ---- The reference: each kernel's formula evaluated in double for every
    // target pixel, taps clamped to the rectangle.

    double referenceKernel (const ResampleFilter& f, double x)
    {
        // Lanczos3 is sinc(x) * sinc(x / 3) for |x| < 3, with 1 near 0 to avoid dividing by zero.
        // The rest is the Mitchell-Netravali cubic with the filter's B and C, which gives 1 at 0
        // for Catmull-Rom and 2/3 for the B-spline.
        const double a = std::fabs (x);
        if (f.kernel == ResampleKernel::Linear)
            return std::max (0.0, 1.0 - a);
        if (f.kernel == ResampleKernel::Lanczos3)
        {
            if (a >= 3.0)
                return 0.0;
            if (a < 1e-12)
                return 1.0;
            const double pi = std::acos (-1.0);
            return 3.0 * std::sin (pi * a) * std::sin (pi * a / 3.0) / (pi * pi * a * a);
        }
        const double b = f.b, c = f.c;
        if (a < 1.0)
            return ((12 - 9 * b - 6 * c) * a * a * a - (18 - 12 * b - 6 * c) * a * a + (6 - 2 * b)) / 6.0;
        if (a < 2.0)
            return (-(b + 6 * c) * a * a * a + (6 * b + 30 * c) * a * a - (12 * b + 48 * c) * a + (8 * b + 24 * c)) / 6.0;
        return 0.0;
    }

    // (index, weight) pairs of one target coordinate.
    // Taps are clamped to [lowest, highest] (the rectangle unless a surround
    // widens it).
    std::vector<std::pair<int, double>> referenceWeights (const ResampleFilter& f, int i, int srcN, int dstN,
                                                          int lowest = 0, int highest = -1)
    {
        // The default highest of -1 lies below lowest 0, so it stands for the last source index.
        if (highest < lowest)
            highest = srcN - 1;
        std::vector<std::pair<int, double>> taps;
        const double scale = double (srcN) / dstN;
        if (f.kernel == ResampleKernel::Super)
        {
            // Area averaging: target i covers source [i * scale, (i + 1) * scale), and each
            // overlapping source pixel is weighted by its overlap over scale; at scale 2, target 0
            // takes sources 0 and 1 at 1/2 each. These weights already sum to 1, and no tap falls
            // outside the source.
            const double lo = i * scale, hi = (i + 1) * scale;
            for (int j = 0; j < srcN; ++j)
            {
                const double overlap = std::min (hi, j + 1.0) - std::max (lo, double (j));
                if (overlap > 0)
                    taps.push_back ({ j, overlap / scale });
            }
            return taps;
        }
        // Maps the target pixel's centre into source coordinates: 33 -> 16 has scale 2.0625, so
        // target 0 sits at 0.53125.
        const double centre = (i + 0.5) * scale - 0.5;
        double sum = 0;
        // The window from floor(centre) - 4 to + 5 covers the widest support, Lanczos3's 3, since
        // the reference kernel is not stretched when shrinking.
        for (int j = int (std::floor (centre)) - 4; j <= int (std::floor (centre)) + 5; ++j)
        {
            const double w = referenceKernel (f, centre - j);
            if (w != 0.0)
            {
                // Clamping folds taps past either end onto the edge index, which repeats the
                // border pixels.
                taps.push_back ({ std::clamp (j, lowest, highest), w });
                sum += w;
            }
        }
        // Normalising makes the weights sum to 1, so a flat image reproduces its value exactly.
        for (auto& t : taps)
            t.second /= sum;
        return taps;
    }

    // Separable: each output sample sums, over row and column taps, the product of the two weights
    // and the source sample, left unrounded and unclamped for the caller.
    template <typename T>
    std::vector<double> referenceResample (const std::vector<T>& src, int sw, int sh, int dw, int dh, int channels, const ResampleFilter& f)
    {
        std::vector<double> out (size_t (dw * dh * channels));
        for (int y = 0; y < dh; ++y)
        {
            const auto wy = referenceWeights (f, y, sh, dh);
            for (int x = 0; x < dw; ++x)
            {
                const auto wx = referenceWeights (f, x, sw, dw);
                for (int c = 0; c < channels; ++c)
                {
                    double v = 0;
                    for (const auto& [row, a] : wy)
                        for (const auto& [col, b] : wx)
                            v += a * b * double (src[size_t ((row * sw + col) * channels + c)]);
                    out[size_t ((y * dw + x) * channels + c)] = v;
                }
            }
        }
        return out;
    }

    template <typename T>
    std::vector<T> randomImage (int w, int h, int channels, unsigned seed)
    {
        // A fixed seed gives every run the same image; values span the whole range of T.
        std::mt19937 random (seed);
        std::vector<T> image (size_t (w * h * channels));
        const unsigned top = sizeof (T) == 1 ? 255u : 65535u;
        for (auto& v : image)
            v = T (random() % (top + 1));
        return image;
    }
}

TEST (Resample, ConstantImagesStayConstant)
{
    // The sets include 0 and the type's maximum, where overshoot or rounding past the range would
    // show.
    checkConstantStaysConstant<uint8_t> ({ 200, 17, 255, 0 });
    checkConstantStaysConstant<uint16_t> ({ 65535, 1234, 0, 40000 });
}

TEST (Resample, AgreesWithDoublePrecisionFormulas)
{
    const Size cases[][2] = { { { 33, 27 }, { 16, 13 } }, { { 33, 27 }, { 70, 41 } }, { { 20, 20 }, { 10, 10 } },
                              { { 9, 5 }, { 4, 12 } }, { { 1, 6 }, { 3, 2 } } };
    for (const auto& f : allFilters)
    {
        // Nearest has no formula here; its picks are checked in their own test.
        if (f.filter.kernel == ResampleKernel::Nearest)
            continue;
        for (const auto& c : cases)
            for (int channels : { 1, 3 })
            {
                SCOPED_TRACE (testing::Message() << f.name << " " << c[0].w << "x" << c[0].h << " -> " << c[1].w << "x" << c[1].h);
                const auto src8 = randomImage<uint8_t> (c[0].w, c[0].h, channels, 7);
                std::vector<uint8_t> dst8 (size_t (c[1].w * c[1].h * channels));
                ASSERT_TRUE (resampleT (src8.data(), c[0].w * channels, c[0].w, c[0].h, dst8.data(), c[1].w, c[1].h, channels, f.filter));
                const auto ref8 = referenceResample (src8, c[0].w, c[0].h, c[1].w, c[1].h, channels, f.filter);
                for (size_t i = 0; i < dst8.size(); ++i)
                    ASSERT_LE (std::fabs (std::clamp (ref8[i], 0.0, 255.0) - dst8[i]), 1.0) << "8-bit sample " << i;

                const auto src16 = randomImage<uint16_t> (c[0].w, c[0].h, channels, 9);
                std::vector<uint16_t> dst16 (size_t (c[1].w * c[1].h * channels));
                // The 16-bit step is in bytes, twice a row's sample count.
                ASSERT_TRUE (resampleT (src16.data(), c[0].w * channels * 2, c[0].w, c[0].h, dst16.data(), c[1].w, c[1].h, channels, f.filter));
                const auto ref16 = referenceResample (src16, c[0].w, c[0].h, c[1].w, c[1].h, channels, f.filter);
                for (size_t i = 0; i < dst16.size(); ++i)
                    ASSERT_LE (std::fabs (std::clamp (ref16[i], 0.0, 65535.0) - dst16[i]), 1.0) << "16-bit sample " << i;
            }
    }
}

TEST (Resample, NearestPicksThePixelUnderTheCentre)
{
    // 5 -> 2: centres at source 1.25 and 3.75; 2 -> 5: at 0.2, 0.6, 1.0, 1.4, 1.8.
    const std::vector<uint8_t> row = { 10, 11, 12, 13, 14 };
    std::vector<uint8_t> out (2);
    // Arguments run source, step, width, height, then target, step, width, height, channels and
    // filter; the second call reads only the first two pixels, 10 and 11.
    ASSERT_TRUE (qn_imaging::resample8u (row.data(), 5, 5, 1, out.data(), 2, 2, 1, 1, { ResampleKernel::Nearest }));
    EXPECT_EQ ((std::vector<uint8_t> { 11, 13 }), out);

    std::vector<uint8_t> wide (5);
    ASSERT_TRUE (qn_imaging::resample8u (row.data(), 2, 2, 1, wide.data(), 5, 5, 1, 1, { ResampleKernel::Nearest }));
    EXPECT_EQ ((std::vector<uint8_t> { 10, 10, 11, 11, 11 }), wide);
}

TEST (Resample, HalvingIsCentredBetweenPairs)
{
    // At scale one half the linear target pixel is the mean of a 2 x 2 block,
    // for the tap kernels and for area averaging alike.
    const std::vector<uint8_t> src = { 0, 255, 10, 20,
                                       100, 101, 30, 40 };
    for (ResampleKernel k : { ResampleKernel::Linear, ResampleKernel::Super })
    {
        std::vector<uint8_t> out (2);
        ASSERT_TRUE (qn_imaging::resample8u (src.data(), 4, 4, 2, out.data(), 2, 2, 1, 1, { k }));
        // The means of the two 2 x 2 blocks are (0 + 255 + 100 + 101) / 4 = 114 and (10 + 20 + 30
        // + 40) / 4 = 25. For the linear kernel at scale 2, each target centre falls at 0.5
        // between two source pixels, giving both a weight of 1/2.
        EXPECT_EQ ((std::vector<uint8_t> { 114, 25 }), out);
    }
}

TEST (Resample, BorderIsTheRectanglesOwn)
{
    // A 20 x 16 rectangle at (10, 7) of a 40 x 30 buffer: whatever lies
    // around it must not change the result, and resampling a tight copy of it
    // gives the same pixels.
    const int bw = 40, bh = 30, rx = 10, ry = 7, rw = 20, rh = 16, channels = 3;
    auto buffer = randomImage<uint8_t> (bw, bh, channels, 3);
    std::vector<uint8_t> tight;
    for (int y = ry; y < ry + rh; ++y)
        tight.insert (tight.end(), buffer.begin() + (y * bw + rx) * channels, buffer.begin() + (y * bw + rx + rw) * channels);

    const Size targets[] = { { 9, 7 }, { 47, 35 }, { 20, 16 } };
    for (const auto& f : allFilters)
        for (const auto& d : targets)
        {
            SCOPED_TRACE (testing::Message() << f.name << " -> " << d.w << "x" << d.h);
            std::vector<uint8_t> first (size_t (d.w * d.h * channels)), second (first.size()), fromTight (first.size());
            const uint8_t* start = buffer.data() + (ry * bw + rx) * channels;
            ASSERT_TRUE (resampleT (start, bw * channels, rw, rh, first.data(), d.w, d.h, channels, f.filter));

            auto changed = buffer;
            for (int y = 0; y < bh; ++y)
                for (int x = 0; x < bw; ++x)
                    if (x < rx || x >= rx + rw || y < ry || y >= ry + rh)
                        for (int c = 0; c < channels; ++c)
                            changed[size_t ((y * bw + x) * channels + c)] ^= 0xFF;
            ASSERT_TRUE (resampleT (changed.data() + (ry * bw + rx) * channels, bw * channels, rw, rh,
                                    second.data(), d.w, d.h, channels, f.filter));
            ASSERT_TRUE (resampleT (tight.data(), rw * channels, rw, rh, fromTight.data(), d.w, d.h, channels, f.filter));
            EXPECT_EQ (first, second);
            EXPECT_EQ (first, fromTight);
        }
}

TEST (Resample, SurroundIsReadUpToTheBufferEdge)
{
    // A 12 x 10 rectangle at (4, 3) of a 19 x 13 buffer: 4 columns to its
    // left, 3 to its right, 3 rows above, none below. The taps read those
    // pixels and repeat the outermost ones beyond them.
    const int bw = 19, bh = 13, rx = 4, ry = 3, rw = 12, rh = 10, channels = 3;
    const qn_imaging::ResampleSurround around { rx, ry, bw - rx - rw, bh - ry - rh };
    const auto buffer = randomImage<uint8_t> (bw, bh, channels, 11);
    const uint8_t* start = buffer.data() + (ry * bw + rx) * channels;

    const Size targets[] = { { 36, 30 }, { 24, 20 }, { 7, 6 }, { 12, 10 } };
    for (const auto& f : allFilters)
        for (const auto& d : targets)
        {
            SCOPED_TRACE (testing::Message() << f.name << " -> " << d.w << "x" << d.h);
            std::vector<uint8_t> out (size_t (d.w * d.h * channels));
            ASSERT_TRUE (qn_imaging::resampleWithSurround8u (start, bw * channels, rw, rh, around,
                                                             out.data(), d.w * channels, d.w, d.h, channels, f.filter));
            // Nearest reads no neighbours, so the surround cannot change it, and its output must
            // equal the plain resampler's.
            if (f.filter.kernel == ResampleKernel::Nearest)
            {
                std::vector<uint8_t> plain (out.size());
                ASSERT_TRUE (resampleT (start, bw * channels, rw, rh, plain.data(), d.w, d.h, channels, f.filter));
                EXPECT_EQ (plain, out);
                continue;
            }
            for (int y = 0; y < d.h; ++y)
            {
                // Row taps are clamped to [-top, rh - 1 + bottom], here [-3, 9], and column taps
                // to [-left, rw - 1 + right], here [-4, 14], counted from the rectangle's corner.
                const auto wy = referenceWeights (f.filter, y, rh, d.h, -around.top, rh - 1 + around.bottom);
                for (int x = 0; x < d.w; ++x)
                {
                    const auto wx = referenceWeights (f.filter, x, rw, d.w, -around.left, rw - 1 + around.right);
                    for (int c = 0; c < channels; ++c)
                    {
                        double v = 0;
                        for (const auto& [row, a] : wy)
                            for (const auto& [col, b] : wx)
                                v += a * b * buffer[size_t (((ry + row) * bw + rx + col) * channels + c)];
                        ASSERT_LE (std::fabs (std::clamp (v, 0.0, 255.0) - out[size_t ((y * d.w + x) * channels + c)]), 1.0)
                            << "at " << x << "," << y;
                    }
                }
            }
        }

    // With no surround the variant is the plain resampler, 16-bit too.
    const auto wide = randomImage<uint16_t> (rw, rh, 1, 5);
    std::vector<uint16_t> plain (size_t (30 * 25)), variant (plain.size());
    const ResampleFilter linear { ResampleKernel::Linear };
    // Steps are in bytes: 12 samples * 2 = 24 for the source and 30 * 2 = 60 for the target.
    ASSERT_TRUE (qn_imaging::resample16u (wide.data(), rw * 2, rw, rh, plain.data(), 60, 30, 25, 1, linear));
    ASSERT_TRUE (qn_imaging::resampleWithSurround16u (wide.data(), rw * 2, rw, rh, {}, variant.data(), 60, 30, 25, 1, linear));
    EXPECT_EQ (plain, variant);
    // A negative margin is refused.
    EXPECT_FALSE (qn_imaging::resampleWithSurround16u (wide.data(), rw * 2, rw, rh, { -1, 0, 0, 0 }, variant.data(), 60, 30, 25, 1, linear));
}

TEST (Resample, BadArgumentsAreRefused)
{
    std::vector<uint8_t> src (64, 1), dst (64);
    const ResampleFilter linear;
    EXPECT_FALSE (qn_imaging::resample8u (nullptr, 8, 4, 4, dst.data(), 8, 2, 2, 1, linear));
    EXPECT_FALSE (qn_imaging::resample8u (src.data(), 8, 4, 4, nullptr, 8, 2, 2, 1, linear));
    // Other tests accept 1, 3 and 4 channels; 2 is refused.
    EXPECT_FALSE (qn_imaging::resample8u (src.data(), 8, 4, 4, dst.data(), 8, 2, 2, 2, linear)) << "two channels";
    EXPECT_FALSE (qn_imaging::resample8u (src.data(), 8, 0, 4, dst.data(), 8, 2, 2, 1, linear));
    EXPECT_FALSE (qn_imaging::resample8u (src.data(), 8, 4, 4, dst.data(), 8, 2, -1, 1, linear));
    EXPECT_FALSE (qn_imaging::resample8u (src.data(), 3, 4, 4, dst.data(), 8, 2, 2, 1, linear)) << "rows overlap";
    // 17 lies outside the kernel enumeration.
    EXPECT_FALSE (qn_imaging::resample8u (src.data(), 8, 4, 4, dst.data(), 8, 2, 2, 1, { ResampleKernel (17) }));
    std::vector<uint16_t> src16 (64, 1), dst16 (64);
    EXPECT_FALSE (qn_imaging::resample16u (src16.data(), 9, 4, 2, dst16.data(), 8, 2, 2, 1, linear)) << "odd byte step";
    // A step of 8 bytes is exactly four 16-bit samples, and is accepted.
    EXPECT_TRUE (qn_imaging::resample16u (src16.data(), 8, 4, 2, dst16.data(), 8, 2, 2, 1, linear));
}

// ---------------------------------------------------------------------------
// imageContainer::resizeFrom

TEST (ResizeFrom, MethodsTypesAndRefusals)
{
    // A flat 32 x 24 RGB source, so every method's output must be exactly 77.
    auto source = makeContainer();
    ASSERT_TRUE (source->create (PixelType_RGB, 32, 24, false));
    source->fill (77);
    auto target = makeContainer();

    // Only 1, 2, 4 and 8 are accepted as methods; 0, the combination 3 and the other values are
    // refused below.
    for (int method : { 1, 2, 4, 8 })
    {
        ASSERT_TRUE (target->resizeFrom (source.get(), 4, 2, 20, 16, 10, 8, method)) << method;
        EXPECT_EQ (PixelType_RGB, target->getType());
        EXPECT_EQ (10, target->getWidth());
        EXPECT_EQ (8, target->getHeight());
        // Row 7 is the last of 8, and byte 29 the last of 10 RGB pixels (10 * 3 - 1), the far
        // corner sample.
        EXPECT_EQ (77, target->peekData()[7 * target->getStep() + 29]);
    }
    // resizeFrom leaves no lock on the source after reading it.
    EXPECT_EQ (0, source->getLockCount());

    for (int method : { 0, 3, 5, 16, -1 })
        EXPECT_FALSE (target->resizeFrom (source.get(), 0, 0, 8, 8, 4, 4, method)) << method;

    struct Rect { int x, y, w, h, dw, dh; };
    // Rectangles past the right edge (13 + 20 > 32) or the bottom (20 + 5 > 24), a negative x,
    // empty or negative sizes, and x + w beyond INT_MAX (2147483000 + 1000) are all refused.
    for (const Rect r : { Rect { 13, 0, 20, 8, 4, 4 }, Rect { 0, 20, 8, 5, 4, 4 }, Rect { -1, 0, 8, 8, 4, 4 },
                          Rect { 0, 0, 0, 8, 4, 4 }, Rect { 0, 0, 8, -2, 4, 4 }, Rect { 0, 0, 8, 8, 0, 4 },
                          Rect { 0, 0, 8, 8, 4, -4 }, Rect { 2147483000, 0, 1000, 8, 4, 4 } })
        EXPECT_FALSE (target->resizeFrom (source.get(), r.x, r.y, r.w, r.h, r.dw, r.dh, 2)) << r.x << "," << r.y << " " << r.w << "x" << r.h;

    EXPECT_FALSE (target->resizeFrom (nullptr, 0, 0, 8, 8, 4, 4, 2));
    auto multi = makeContainer();
    ASSERT_TRUE (multi->createMultiChannel (PixelType_Multi8, 2, 8, 8));
    // Multi-channel pixel types are refused.
    EXPECT_FALSE (target->resizeFrom (multi.get(), 0, 0, 8, 8, 4, 4, 2));

    // A rectangle may reach into the cropped-off part of the memory.
    source->crop (16, 16);
    // The rectangle spans 8 to 32 by 8 to 24, outside the 16 x 16 crop but inside the original 32
    // x 24 memory, and it is accepted.
    EXPECT_TRUE (target->resizeFrom (source.get(), 8, 8, 24, 16, 12, 8, 2));
}

TEST (ResizeFrom, SixteenBitAndGrey)
{
    auto rgb16 = makeContainer();
    ASSERT_TRUE (rgb16->create (PixelType_RGB16, 8, 8, false));
    uint8_t* data = nullptr;
    int step = 0;
    rgb16->lock (data, step);
    const uint16_t values[3] = { 65535, 300, 0 };
    // set16u writes the three values into every pixel, giving a flat 16-bit image.
    qn_imaging::set16u (values, 3, reinterpret_cast<uint16_t*> (data), step, 8, 8);
    rgb16->unlock();

    auto target = makeContainer();
    ASSERT_TRUE (target->resizeFrom (rgb16.get(), 0, 0, 8, 8, 3, 5, 4));
    EXPECT_EQ (PixelType_RGB16, target->getType());
    // Row 4 is the last of 5, and samples 6 to 8 are the third and last pixel, whose values a flat
    // image must keep exactly.
    const auto* out = reinterpret_cast<const uint16_t*> (target->peekData() + 4 * target->getStep());
    EXPECT_EQ (65535, out[6]);
    EXPECT_EQ (300, out[7]);
    EXPECT_EQ (0, out[8]);

    auto grey = makeContainer();
    ASSERT_TRUE (grey->create (PixelType_Gray, 4, 1, false));
    const_cast<uint8_t*> (grey->peekData())[0] = 0;
    const_cast<uint8_t*> (grey->peekData())[1] = 100;
    const_cast<uint8_t*> (grey->peekData())[2] = 200;
    const_cast<uint8_t*> (grey->peekData())[3] = 250;
    ASSERT_TRUE (target->resizeFrom (grey.get(), 0, 0, 4, 1, 2, 1, 8));
    // Halving 4 pixels to 2 averages pairs: (0 + 100) / 2 = 50 and (200 + 250) / 2 = 225.
    EXPECT_EQ (50, target->peekData()[0]);
    EXPECT_EQ (225, target->peekData()[1]);
}

TEST (ResizeFrom, IntoItselfReadsBeforeReplacing)
{
    auto image = makeContainer();
    ASSERT_TRUE (image->create (PixelType_Gray, 16, 16, false));
    uint8_t* data = nullptr;
    int step = 0;
    image->lock (data, step);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            data[y * step + x] = static_cast<uint8_t> (x * 16 + y);
    image->unlock();

    auto copy = makeContainer();
    ASSERT_TRUE (copy->cloneFrom (image.get(), false));
    auto expected = makeContainer();
    // The expected result comes from a separate copy, so to match it the self-resize below must
    // read its rectangle before it replaces its own memory.
    ASSERT_TRUE (expected->resizeFrom (copy.get(), 2, 3, 12, 10, 16, 16, 4));

    ASSERT_TRUE (image->resizeFrom (image.get(), 2, 3, 12, 10, 16, 16, 4));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ (expected->peekData()[y * expected->getStep() + x], image->peekData()[y * image->getStep() + x]);

    image->lock (data, step);
    EXPECT_FALSE (image->resizeFrom (image.get(), 0, 0, 8, 8, 4, 4, 2)) << "a locked container keeps its memory";
    image->unlock();
}
