/*
 * These tests drive the image container through its public interface: creation by pixel type with
 * aligned or packed rows, holders that adopt the new object, nested locks that block changes to
 * the buffer's shape, cropping, filling, and copies within and between buffers. The helpers read
 * and write samples only between lock and unlock, which is the order the container's users must
 * also follow. paintDistinct gives each sample a value that encodes its position, so the copy
 * tests can check exactly where data landed. Many refusals are run under captureStderr so that the
 * exact message each one prints is fixed too.
 */
#include "core/imageContainer.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
    using Holder = qn_ptr<imageContainer>;

    // The fresh-container test expects a reference count of one after this adopt.
    Holder makeContainer() { return Holder::adopt (createImageContainer()); }

    // A failed create is recorded by EXPECT_TRUE, but the holder is still returned, so the
    // caller's own checks report what went wrong.
    Holder makeContainer (int type, int w, int h, bool packed = false)
    {
        auto c = makeContainer();
        EXPECT_TRUE (c->create (type, w, h, packed));
        return c;
    }

    // Sample (x, y, channel) of an 8-bit or 16-bit container, read through a lock.
    int sampleAt (imageContainer& c, int x, int y, int channel)
    {
        uint8_t* data = nullptr;
        int step = 0;
        c.lock (data, step);
        const int channels = c.getChannels();
        int value = 0;
        // Step is in bytes, so the row start is data + y * step; within the row, 16-bit samples
        // are indexed as uint16_t. For type 12, pixel x 2, channel 1, that is sample 7, at byte 14
        // of the row.
        if (c.getBitsPerChannel() == 16)
            value = reinterpret_cast<const uint16_t*> (data + y * step)[x * channels + channel];
        else
            value = data[y * step + x * channels + channel];
        // Every lock must be matched, or later create and freeData calls on the container are
        // refused.
        c.unlock();
        return value;
    }

    // Gives every sample a value that tells where it is: 10 * (y + 1) + x + channel * 100 (+ 1000 for 16-bit).
    void paintDistinct (imageContainer& c)
    {
        uint8_t* data = nullptr;
        int step = 0;
        c.lock (data, step);
        const int channels = c.getChannels();
        for (int y = 0; y < c.getHeight(); ++y)
            for (int x = 0; x < c.getWidth(); ++x)
                for (int ch = 0; ch < channels; ++ch)
                {
                    // Example: y 2, x 3, channel 1 gives 10 * 3 + 3 + 100 = 133. Channel 2 values
                    // pass 255, so 8-bit containers keep only the low byte (310 becomes 54).
                    const int v = 10 * (y + 1) + x + ch * 100;
                    if (c.getBitsPerChannel() == 16)
                        reinterpret_cast<uint16_t*> (data + y * step)[x * channels + ch] = static_cast<uint16_t> (v + 1000);
                    else
                        data[y * step + x * channels + ch] = static_cast<uint8_t> (v);
                }
        c.unlock();
    }
}

TEST (ImageContainer, FreshContainerIsEmpty)
{
    auto c = makeContainer();
    EXPECT_EQ (c->getReferenceCount(), 1);
    // Type -1 marks a container that was never created. allocate has no size to work from, so it
    // must fail.
    EXPECT_EQ (c->getType(), -1);
    EXPECT_EQ (c->getWidth(), 0);
    EXPECT_EQ (c->getHeight(), 0);
    EXPECT_FALSE (c->isAllocated());
    EXPECT_EQ (c->getChannels(), 0);
    EXPECT_EQ (c->getBitsPerChannel(), 0);
    EXPECT_FALSE (c->allocate (false));
}

TEST (ImageContainer, TypeTable)
{
    struct Row { int type; int channels; int bits; int bytesPerPixel; };
    // Each row gives a type with the channel count, bits per channel and bytes per pixel it must
    // report. Type 10 is absent and, like -1, is refused below.
    const Row rows[] = {
        { 0, 1, 8, 1 }, { 1, 3, 8, 3 }, { 2, 4, 8, 4 }, { 3, 3, 8, 3 }, { 4, 3, 8, 3 }, { 5, 4, 8, 4 },
        { 6, 1, 8, 1 }, { 7, 1, 8, 1 }, { 8, 1, 8, 1 }, { 9, 1, 8, 1 }, { 11, 1, 16, 2 }, { 12, 3, 16, 6 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.type);
        auto c = makeContainer (r.type, 5, 3);
        EXPECT_EQ (c->getChannels(), r.channels);
        EXPECT_EQ (c->getBitsPerChannel(), r.bits);
        EXPECT_EQ (c->getBytesPerPixel(), r.bytesPerPixel);
        // Unpadded row lengths are rounded up so that every step is a multiple of rowAlignment,
        // and the buffer start is aligned the same way.
        EXPECT_EQ (c->getStep() % qn_imaging::rowAlignment, 0);
        EXPECT_GE (c->getStep(), 5 * r.bytesPerPixel);
        EXPECT_EQ (reinterpret_cast<uintptr_t> (c->peekData()) % qn_imaging::rowAlignment, 0u);

        // Packed rows carry no padding: for type 12, five 6-byte pixels give a 30-byte step.
        auto packed = makeContainer (r.type, 5, 3, true);
        EXPECT_EQ (packed->getStep(), 5 * r.bytesPerPixel);
    }

    for (int type : { -1, 10 })
    {
        auto c = makeContainer();
        EXPECT_FALSE (c->create (type, 4, 4, false));
        EXPECT_FALSE (c->isAllocated());
        EXPECT_EQ (c->getType(), type); // the request stays recorded
    }
}

TEST (ImageContainer, MultiChannelTypes)
{
    auto c = makeContainer();
    // Type 13 is accepted only through createMultiChannel. Through create it prints this line and
    // fails.
    EXPECT_EQ (captureStderr ([&] { EXPECT_FALSE (c->create (13, 4, 4, false)); }),
               "Trying to create multichannel container with wrong method\n");

    // Arguments are type, channel count, width and height. Five 16-bit channels make 10 bytes per
    // pixel, so each 4-pixel row holds 40 bytes of data.
    ASSERT_TRUE (c->createMultiChannel (14, 5, 4, 2));
    EXPECT_EQ (c->getChannels(), 5);
    EXPECT_EQ (c->getBitsPerChannel(), 16);
    EXPECT_EQ (c->getBytesPerPixel(), 10);
    EXPECT_FALSE (c->hasPackedRows());

    // An n-channel buffer copies like any other.
    uint8_t* data = nullptr;
    int step = 0;
    c->lock (data, step);
    // Writes 1..40 into row 1 (data + step), which is the whole payload of that row.
    for (int i = 0; i < 40; ++i)
        data[step + i] = static_cast<uint8_t> (i + 1);
    c->unlock();
    std::vector<uint8_t> out (40, 0);
    // Copies from first row 1 a single row, 4 pixels wide, into a destination step of 40 bytes.
    ASSERT_TRUE (c->copyDataTo (out.data(), 1, 1, 4, 40));
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ (out[i], i + 1);

    auto clone = makeContainer();
    ASSERT_TRUE (clone->cloneFrom (c.get(), false));
    EXPECT_EQ (clone->getType(), 14);
    EXPECT_EQ (clone->getChannels(), 5);
    // The first sample of pixel (0, 1) spans the bytes written as 1 and 2. The expected 1 | 2 << 8
    // = 513 assumes little-endian byte order.
    EXPECT_EQ (sampleAt (*clone, 0, 1, 0), 1 | (2 << 8));
}

TEST (ImageContainer, CreateReusesMatchingMemoryAndClearsIt)
{
    auto c = makeContainer (4, 256, 256, true);
    c->fill (77);
    const uint8_t* before = c->peekData();
    // The same type, size and packing keep the same buffer, but it is cleared, so the earlier fill
    // of 77 is gone.
    ASSERT_TRUE (c->create (4, 256, 256, true));
    EXPECT_EQ (c->peekData(), before);
    EXPECT_EQ (sampleAt (*c, 255, 255, 2), 0);

    // A different packing is a different buffer.
    ASSERT_TRUE (c->create (4, 250, 256, true));
    // Packed, 250 pixels of 3 bytes make 750; unpacked, the same row is rounded up to 768.
    EXPECT_EQ (c->getStep(), 250 * 3);
    ASSERT_TRUE (c->create (4, 250, 256, false));
    EXPECT_EQ (c->getStep(), 768);
}

TEST (ImageContainer, CreateRefusesSizesItCannotHold)
{
    struct Row { int w; int h; };
    // Rows cover zero and negative sides, byte counts that overflow int, and 70000 x 70000 at 6
    // bytes per pixel, about 29 GB.
    const Row rows[] = { { 0, 5 }, { 5, 0 }, { -1, 5 }, { 5, -7 }, { INT_MAX, INT_MAX }, { INT_MAX / 2, 3 }, { 70000, 70000 } };

    auto c = makeContainer (6, 8, 8);
    c->fill (9);
    for (const auto& r : rows)
    {
        SCOPED_TRACE (testing::Message() << r.w << " x " << r.h);
        EXPECT_FALSE (c->create (12, r.w, r.h, false));
        // The buffer held before is untouched.
        EXPECT_EQ (c->getType(), 6);
        EXPECT_EQ (c->getWidth(), 8);
        EXPECT_EQ (sampleAt (*c, 7, 7, 0), 9);
    }
    // Zero or INT_MAX channels are refused, and so is type 4, which is not a multichannel type.
    EXPECT_FALSE (c->createMultiChannel (13, 0, 4, 4));
    EXPECT_FALSE (c->createMultiChannel (13, INT_MAX, 4, 4));
    EXPECT_FALSE (c->createMultiChannel (4, 3, 4, 4));
}

TEST (ImageContainer, LockTable)
{
    const std::string locked = "Cannot modify container when it is locked\n";
    struct Row
    {
        const char* name;
        std::function<bool (imageContainer&, imageContainer& other)> op;
        bool refusesWhileLocked;
    };
    // Each operation is paired with whether a lock must block it. Operations that reshape,
    // reallocate or free the buffer are blocked; fill, crop and region copies, which keep the
    // buffer, are allowed.
    const std::vector<Row> rows = {
        { "create", [] (imageContainer& c, imageContainer&) { return c.create (4, 16, 16, false); }, true },
        { "createMultiChannel", [] (imageContainer& c, imageContainer&) { return c.createMultiChannel (13, 2, 16, 16); }, true },
        { "cloneFrom", [] (imageContainer& c, imageContainer& o) { return c.cloneFrom (&o, false); }, true },
        { "cloneWithBorder", [] (imageContainer& c, imageContainer& o) { return c.cloneWithBorder (&o, 2); }, true },
        { "freeData", [] (imageContainer& c, imageContainer&) { c.freeData(); return ! c.isAllocated(); }, true },
        { "allocate", [] (imageContainer& c, imageContainer&) { return c.allocate (false); }, true },
        { "fill", [] (imageContainer& c, imageContainer&) { c.fill (5); return sampleAt (c, 0, 0, 0) == 5; }, false },
        { "crop", [] (imageContainer& c, imageContainer&) { return c.crop (4, 4); }, false },
        { "copyRegionFrom", [] (imageContainer& c, imageContainer& o) { return c.copyRegionFrom (&o, 0, 0, 0, 0, 2, 2); }, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto other = makeContainer (4, 8, 8);

        auto unlockedC = makeContainer (4, 8, 8);
        // Each operation must first succeed silently while unlocked, so a refusal below can come
        // only from the lock.
        std::string out = captureStderr ([&] { EXPECT_TRUE (row.op (*unlockedC, *other)); });
        EXPECT_EQ (out, "");

        auto c = makeContainer (4, 8, 8);
        uint8_t* data = nullptr;
        int step = 0;
        // lock returns the new lock count and hands out the same pointer and step that the getters
        // report.
        EXPECT_EQ (c->lock (data, step), 1);
        EXPECT_EQ (data, c->peekData());
        EXPECT_EQ (step, c->getStep());
        bool result = false;
        out = captureStderr ([&] { result = row.op (*c, *other); });
        if (row.refusesWhileLocked)
        {
            EXPECT_EQ (out, locked);
            EXPECT_TRUE (c->isAllocated());
            EXPECT_EQ (c->peekData(), data);
            // freeData's lambda reports !isAllocated, which is false when it is refused, so its
            // result is left unchecked and the allocation check above covers it.
            if (std::string (row.name) != "freeData")
                EXPECT_FALSE (result);
        }
        else
        {
            EXPECT_EQ (out, "");
            EXPECT_TRUE (result);
        }
        EXPECT_EQ (c->unlock(), 0);
        // A second unlock on an unlocked container stays at 0 and does not go negative.
        EXPECT_EQ (c->unlock(), 0);
    }
}

TEST (ImageContainer, LocksNest)
{
    auto c = makeContainer (6, 4, 4);
    uint8_t* d = nullptr;
    int s = 0;
    EXPECT_EQ (c->lock (d, s), 1);
    EXPECT_EQ (c->lock (d, s), 2);
    EXPECT_EQ (c->unlock(), 1);
    // With one of two locks still held, freeData is refused; it frees the buffer only once the
    // count reaches zero.
    EXPECT_EQ (captureStderr ([&] { c->freeData(); }), "Cannot modify container when it is locked\n");
    EXPECT_EQ (c->unlock(), 0);
    c->freeData();
    EXPECT_FALSE (c->isAllocated());
}

TEST (ImageContainer, CropTable)
{
    struct Row
    {
        int w, h;
        bool result;
        const char* message;
        int width, height;
        bool cropped;
    };
    // The fields are the requested size, the expected result and message, then the size and
    // cropped flag afterwards. A too-tall request still sets the width to 100 and marks the
    // container cropped before it fails on the height. A too-wide or negative request changes
    // nothing.
    const Row rows[] = {
        { 100, 50, true, "", 100, 50, true },
        { 256, 256, true, "", 256, 256, true },
        { 0, 0, true, "", 0, 0, true },
        { 300, 100, false, "Cropping to larger than original width\n", 256, 256, false },
        { 100, 300, false, "Cropping to larger than original height\n", 100, 256, true },
        { -1, 10, false, "Cropping to negative size\n", 256, 256, false },
        { 10, -1, false, "Cropping to negative size\n", 256, 256, false },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (testing::Message() << r.w << " x " << r.h);
        auto c = makeContainer (4, 256, 256);
        // Starting from the opposite of the expected result shows that the assertion sees what
        // crop itself returned.
        bool result = ! r.result;
        EXPECT_EQ (captureStderr ([&] { result = c->crop (r.w, r.h); }), r.message);
        EXPECT_EQ (result, r.result);
        EXPECT_EQ (c->getWidth(), r.width);
        EXPECT_EQ (c->getHeight(), r.height);
        EXPECT_EQ (c->isCropped(), r.cropped);
    }
}

TEST (ImageContainer, OriginalSizeAndUncrop)
{
    auto c = makeContainer (4, 256, 256);
    int w = 0, h = 0;
    c->getOriginalSize (w, h);
    EXPECT_EQ (w, 256);
    EXPECT_EQ (h, 256);

    ASSERT_TRUE (c->crop (100, 50));
    c->getOriginalSize (w, h);
    EXPECT_EQ (w, 256);
    EXPECT_EQ (h, 256);

    // uncrop brings back the full 256 x 256 view, yet the container still reports itself as
    // cropped.
    c->uncrop();
    EXPECT_EQ (c->getWidth(), 256);
    EXPECT_EQ (c->getHeight(), 256);
    EXPECT_TRUE (c->isCropped());
}

TEST (ImageContainer, FillPutsTheLow8BitsIntoEverySample)
{
    auto c16 = makeContainer (12, 7, 3);
    // fill puts the low 8 bits into every sample, not into every byte, so a 16-bit sample reads
    // 255 rather than 0xFFFF.
    c16->fill (255);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ (sampleAt (*c16, x, y, ch), 255);

    auto grey16 = makeContainer (11, 3, 3);
    grey16->fill (0x1234);
    // The whole of 0x1234 would fit in a 16-bit sample, yet only 0x34 is kept.
    EXPECT_EQ (sampleAt (*grey16, 2, 2, 0), 0x34);

    auto rgba = makeContainer (5, 3, 3);
    rgba->fill (300);
    EXPECT_EQ (sampleAt (*rgba, 2, 2, 3), 300 & 0xFF);
}

TEST (ImageContainer, CopyDataTo)
{
    auto c = makeContainer (11, 4, 20);
    paintDistinct (*c);

    // Starts at the first row asked for, as for the 8-bit types.
    std::vector<uint16_t> out (3 * 2, 0);
    // Rows 10 and 11 of a 4-wide 16-bit grey container, 3 samples each, into a 6-byte step.
    // paintDistinct gave row 10 the values 1000 + 110 + x, so 1110, 1111, 1112.
    ASSERT_TRUE (c->copyDataTo (reinterpret_cast<uint8_t*> (out.data()), 10, 2, 3, 3 * 2));
    EXPECT_EQ (out, (std::vector<uint16_t> { 1110, 1111, 1112, 1120, 1121, 1122 }));

    auto c8 = makeContainer (4, 4, 20);
    paintDistinct (*c8);
    std::vector<uint8_t> out8 (3 * 2, 0);
    // Type 4 has 3 channels. Two pixels of row 10 at step 6 give 110, 210 and 310, which wraps to
    // 54; the next row starts at 111.
    ASSERT_TRUE (c8->copyDataTo (out8.data(), 10, 1, 2, 6));
    EXPECT_EQ (out8, (std::vector<uint8_t> { 110, 210, 310 & 0xFF, 111, 211, 311 & 0xFF }));

    struct Bad { int firstRow, rows, w, step; };
    // Refused: rows past the end (19 + 2 > 20), a width above 4, negative arguments, and a first
    // row whose sum with the row count overflows int.
    const Bad bad[] = { { 19, 2, 4, 8 }, { 0, 1, 5, 10 }, { -1, 1, 1, 8 }, { 0, -1, 1, 8 }, { 0, 1, -1, 8 },
                        { 0, 1, 1, -8 }, { INT_MAX, 2, 1, 8 } };
    for (const auto& b : bad)
    {
        SCOPED_TRACE (testing::Message() << b.firstRow << " " << b.rows << " " << b.w << " " << b.step);
        EXPECT_EQ (captureStderr ([&] { EXPECT_FALSE (c->copyDataTo (reinterpret_cast<uint8_t*> (out.data()), b.firstRow, b.rows, b.w, b.step)); }),
                   "Bad copyDataTo\n");
    }
    // A null destination and an unallocated container are refused with the same message.
    EXPECT_EQ (captureStderr ([&] { EXPECT_FALSE (c->copyDataTo (nullptr, 0, 1, 1, 8)); }), "Bad copyDataTo\n");
    auto empty = makeContainer();
    EXPECT_EQ (captureStderr ([&] { EXPECT_FALSE (empty->copyDataTo (out8.data(), 0, 0, 0, 0)); }), "Bad copyDataTo\n");
}

TEST (ImageContainer, CreateCroppedContainer)
{
    auto c = makeContainer (4, 256, 256);
    paintDistinct (*c);

    Holder out;
    // A region covering the whole container is allowed and prints nothing. The result has a
    // reference count of one.
    EXPECT_EQ (captureStderr ([&] { EXPECT_TRUE (c->createCroppedContainer (0, 0, 256, 256, out)); }), "");
    ASSERT_TRUE (out);
    EXPECT_EQ (out->getReferenceCount(), 1);

    Holder part;
    // The arguments are x 3, y 2, width 5, height 4. Pixel (0,0) of the part is pixel (3,2) of the
    // source, and (4,3) is (7,5).
    ASSERT_TRUE (c->createCroppedContainer (3, 2, 5, 4, part));
    EXPECT_EQ (part->getWidth(), 5);
    EXPECT_EQ (part->getHeight(), 4);
    EXPECT_EQ (part->getType(), 4);
    EXPECT_EQ (sampleAt (*part, 0, 0, 0), sampleAt (*c, 3, 2, 0));
    EXPECT_EQ (sampleAt (*part, 4, 3, 2), sampleAt (*c, 7, 5, 2));

    struct Bad { int x, y, w, h; };
    // Refused: regions that run past the right or bottom edge, negative origins or sizes, empty
    // regions at the edge, and an x plus width that overflows int.
    const Bad bad[] = { { 1, 0, 256, 256 }, { -1, 0, 4, 4 }, { 0, -1, 4, 4 }, { 256, 0, 0, 1 }, { 0, 256, 1, 0 },
                        { 0, 0, -4, 4 }, { 0, 0, 4, -4 }, { 200, 0, INT_MAX, 1 } };
    for (const auto& b : bad)
    {
        SCOPED_TRACE (testing::Message() << b.x << "," << b.y << " " << b.w << "x" << b.h);
        Holder none;
        EXPECT_EQ (captureStderr ([&] { EXPECT_FALSE (c->createCroppedContainer (b.x, b.y, b.w, b.h, none)); }),
                   "Invalid parameters to createCroppedContainer\n");
        // After each refusal the output holder stays empty.
        EXPECT_FALSE (none);
    }

    auto empty = makeContainer();
    Holder none;
    EXPECT_EQ (captureStderr ([&] { EXPECT_FALSE (empty->createCroppedContainer (0, 0, 1, 1, none)); }),
               "Cannot create cropped container from unallocated container\n");
}

TEST (ImageContainer, CopyRegionFrom)
{
    auto src = makeContainer (12, 6, 5);
    paintDistinct (*src);
    auto dst = makeContainer (12, 4, 4);

    // Arguments are source x, y, target x, y, width and height. A 3 x 2 block from (2,1) lands at
    // (1,2). Target (0,0) lies outside it and keeps the 0 left by create.
    ASSERT_TRUE (dst->copyRegionFrom (src.get(), 2, 1, 1, 2, 3, 2));
    EXPECT_EQ (sampleAt (*dst, 1, 2, 0), sampleAt (*src, 2, 1, 0));
    EXPECT_EQ (sampleAt (*dst, 3, 3, 2), sampleAt (*src, 4, 2, 2));
    EXPECT_EQ (sampleAt (*dst, 0, 0, 0), 0);
    // Neither container may stay locked after the copy, or later creates on it would be refused.
    EXPECT_EQ (src->getLockCount(), 0);
    EXPECT_EQ (dst->getLockCount(), 0);

    auto other = makeContainer (4, 4, 4);
    EXPECT_FALSE (dst->copyRegionFrom (other.get(), 0, 0, 0, 0, 1, 1)); // types differ
    EXPECT_FALSE (dst->copyRegionFrom (nullptr, 0, 0, 0, 0, 1, 1));
    EXPECT_FALSE (dst->copyRegionFrom (src.get(), 4, 0, 0, 0, 3, 1)); // leaves the source
    EXPECT_FALSE (dst->copyRegionFrom (src.get(), 0, 0, 2, 0, 3, 1)); // leaves the target
    EXPECT_FALSE (dst->copyRegionFrom (src.get(), -1, 0, 0, 0, 1, 1));
    EXPECT_FALSE (dst->copyRegionFrom (src.get(), 0, 0, 0, 0, -1, 1));
    // x 1 plus a width of INT_MAX would overflow int, and the copy is refused.
    EXPECT_FALSE (dst->copyRegionFrom (src.get(), 1, 0, 0, 0, INT_MAX, 1));

    // Within one buffer, overlapping rectangles copy as if through a temporary.
    auto self = makeContainer (6, 5, 5);
    paintDistinct (*self);
    // A 4 x 4 block moves from (0,0) to (1,1) in the same buffer. A plain forward row copy would
    // overwrite rows before reading them. Instead (1,1) gets the old (0,0) = 10, and (4,4) gets
    // the old (3,3) = 43.
    ASSERT_TRUE (self->copyRegionFrom (self.get(), 0, 0, 1, 1, 4, 4));
    EXPECT_EQ (sampleAt (*self, 1, 1, 0), 10);
    EXPECT_EQ (sampleAt (*self, 4, 4, 0), 10 * 4 + 3);
}

TEST (ImageContainer, CloneFrom)
{
    auto src = makeContainer (1, 10, 8);
    paintDistinct (*src);
    // Cropping to 6 x 5 keeps the 10 x 8 buffer, which the clone must carry over together with the
    // crop.
    ASSERT_TRUE (src->crop (6, 5));

    auto clone = makeContainer();
    ASSERT_TRUE (clone->cloneFrom (src.get(), true));
    EXPECT_EQ (clone->getType(), 1);
    EXPECT_EQ (clone->getWidth(), 6);
    EXPECT_EQ (clone->getHeight(), 5);
    EXPECT_TRUE (clone->isCropped());
    int ow = 0, oh = 0;
    clone->getOriginalSize (ow, oh);
    EXPECT_EQ (ow, 10);
    EXPECT_EQ (oh, 8);
    // With true, the step is the original 10 pixels times 3 bytes, 30, with no padding.
    EXPECT_EQ (clone->getStep(), 30);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ (sampleAt (*clone, x, y, 1), sampleAt (*src, x, y, 1));

    // Cloning a container into itself keeps its pixels.
    ASSERT_TRUE (src->cloneFrom (src.get(), false));
    // Pixel (5,4), channel 0, was painted 10 * 5 + 5 = 55.
    EXPECT_EQ (sampleAt (*src, 5, 4, 0), 55);

    // Cloning from null prints a message but returns true, and leaves the clone unallocated.
    EXPECT_EQ (captureStderr ([&] { EXPECT_TRUE (clone->cloneFrom (nullptr, false)); }), "Trying to clone empty container\n");
    EXPECT_FALSE (clone->isAllocated());
}

// Every supported type, a 3 x 2 source with distinct samples and a border of
// 2: the eight bands around the copy repeat the nearest edge pixel.
TEST (ImageContainer, CloneWithBorderReplicatesEveryBand)
{
    // These types are all checked; type 5 is refused in the next test.
    for (int type : { 1, 4, 6, 7, 8, 9, 11, 12 })
    {
        SCOPED_TRACE (type);
        auto src = makeContainer (type, 5, 4);
        paintDistinct (*src);
        // The bordered copy is built from the cropped 3 x 2 view, while the original size grows
        // from 5 x 4 by the border on each side.
        ASSERT_TRUE (src->crop (3, 2));

        constexpr int b = 2;
        auto bordered = makeContainer();
        ASSERT_TRUE (bordered->cloneWithBorder (src.get(), b));
        EXPECT_EQ (bordered->getType(), type);
        EXPECT_EQ (bordered->getWidth(), 3 + 2 * b);
        EXPECT_EQ (bordered->getHeight(), 2 + 2 * b);
        int ow = 0, oh = 0;
        bordered->getOriginalSize (ow, oh);
        EXPECT_EQ (ow, 5 + 2 * b);
        EXPECT_EQ (oh, 4 + 2 * b);
        EXPECT_EQ (src->getLockCount(), 0);

        for (int y = 0; y < bordered->getHeight(); ++y)
            for (int x = 0; x < bordered->getWidth(); ++x)
            {
                // Clamping maps each border pixel to the nearest edge pixel. Bordered (0,0) reads
                // source (0,0), and bordered (6,5) reads source (2,1).
                const int sx = std::clamp (x - b, 0, 2);
                const int sy = std::clamp (y - b, 0, 1);
                for (int ch = 0; ch < src->getChannels(); ++ch)
                    ASSERT_EQ (sampleAt (*bordered, x, y, ch), sampleAt (*src, sx, sy, ch))
                        << "at " << x << "," << y << " channel " << ch;
            }
    }
}

TEST (ImageContainer, CloneWithBorderRefusals)
{
    auto rgba = makeContainer (5, 3, 2);
    auto c = makeContainer (6, 4, 4);
    // A type 5 source is refused. The target stays unallocated and the source is left unlocked.
    EXPECT_FALSE (c->cloneWithBorder (rgba.get(), 1));
    EXPECT_FALSE (c->isAllocated());
    EXPECT_EQ (rgba->getLockCount(), 0);

    auto grey = makeContainer (6, 3, 2);
    EXPECT_FALSE (c->cloneWithBorder (grey.get(), -1));
    // A container cannot border-clone itself, and it keeps its buffer.
    EXPECT_FALSE (grey->cloneWithBorder (grey.get(), 1));
    EXPECT_TRUE (grey->isAllocated());

    // A null source prints the clone message but returns true.
    EXPECT_EQ (captureStderr ([&] { EXPECT_TRUE (c->cloneWithBorder (nullptr, 1)); }), "Trying to clone empty container\n");
}
