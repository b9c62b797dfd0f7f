// Pixel type conversions, mirroring, YCbCr planes to RGB and RGB split into
// JFIF planes. The plane conversion is checked against the JPEG library
// itself: planes decoded raw from cjpeg files must give exactly what djpeg gives.

#include "core/imageContainer.h"
#include "platform/qn_convert.h"
#include "support/StderrCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace
{
    using Holder = qn_ptr<imageContainer>;

    // Every test container starts from this: a Holder around a fresh container that has had no
    // create call. The empty-container cases below rely on that to show that convertTo, importFrom
    // and mirror refuse a container without pixels.
    Holder makeContainer() { return Holder::adopt (createImageContainer()); }

    // A w x 1 container of the type whose samples are the given values (8-bit
    // or 16-bit according to the type).
    Holder makeRow (int type, const std::vector<int>& samples, int w)
    {
        auto c = makeContainer();
        // Height 1, so only the first row is filled, and the row step from create never matters to
        // this helper.
        EXPECT_TRUE (c->create (type, w, 1, false));
        uint8_t* data = nullptr;
        int step = 0;
        // Writing needs the pointer from lock. The unlock below must follow, because a locked
        // container refuses convertTo and mirror (see LockedContainerRefuses).
        c->lock (data, step);
        // Samples are interleaved channel values in pixel order, so the vector holds width times
        // channels entries. For example, two RGB pixels take 6 values.
        for (size_t i = 0; i < samples.size(); ++i)
        {
            // For 16-bit types each sample goes in as a uint16_t through the byte pointer, so the
            // index counts samples, not bytes.
            if (c->getBitsPerChannel() == 16)
                reinterpret_cast<uint16_t*> (data)[i] = static_cast<uint16_t> (samples[i]);
            else
                data[i] = static_cast<uint8_t> (samples[i]);
        }
        c->unlock();
        return c;
    }

    // Reads the first row through peekData without locking. This works the same on a container
    // whose lock count must stay 0.
    std::vector<int> firstRowSamples (imageContainer& c)
    {
        std::vector<int> out;
        const uint8_t* data = c.peekData();
        // The count follows the container's type after the call. For example, a 2-wide RGBA row
        // gives 8 samples, while the same row after RGBA to RGB gives 6.
        const int n = c.getWidth() * c.getChannels();
        for (int i = 0; i < n; ++i)
            out.push_back (c.getBitsPerChannel() == 16 ? reinterpret_cast<const uint16_t*> (data)[i] : data[i]);
        return out;
    }

    // One table row: a 2 x 1 buffer of type from, the call to make, and what type and samples must
    // hold after it.
    struct ConversionCase
    {
        int from;
        int to;
        std::vector<int> input;     // samples of a 2 x 1 buffer
        // When false, the container must keep the from type and its input samples unchanged.
        bool result;
        std::vector<int> expected;  // samples after the call (the input again when refused)
    };

    // The cases both convertTo and importFrom perform, with the pixels they give.
    const std::vector<ConversionCase> sharedCases = {
        { PixelType_BGR, PixelType_RGB, { 10, 20, 30, 40, 50, 60 }, true, { 30, 20, 10, 60, 50, 40 } },
        { PixelType_RGB, PixelType_BGR, { 10, 20, 30, 40, 50, 60 }, true, { 30, 20, 10, 60, 50, 40 } },
        { PixelType_RGB16, PixelType_RGB, { 65535, 0, 32768, 257, 128, 129 }, true, { 255, 0, 128, 1, 0, 1 } },
        { PixelType_RGB16, PixelType_BGR, { 65535, 0, 32768, 257, 128, 129 }, true, { 128, 0, 255, 1, 0, 1 } },
        { PixelType_Gray16, PixelType_Gray, { 65535, 0 }, true, { 255, 0 } },
        { PixelType_Gray16, PixelType_RGB, { 65535, 514 }, true, { 255, 255, 255, 2, 2, 2 } },
        { PixelType_Gray16, PixelType_BGR, { 1000, 65534 }, true, { 4, 4, 4, 255, 255, 255 } },
        { PixelType_Gray, PixelType_RGB, { 7, 9 }, true, { 7, 7, 7, 9, 9, 9 } },
        { PixelType_Gray, PixelType_BGR, { 7, 9 }, true, { 7, 7, 7, 9, 9, 9 } },
    };
}

// The shared cases use the rounding of scale16uTo8u. For example, 32768 gives (32768 * 255 +
// 32767) / 65535 = 128, 257 gives 1, 128 gives 0, 129 gives 1, and 1000 gives 4. Below, the cases
// only convertTo handles are added: alpha added or dropped, and a type to itself.
TEST (PixelConversions, ConvertToTable)
{
    std::vector<ConversionCase> cases = sharedCases;
    // RGB to RGBA appends an alpha of 255 after each pixel. BGR to ABGR puts it in front.
    cases.push_back ({ PixelType_RGB, PixelType_RGBA, { 10, 20, 30, 40, 50, 60 }, true, { 10, 20, 30, 255, 40, 50, 60, 255 } });
    cases.push_back ({ PixelType_BGR, PixelType_ABGR, { 10, 20, 30, 40, 50, 60 }, true, { 255, 10, 20, 30, 255, 40, 50, 60 } });
    // The alpha samples 99 and 98 are simply dropped.
    cases.push_back ({ PixelType_RGBA, PixelType_RGB, { 10, 20, 30, 99, 40, 50, 60, 98 }, true, { 10, 20, 30, 40, 50, 60 } });
    // Converting a type to itself succeeds and leaves the samples as they were.
    cases.push_back ({ PixelType_RGB, PixelType_RGB, { 1, 2, 3, 4, 5, 6 }, true, { 1, 2, 3, 4, 5, 6 } });
    // Pairs canConvert accepts but convertTo does not perform, and pairs nobody converts.
    cases.push_back ({ PixelType_ABGR, PixelType_RGB, { 1, 2, 3, 4, 5, 6, 7, 8 }, false, { 1, 2, 3, 4, 5, 6, 7, 8 } });
    // The mirror image of the BGR to ABGR case is refused, so the order of channels decides which
    // pairs are performed.
    cases.push_back ({ PixelType_RGB, PixelType_ABGR, { 1, 2, 3, 4, 5, 6 }, false, { 1, 2, 3, 4, 5, 6 } });
    cases.push_back ({ PixelType_RGB, PixelType_Gray, { 1, 2, 3, 4, 5, 6 }, false, { 1, 2, 3, 4, 5, 6 } });
    cases.push_back ({ PixelType_YCbCr, PixelType_RGB, { 1, 2, 3, 4, 5, 6 }, false, { 1, 2, 3, 4, 5, 6 } });
    cases.push_back ({ PixelType_RGB16, PixelType_Gray, { 1, 2, 3, 4, 5, 6 }, false, { 1, 2, 3, 4, 5, 6 } });
    cases.push_back ({ PixelType_RGB, PixelType_None, { 1, 2, 3, 4, 5, 6 }, false, { 1, 2, 3, 4, 5, 6 } });

    // Each case builds its own container, so a refused case cannot leave state for the next one.
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (testing::Message() << tc.from << " -> " << tc.to);
        auto c = makeRow (tc.from, tc.input, 2);
        EXPECT_EQ (tc.result, c->convertTo (tc.to));
        // The type changes only when the call succeeds.
        EXPECT_EQ (tc.result ? tc.to : tc.from, c->getType());
        EXPECT_EQ (tc.expected, firstRowSamples (*c));
        // The width stays 2 even when the bytes per pixel change. Only the channel layout of each
        // pixel is rewritten.
        EXPECT_EQ (2, c->getWidth());
    }

    // A container with no pixels has nothing to convert, so even a common pair is refused.
    auto empty = makeContainer();
    EXPECT_FALSE (empty->convertTo (PixelType_RGB));
}

// importFrom builds the target in the requested type from another container. Only the shared cases
// run here, because pairs that add or drop alpha are refused by importFrom.
TEST (PixelConversions, ImportFromTable)
{
    for (const auto& tc : sharedCases)
    {
        SCOPED_TRACE (testing::Message() << tc.from << " -> " << tc.to);
        auto source = makeRow (tc.from, tc.input, 2);
        auto target = makeContainer();
        // The target starts empty each time. importFrom creates its buffer itself.
        EXPECT_TRUE (target->importFrom (tc.to, source.get()));
        EXPECT_EQ (tc.to, target->getType());
        EXPECT_EQ (tc.expected, firstRowSamples (*target));
        // The source must come back unchanged and unlocked. A source left locked would refuse
        // later changes.
        EXPECT_EQ (tc.input, firstRowSamples (*source)) << "the source is left as it was";
        EXPECT_EQ (0, source->getLockCount());
    }

    // A pair outside the table fails after the target was created.
    auto rgb = makeRow (PixelType_RGB, { 1, 2, 3, 4, 5, 6 }, 2);
    // Reusing one target through the failures shows what a refused import leaves behind.
    auto target = makeContainer();
    EXPECT_FALSE (target->importFrom (PixelType_RGBA, rgb.get()));
    // Although the import was refused, the target already has the requested RGBA type. So a false
    // return does not mean the target is untouched.
    EXPECT_EQ (PixelType_RGBA, target->getType());
    EXPECT_FALSE (target->importFrom (PixelType_None, rgb.get()));
    // A null source and a source without pixels are refused the same way as an unknown pair.
    EXPECT_FALSE (target->importFrom (PixelType_RGB, nullptr));
    auto empty = makeContainer();
    EXPECT_FALSE (target->importFrom (PixelType_RGB, empty.get())) << "a source without pixels";

    // The copy has the source's size in use.
    auto wide = makeRow (PixelType_Gray, { 1, 2, 3, 4 }, 4);
    // Cropping to 3 x 1 leaves a fourth pixel allocated but out of use. The import must copy only
    // the 3 pixels in use, so sample 4 never shows up.
    wide->crop (3, 1);
    EXPECT_TRUE (target->importFrom (PixelType_RGB, wide.get()));
    EXPECT_EQ (3, target->getWidth());
    EXPECT_EQ ((std::vector<int> { 1, 1, 1, 2, 2, 2, 3, 3, 3 }), firstRowSamples (*target));
}

// Here the target and the source are the same container. The expected 255 and 1 (from 65535 and
// 257) can only appear if the Gray16 samples are read before the container's own buffer is
// replaced by the RGB one.
TEST (PixelConversions, ImportFromItselfReadsBeforeReplacing)
{
    auto c = makeRow (PixelType_Gray16, { 65535, 257 }, 2);
    EXPECT_TRUE (c->importFrom (PixelType_RGB, c.get()));
    EXPECT_EQ (PixelType_RGB, c->getType());
    EXPECT_EQ ((std::vector<int> { 255, 255, 255, 1, 1, 1 }), firstRowSamples (*c));
}

// Each case changes the bytes per pixel (RGB 3 to RGBA 4, Gray16 2 to RGB 3, Gray 1 to BGR 3), so
// each conversion needs a new block. That is the allocation made to fail.
TEST (PixelConversions, FailedAllocationRestoresTheBuffer)
{
    struct Case { int from; int to; std::vector<int> input; };
    const std::vector<Case> cases = {
        { PixelType_RGB, PixelType_RGBA, { 10, 20, 30, 40, 50, 60 } },
        { PixelType_Gray16, PixelType_RGB, { 1000, 2000 } },
        { PixelType_Gray, PixelType_BGR, { 5, 6 } },
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.from);
        auto c = makeRow (tc.from, tc.input, 2);
        // The pointer and step taken before the call prove that the old block itself is still in
        // place afterwards, not a copy of it.
        const uint8_t* before = c->peekData();
        const int step = c->getStep();

        // Makes the coming allocation fail. Passing 0 right after the call clears this again, so
        // the retry below and later tests get memory normally.
        qn_imaging::failNextAllocationsForTest (1);
        EXPECT_FALSE (c->convertTo (tc.to));
        qn_imaging::failNextAllocationsForTest (0);

        EXPECT_EQ (tc.from, c->getType());
        // The same pointer shows that the old buffer was kept, not freed, when its replacement
        // could not be allocated.
        EXPECT_EQ (before, c->peekData());
        EXPECT_EQ (step, c->getStep());
        EXPECT_EQ (tc.input, firstRowSamples (*c));
        // Once allocation works again, the same container converts. So the failed call left it
        // fully usable.
        EXPECT_TRUE (c->convertTo (tc.to)) << "works once memory is there";
    }
}

TEST (PixelConversions, ConvertToKeepsCropAndPackedRows)
{
    auto c = makeContainer();
    // The true argument asks for packed rows, so the step equals the row bytes of the allocated
    // width: 5 for Gray here, and 15 after conversion to RGB.
    ASSERT_TRUE (c->create (PixelType_Gray, 5, 4, true));
    c->fill (9);
    // Only 3 x 2 of the 5 x 4 block is in use during the conversion.
    c->crop (3, 2);
    ASSERT_TRUE (c->convertTo (PixelType_RGB));
    EXPECT_EQ (3, c->getWidth());
    EXPECT_EQ (2, c->getHeight());
    // 15 = 5 allocated pixels times 3 bytes. The step follows the allocated width, not the cropped
    // width of 3.
    EXPECT_EQ (15, c->getStep()) << "packed rows of the allocated width";
    c->uncrop();
    // Byte 3 * 15 + 14 is the last byte of the last allocated row, far outside the 3 x 2 crop. It
    // holds 9 only if all 5 x 4 pixels were converted.
    EXPECT_EQ (9, c->peekData()[3 * c->getStep() + 14]) << "the whole block was converted";
}

TEST (PixelConversions, LockedContainerRefuses)
{
    auto c = makeRow (PixelType_RGB, { 1, 2, 3, 4, 5, 6 }, 2);
    uint8_t* data = nullptr;
    int step = 0;
    // The container stays locked for all the calls below.
    c->lock (data, step);
    // Each refused call must print exactly this one line to stderr.
    const std::string message = "Cannot modify container when it is locked\n";
    EXPECT_EQ (message, captureStderr ([&] { EXPECT_FALSE (c->convertTo (PixelType_BGR)); }));
    EXPECT_EQ (message, captureStderr ([&] { EXPECT_FALSE (c->mirror()); }));
    // canConvert also refuses a pair it accepts elsewhere while the container is locked. With
    // equal types, shown next, it returns true and prints nothing.
    EXPECT_EQ (message, captureStderr ([&] { EXPECT_FALSE (c->canConvert (PixelType_RGB, PixelType_BGR)); }));
    EXPECT_EQ ("", captureStderr ([&] { EXPECT_TRUE (c->canConvert (PixelType_RGB, PixelType_RGB)); }));
    c->unlock();
    // After unlock, the pixels are as written, so none of the refused calls touched them.
    EXPECT_EQ ((std::vector<int> { 1, 2, 3, 4, 5, 6 }), firstRowSamples (*c));
}

// The codes are raw integers. Equal codes, even -1 -> -1 or 10 -> 10, are accepted, while -1
// paired with any other code is refused.
TEST (PixelConversions, CanConvertTable)
{
    struct Case { int from; int to; bool expected; };
    const Case cases[] = {
        { -1, -1, true }, { -1, 4, false }, { 4, -1, false }, { 10, 10, true },
        { 1, 4, true }, { 2, 4, true }, { 4, 2, true }, { 5, 1, true }, { 1, 5, true }, { 5, 2, true },
        { 1, 6, false }, { 4, 12, false }, { 3, 4, false }, { 0, 4, false }, { 7, 4, false },
        { 6, 1, true }, { 6, 4, true }, { 6, 5, false }, { 6, 0, false },
        { 12, 1, true }, { 12, 4, true }, { 12, 6, false }, { 12, 11, false },
        { 11, 1, true }, { 11, 4, true }, { 11, 6, true }, { 11, 12, false }, { 11, 0, false },
        { 13, 14, false }, { 14, 4, false },
    };
    // One empty container answers every pair, so canConvert does not depend on having pixels.
    auto c = makeContainer();
    for (const auto& tc : cases)
        EXPECT_EQ (tc.expected, c->canConvert (tc.from, tc.to)) << tc.from << " -> " << tc.to;
}

TEST (PixelConversions, MirrorReversesVisibleRows)
{
    auto grey = makeContainer();
    // A 1 x 3 grey column, so mirroring reverses the order of the rows.
    ASSERT_TRUE (grey->create (PixelType_Gray, 1, 3, false));
    uint8_t* data = nullptr;
    int step = 0;
    grey->lock (data, step);
    // Rows are addressed through the step, since create without packing may pad each row.
    data[0] = 1; data[step] = 2; data[2 * step] = 3;
    grey->unlock();
    // The step read during the lock is reused after mirror to find the rows again.
    EXPECT_TRUE (grey->mirror());
    EXPECT_EQ (3, grey->peekData()[0]);
    EXPECT_EQ (2, grey->peekData()[step]);
    EXPECT_EQ (1, grey->peekData()[2 * step]);

    // Only the rows in use move; a row cropped off stays where it is.
    auto rgb16 = makeContainer();
    // The rows are packed, so each row is exactly 2 pixels x 3 samples = 6 uint16_t values, and
    // sample i lies in row i / 6.
    ASSERT_TRUE (rgb16->create (PixelType_RGB16, 2, 4, true));
    // Writes directly through peekData without a lock, which the packed layout makes simple to
    // index.
    auto* s = reinterpret_cast<uint16_t*> (const_cast<uint8_t*> (rgb16->peekData()));
    for (int i = 0; i < 24; ++i)
        s[i] = static_cast<uint16_t> (1000 * (i / 6) + i);
    // With only 3 rows in use, mirror swaps rows 0 and 2 and leaves row 1 in the middle. Row 3
    // lies outside the crop.
    rgb16->crop (2, 3);
    EXPECT_TRUE (rgb16->mirror());
    EXPECT_EQ (2012, s[0]);
    EXPECT_EQ (2017, s[5]);
    EXPECT_EQ (1006, s[6]) << "the middle row stays";
    // Row 2 now starts with row 0's first sample, 0, in place of 2012.
    EXPECT_EQ (0, s[12]);
    EXPECT_EQ (3018, s[18]) << "the cropped-off row is untouched";

    auto empty = makeContainer();
    EXPECT_FALSE (empty->mirror());
    auto multi = makeContainer();
    // A multi-channel container with 2 channels mirrors as well, not only the named pixel types.
    ASSERT_TRUE (multi->createMultiChannel (PixelType_Multi8, 2, 2, 2));
    EXPECT_TRUE (multi->mirror());
}

TEST (PixelConversions, SixteenToEightScalingRoundsToNearest)
{
    // Checks every possible 16-bit value against round-to-nearest. The largest product, 65535 *
    // 255 + 32767 = 16744192, fits in an int. For example, v = 128 gives 65407 / 65535 = 0 and v =
    // 129 gives 65662 / 65535 = 1.
    for (int v = 0; v <= 65535; ++v)
        ASSERT_EQ ((v * 255 + 32767) / 65535, qn_imaging::scale16uTo8u (static_cast<uint16_t> (v))) << v;
}

// ---------------------------------------------------------------------------
// YCbCr planes

namespace
{
    // Builds a plane of w x h visible samples inside a block that may be allocated larger. The
    // crop at the end hides the extra rows and columns.
    Holder makePlane (int type, int w, int h, const std::vector<uint8_t>& values, int allocatedW = 0, int allocatedH = 0)
    {
        auto c = makeContainer();
        // The allocated size defaults to the visible size when no larger one is given.
        EXPECT_TRUE (c->create (type, allocatedW > 0 ? allocatedW : w, allocatedH > 0 ? allocatedH : h, false));
        uint8_t* data = nullptr;
        int step = 0;
        c->lock (data, step);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                data[y * step + x] = values.size() == 1 ? values[0] : values[size_t (y * w + x)];
        c->unlock();
        // Cropping after filling leaves samples outside w x h as create made them.
        c->crop (w, h);
        return c;
    }

    // Collects only the bytes in use, row by row. Padding from a step wider than the row, and
    // cropped-off columns, are left out.
    std::vector<uint8_t> visiblePixels (imageContainer& c)
    {
        std::vector<uint8_t> out;
        // For example, 5 RGB pixels give 15 bytes per row, whatever the step is.
        const int rowBytes = c.getWidth() * c.getBytesPerPixel();
        for (int y = 0; y < c.getHeight(); ++y)
            out.insert (out.end(), c.peekData() + y * c.getStep(), c.peekData() + y * c.getStep() + rowBytes);
        return out;
    }
}

TEST (YCbCrPlanes, NeutralChromaGivesGrey)
{
    struct Case { int code; int cw; int ch; };
    // The Y plane is 5 x 3 for every code. The chroma size tracks the code: full size for 1, half
    // width rounded up (3 x 3) for 2, half height rounded up (5 x 2) for 3, and both (3 x 2) for
    // 4.
    for (const Case tc : { Case { 1, 5, 3 }, Case { 2, 3, 3 }, Case { 3, 5, 2 }, Case { 4, 3, 2 } })
    {
        SCOPED_TRACE (tc.code);
        auto y = makePlane (PixelType_PlaneY, 5, 3, { 128 });
        auto cb = makePlane (PixelType_PlaneCb, tc.cw, tc.ch, { 128 });
        auto cr = makePlane (PixelType_PlaneCr, tc.cw, tc.ch, { 128 });
        auto rgb = makeContainer();
        // With Y, Cb and Cr all at 128, every pixel must come out grey at 128 whatever the
        // subsampling.
        ASSERT_TRUE (rgb->convertFromYCbCrPlanes (y.get(), cb.get(), cr.get(), tc.code));
        EXPECT_EQ (PixelType_RGB, rgb->getType());
        EXPECT_EQ (5, rgb->getWidth());
        EXPECT_EQ (3, rgb->getHeight());
        // 45 = 5 x 3 pixels x 3 samples.
        EXPECT_EQ (std::vector<uint8_t> (45, 128), visiblePixels (*rgb));
    }
}

TEST (YCbCrPlanes, OneChromaSampleServesFourPixels)
{
    // Code 4 with a 1 x 1 chroma plane under a 2 x 2 Y plane, so one chroma pair covers every
    // pixel.
    auto y = makePlane (PixelType_PlaneY, 2, 2, { 90 });
    auto cb = makePlane (PixelType_PlaneCb, 1, 1, { 60 });
    auto cr = makePlane (PixelType_PlaneCr, 1, 1, { 200 });
    auto rgb = makeContainer();
    ASSERT_TRUE (rgb->convertFromYCbCrPlanes (y.get(), cb.get(), cr.get(), 4));
    const auto pixels = visiblePixels (*rgb);
    // R = 90 + 1.402 * 72, G = 90 - 0.34414 * -68 - 0.71414 * 72, B = 90 + 1.772 * -68.
    const std::vector<uint8_t> one = { 191, 62, 0 };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (one, std::vector<uint8_t> (pixels.begin() + 3 * i, pixels.begin() + 3 * i + 3)) << i;
}

TEST (YCbCrPlanes, PlanesThatDoNotFitAreRefused)
{
    // For an 8 x 4 Y plane, the codes need chroma of 8 x 4 (code 1), 4 x 4 (code 2), 8 x 2 (code
    // 3) and 4 x 2 (code 4). Each case below falls short in one dimension or uses a code outside 1
    // to 4.
    auto y = makePlane (PixelType_PlaneY, 8, 4, { 100 });
    auto rgb = makeContainer();
    struct Case { const char* what; int cw; int ch; int code; int allocW; int allocH; };
    const Case cases[] = {
        { "half width, chroma too narrow", 3, 4, 2, 0, 0 },
        { "half width, chroma too short", 4, 3, 2, 0, 0 },
        { "half both, chroma too short", 4, 1, 4, 0, 0 },
        { "half height, chroma too narrow", 7, 2, 3, 0, 0 },
        { "no subsampling, chroma smaller than Y", 8, 3, 1, 8, 3 },
        { "subsampling code 5", 8, 4, 5, 0, 0 },
        { "subsampling code 0", 8, 4, 0, 0, 0 },
    };
    // The same rgb target is reused, so a refusal must not depend on what the target held before.
    for (const auto& tc : cases)
    {
        // In the code 1 case the chroma planes are allocated at exactly 8 x 3, so no hidden rows
        // exist beyond the crop.
        auto cb = makePlane (PixelType_PlaneCb, tc.cw, tc.ch, { 128 }, tc.allocW, tc.allocH);
        auto cr = makePlane (PixelType_PlaneCr, tc.cw, tc.ch, { 128 }, tc.allocW, tc.allocH);
        EXPECT_FALSE (rgb->convertFromYCbCrPlanes (y.get(), cb.get(), cr.get(), tc.code)) << tc.what;
    }

    // Chroma planes of different sizes, a missing plane, and planes of
    // another pixel layout.
    auto cb = makePlane (PixelType_PlaneCb, 4, 4, { 128 });
    auto crSmall = makePlane (PixelType_PlaneCr, 4, 2, { 128 });
    // Cb is 4 x 4 but Cr is only 4 x 2, so the two chroma planes do not match.
    EXPECT_FALSE (rgb->convertFromYCbCrPlanes (y.get(), cb.get(), crSmall.get(), 2));
    EXPECT_FALSE (rgb->convertFromYCbCrPlanes (y.get(), cb.get(), nullptr, 2));
    auto rgbPlane = makeContainer();
    ASSERT_TRUE (rgbPlane->create (PixelType_RGB, 4, 4, false));
    // A plane of RGB layout in place of Cr is refused even though its size fits.
    EXPECT_FALSE (rgb->convertFromYCbCrPlanes (y.get(), cb.get(), rgbPlane.get(), 2));

    // Row steps that differ from the Y plane's (packed chroma rows).
    auto cbPacked = makeContainer();
    auto crPacked = makeContainer();
    // Packed 8-wide planes get a step of 8. The Y plane came from an unpacked create, so the steps
    // differ and the sizes alone are not enough.
    ASSERT_TRUE (cbPacked->create (PixelType_PlaneCb, 8, 4, true));
    ASSERT_TRUE (crPacked->create (PixelType_PlaneCr, 8, 4, true));
    EXPECT_FALSE (rgb->convertFromYCbCrPlanes (y.get(), cbPacked.get(), crPacked.get(), 1));
    auto crAligned = makePlane (PixelType_PlaneCr, 8, 4, { 128 });
    auto cbAligned = makePlane (PixelType_PlaneCb, 8, 4, { 128 });
    // A mismatch in the Cr step alone is also refused.
    EXPECT_FALSE (rgb->convertFromYCbCrPlanes (y.get(), cbAligned.get(), crPacked.get(), 1)) << "the Cr step counts too";
    // The same sizes with steps matching Y's are accepted, which shows the steps were the reason
    // for the refusals above.
    EXPECT_TRUE (rgb->convertFromYCbCrPlanes (y.get(), cbAligned.get(), crAligned.get(), 1));
}

TEST (YCbCrPlanes, TargetMayBeOneOfThePlanes)
{
    auto y = makePlane (PixelType_PlaneY, 4, 2, { 128 });
    auto cb = makePlane (PixelType_PlaneCb, 2, 2, { 128 });
    auto cr = makePlane (PixelType_PlaneCr, 2, 2, { 128 });
    // The Y plane is also the target. The result must still be all grey, so the Y samples are read
    // before the plane becomes RGB.
    ASSERT_TRUE (y->convertFromYCbCrPlanes (y.get(), cb.get(), cr.get(), 2));
    EXPECT_EQ (PixelType_RGB, y->getType());
    // 24 = 4 x 2 pixels x 3 samples.
    EXPECT_EQ (std::vector<uint8_t> (24, 128), visiblePixels (*y));
}

namespace
{
    // The pixels are interleaved row by row, with no padding between rows.
    struct Image { int width = 0; int height = 0; int channels = 3; std::vector<uint8_t> pixels; };

    bool writePnm (const std::string& path, const Image& image)
    {
        // P6 for three channels, P5 for one, with maxval 255 and a single newline before the raw
        // bytes.
        std::string header = (image.channels == 3 ? "P6\n" : "P5\n") + std::to_string (image.width) + " "
                             + std::to_string (image.height) + "\n255\n";
        std::vector<uint8_t> bytes (header.begin(), header.end());
        bytes.insert (bytes.end(), image.pixels.begin(), image.pixels.end());
        return testfiles::writeFile (path, bytes);
    }

    // Reads the binary PPM that djpeg writes (no comments).
    bool readPpm (const std::string& path, Image& image)
    {
        const auto bytes = testfiles::readFile (path);
        int maxValue = 0;
        int consumed = 0;
        // Only the first 64 bytes are parsed, which is enough for a header without comments.
        // Shorter files give a shorter string.
        const std::string head (bytes.begin(), bytes.begin() + std::min<size_t> (bytes.size(), 64));
        // %n records how many characters the magic number, both sizes and the maxval took. Any
        // maxval other than 255 is refused.
        if (std::sscanf (head.c_str(), "P6 %d %d %d%n", &image.width, &image.height, &maxValue, &consumed) != 3 || maxValue != 255)
            return false;
        // The +1 skips the single whitespace byte after the maxval. For example, "P6\n3 2\n255\n"
        // gives consumed = 10, so the pixels start at byte 11.
        const size_t start = size_t (consumed) + 1;
        const size_t size = size_t (image.width) * size_t (image.height) * 3;
        // A file shorter than width x height x 3 bytes after the header is refused.
        if (bytes.size() < start + size)
            return false;
        image.pixels.assign (bytes.begin() + long (start), bytes.begin() + long (start + size));
        return true;
    }

    // A busy picture: noise over gradients, so every chroma filter tap shows.
    Image noisyImage (int w, int h, unsigned seed)
    {
        // A fixed seed gives the same picture on every run, so a failing size repeats.
        std::mt19937 random (seed);
        Image image { w, h, 3, {} };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // Red follows x in steps of 7, green follows y in steps of 11, each with noise
                // added and wrapped to a byte. Blue is pure noise.
                image.pixels.push_back (static_cast<uint8_t> ((x * 7 + random() % 64) & 255));
                image.pixels.push_back (static_cast<uint8_t> ((y * 11 + random() % 96) & 255));
                image.pixels.push_back (static_cast<uint8_t> (random() & 255));
            }
        return image;
    }

    Image smoothImage (int w, int h)
    {
        Image image { w, h, 3, {} };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // The max(1, ...) keeps width 1 from dividing by zero. Red then runs from 40 at
                // the left edge to 190 at the right edge.
                image.pixels.push_back (static_cast<uint8_t> (40 + 150 * x / std::max (1, w - 1)));
                image.pixels.push_back (static_cast<uint8_t> (60 + 120 * y / std::max (1, h - 1)));
                // Blue falls from 200 at the top left to 140 at the bottom right.
                image.pixels.push_back (static_cast<uint8_t> (200 - 60 * (x + y) / std::max (1, w + h - 2)));
            }
        return image;
    }

    // The manager must stay the first member. jumpOnError casts the err pointer, which points at
    // the manager, back to the whole struct to reach the jump buffer.
    struct JumpingError
    {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
    };

    void jumpOnError (j_common_ptr cinfo)
    {
        // Replaces the library's default error exit, so a bad file returns control to the setjmp
        // in readRawPlanes.
        std::longjmp (reinterpret_cast<JumpingError*> (cinfo->err)->jump, 1);
    }

    // Decodes a JPEG file into raw Y, Cb, Cr planes as a JPEG tile decoder
    // does: planes padded to whole MCUs, each cropped to the component's own
    // size (the Y plane to the image size).
    bool readRawPlanes (const std::vector<uint8_t>& jpeg, Holder planes[3])
    {
        jpeg_decompress_struct cinfo {};
        JumpingError error {};
        cinfo.err = jpeg_std_error (&error.manager);
        error.manager.error_exit = jumpOnError;
        // setjmp returns 0 on the first pass. It returns nonzero when a library error jumps back,
        // and the decompressor is then destroyed before returning false.
        if (setjmp (error.jump) != 0)
        {
            jpeg_destroy_decompress (&cinfo);
            return false;
        }

        jpeg_create_decompress (&cinfo);
        jpeg_mem_src (&cinfo, jpeg.data(), static_cast<unsigned long> (jpeg.size()));
        jpeg_read_header (&cinfo, TRUE);
        // Only three-component images give Y, Cb and Cr planes. Anything else is refused.
        if (cinfo.num_components != 3)
        {
            jpeg_destroy_decompress (&cinfo);
            return false;
        }
        // Raw output hands over each component at its own sampled size, with no upsampling or
        // colour conversion. That leaves both steps to convertFromYCbCrPlanes.
        cinfo.raw_data_out = TRUE;
        // The integer slow DCT matches djpeg's -dct int in compareWithDjpeg, so both decode the
        // same samples.
        cinfo.dct_method = JDCT_ISLOW;
        jpeg_start_decompress (&cinfo);

        const int types[3] = { PixelType_PlaneY, PixelType_PlaneCb, PixelType_PlaneCr };
        std::vector<std::vector<JSAMPROW>> rows (3);
        for (int c = 0; c < 3; ++c)
        {
            const jpeg_component_info& comp = cinfo.comp_info[c];
            // Planes are allocated in whole MCUs. For example, 37 x 29 at 2x2 gives MCUs of 16 x
            // 16, so 3 per row and 2 rows: Y is 48 x 32 and each chroma plane is 24 x 16.
            const int w = int (cinfo.MCUs_per_row) * comp.h_samp_factor * DCTSIZE;
            const int h = int (cinfo.total_iMCU_rows) * comp.v_samp_factor * DCTSIZE;
            planes[c] = makeContainer();
            planes[c]->create (types[c], w, h, false);
        }

        while (cinfo.output_scanline < cinfo.output_height)
        {
            // Each read returns one iMCU row of max_v_samp_factor * 8 output lines, so the
            // scanline count reached so far gives its index.
            const int iMcuRow = int (cinfo.output_scanline) / (cinfo.max_v_samp_factor * DCTSIZE);
            JSAMPARRAY arrays[3];
            for (int c = 0; c < 3; ++c)
            {
                // Each component fills its own number of rows per iMCU row. For example, at 2x2, Y
                // fills 16 rows and chroma fills 8.
                const int rowsPerUnit = cinfo.comp_info[c].v_samp_factor * DCTSIZE;
                // The row array is sized for the largest component, and only the first rowsPerUnit
                // entries are set.
                rows[size_t (c)].resize (size_t (cinfo.max_v_samp_factor * DCTSIZE));
                auto* base = const_cast<uint8_t*> (planes[c]->peekData());
                for (int r = 0; r < rowsPerUnit; ++r)
                    rows[size_t (c)][size_t (r)] = base + (iMcuRow * rowsPerUnit + r) * planes[c]->getStep();
                arrays[c] = rows[size_t (c)].data();
            }
            // jpeg_read_raw_data needs room for a whole iMCU row, max_v_samp_factor * DCTSIZE
            // lines.
            jpeg_read_raw_data (&cinfo, arrays, JDIMENSION (cinfo.max_v_samp_factor * DCTSIZE));
        }

        for (int c = 0; c < 3; ++c)
        {
            const jpeg_component_info& comp = cinfo.comp_info[c];
            // Y is cropped to the image size and chroma to its downsampled size. For example, 37 x
            // 29 at 2x2 leaves chroma of 19 x 15.
            if (c == 0)
                planes[c]->crop (int (cinfo.image_width), int (cinfo.image_height));
            else
                planes[c]->crop (int (comp.downsampled_width), int (comp.downsampled_height));
        }
        jpeg_finish_decompress (&cinfo);
        jpeg_destroy_decompress (&cinfo);
        return true;
    }

    // Compresses the image with cjpeg at the given sampling, converts its raw
    // planes with our code and decodes it with djpeg; returns the largest
    // difference of any sample (-1 when a step failed).
    int compareWithDjpeg (const Image& image, const std::string& sampling, int code, const std::string& dir)
    {
        // Fixed names in the given directory, overwritten by each call of a test loop.
        const std::string ppm = dir + "/in.ppm";
        const std::string jpg = dir + "/in.jpg";
        const std::string out = dir + "/out.ppm";
        if (! writePnm (ppm, image))
            return -1;
        // -sample gives the luma sampling factors, so the caller must pair it with the matching
        // code (2x2 with 4, for example).
        if (testfiles::run ("cjpeg -quality 85 -sample " + sampling + " -outfile " + testfiles::shellQuote (jpg) + " "
                            + testfiles::shellQuote (ppm)) != 0)
            return -1;
        if (testfiles::run ("djpeg -ppm -dct int -outfile " + testfiles::shellQuote (out) + " " + testfiles::shellQuote (jpg)) != 0)
            return -1;

        Image reference;
        Holder planes[3];
        // The reference and the raw planes come from the same JPEG file, so only the upsampling
        // and colour conversion can differ.
        if (! readPpm (out, reference) || ! readRawPlanes (testfiles::readFile (jpg), planes))
            return -1;

        auto rgb = makeContainer();
        if (! rgb->convertFromYCbCrPlanes (planes[0].get(), planes[1].get(), planes[2].get(), code))
            return -1;
        // The size check below refuses a conversion whose visible size differs from djpeg's
        // output.
        const auto ours = visiblePixels (*rgb);
        if (ours.size() != reference.pixels.size())
            return -1;

        // 0 means every sample equals djpeg's.
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max (worst, std::abs (int (ours[i]) - int (reference.pixels[i])));
        return worst;
    }

    // Most sizes are not whole MCUs, so the last chroma sample of each row and column is
    // exercised. 1 x 1 and single rows reach the edges from both sides, and 64 x 48 is a whole
    // number of MCUs.
    const std::vector<std::pair<int, int>> oddSizes = { { 37, 29 }, { 1, 1 }, { 2, 2 }, { 17, 3 }, { 3, 4 }, { 5, 5 }, { 6, 1 }, { 64, 48 } };
}

TEST (YCbCrPlanes, FancyUpsamplingMatchesDjpegExactly)
{
    REQUIRE_TOOL ("cjpeg");
    REQUIRE_TOOL ("djpeg");
    const std::string dir = testfiles::makeTempDir ("ycc");

    // Each cjpeg sampling is paired with the subsampling code for the same layout.
    for (const auto& [sampling, code] : { std::pair<std::string, int> { "2x2", 4 }, std::pair<std::string, int> { "2x1", 2 },
                                          std::pair<std::string, int> { "1x1", 1 } })
        for (const auto& [w, h] : oddSizes)
        {
            SCOPED_TRACE (testing::Message() << sampling << " " << w << "x" << h);
            // The seed differs for each size, so no two sizes share their noise.
            EXPECT_EQ (0, compareWithDjpeg (noisyImage (w, h, unsigned (w * 100 + h)), sampling, code, dir));
        }
}

TEST (YCbCrPlanes, HalfHeightIsCloseToDjpeg)
{
    REQUIRE_TOOL ("cjpeg");
    REQUIRE_TOOL ("djpeg");
    const std::string dir = testfiles::makeTempDir ("ycc");

    for (const auto& [w, h] : oddSizes)
    {
        SCOPED_TRACE (testing::Message() << w << "x" << h);
        // Half-height sampling (code 3) is held to a difference of 2 or less rather than to exact
        // equality, on the smooth picture.
        const int worst = compareWithDjpeg (smoothImage (w, h), "1x2", 3, dir);
        // A negative result means a step failed, not a small difference.
        EXPECT_GE (worst, 0);
        EXPECT_LE (worst, 2);
    }
}

// The JFIF split of R, G, B into Y, Cb and Cr planes: every sample within
// half a unit of the equations (rounding), grey exactly grey, the planes'
// own row steps honoured, and a round trip through the library-exact
// inverse within a unit or two.
TEST (YCbCrPlanes, RgbSplitsIntoJfifPlanes)
{
    std::vector<uint8_t> rgb;
    // The first 256 pixels are the greys 0 to 255 in order, so pixel x < 256 has the value x.
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 3; ++k)
            rgb.push_back (uint8_t (v));                   // every grey
    // A fixed linear congruential sequence wrapping in 32 bits. Bits 16 to 23 give each byte. It
    // stops at 1024 pixels, so 768 coloured pixels follow the greys.
    for (uint32_t s = 1; rgb.size() < 3 * 1024; s = s * 1103515245u + 12345u)
        rgb.push_back (uint8_t (s >> 16));                 // and a spread of colours
    // Pure red, green and blue at the end, for 1027 pixels in all.
    rgb.insert (rgb.end(), { 255, 0, 0, 0, 255, 0, 0, 0, 255 });
    const int width = int (rgb.size() / 3);

    // Planes with row steps wider than the row, and two rows of the same pixels.
    const int step = width + 7;
    std::vector<uint8_t> source (rgb);
    source.insert (source.end(), rgb.begin(), rgb.end());
    std::vector<uint8_t> y (size_t (step) * 2, 0xEE), cb (y), cr (y);
    // The source step is width * 3, so its two identical rows are packed back to back.
    qn_imaging::rgbToYCbCrPlanes_8u (source.data(), width * 3, y.data(), step, cb.data(), step, cr.data(), step, width, 2);

    for (int x = 0; x < width; ++x)
    {
        const double r = rgb[3 * size_t (x)], g = rgb[3 * size_t (x) + 1], b = rgb[3 * size_t (x) + 2];
        const double ey = 0.299 * r + 0.587 * g + 0.114 * b;
        // Cb and Cr are clamped to 0..255 in the expectation. Y needs no clamp, since its weights
        // sum to 1.
        const double ecb = std::clamp (-0.168736 * r - 0.331264 * g + 0.5 * b + 128, 0.0, 255.0);
        const double ecr = std::clamp (0.5 * r - 0.418688 * g - 0.081312 * b + 128, 0.0, 255.0);
        for (const int row : { 0, 1 })
        {
            const size_t at = size_t (row) * size_t (step) + size_t (x);
            // A tolerance of 0.51 allows round to nearest, with a little room for floating-point
            // error.
            ASSERT_LE (std::abs (y[at] - ey), 0.51) << x;
            ASSERT_LE (std::abs (cb[at] - ecb), 0.51) << x;
            ASSERT_LE (std::abs (cr[at] - ecr), 0.51) << x;
        }
        // For grey input, Y must equal the grey value exactly and both chroma samples must be
        // exactly 128.
        if (x < 256)
        {
            EXPECT_EQ (y[size_t (x)], x);
            EXPECT_EQ (cb[size_t (x)], 128);
            EXPECT_EQ (cr[size_t (x)], 128);
        }
    }
    // The first byte of row 0's padding still holds 0xEE.
    EXPECT_EQ (y[size_t (width)], 0xEE);                   // nothing past the row

    std::vector<uint8_t> back (rgb.size());
    // Converts only row 0 back, with the planes' own step and a packed RGB output.
    qn_imaging::ycbcrToRgb_8u (y.data(), step, cb.data(), step, cr.data(), step, back.data(), width * 3, width, 1);
    for (size_t i = 0; i < rgb.size(); ++i)
        ASSERT_LE (std::abs (int (back[i]) - int (rgb[i])), 2) << i;
}
