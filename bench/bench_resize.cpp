// Resampler and YCbCr plane conversion speed, printed beside libjpeg-turbo's
// own work on the same 512 x 512 picture measured in the same run: a full
// decode with fancy upsampling (tjDecompress2) and its planes-to-RGB step
// (tjDecodeYUVPlanes). The ratio column is ours over the baseline named.

#include "core/imageContainer.h"
#include "platform/qn_resize.h"

#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    // Runs f until at least minSeconds have passed; returns seconds per call.
    double timePerCall (const std::function<void()>& f, double minSeconds = 0.4)
    {
        // The warm-up call is made before start is read, so it counts neither in calls nor in
        // elapsed.
        f(); // warm caches and allocators
        int calls = 0;
        const auto start = Clock::now();
        double elapsed = 0;
        // The do-while makes at least one timed call even when minSeconds is zero, and each clock
        // read after a call is included in elapsed.
        do
        {
            f();
            ++calls;
            elapsed = std::chrono::duration<double> (Clock::now() - start).count();
        } while (elapsed < minSeconds);
        // The result is the mean over all timed calls; for example, 0.4 s over 2000 calls gives
        // 0.0002 s per call.
        return elapsed / calls;
    }

    std::vector<uint8_t> makePicture (int w, int h)
    {
        // The fixed seed gives the same picture in every run, and the three random() calls per
        // pixel are made in a fixed order.
        std::mt19937 random (5);
        // Interleaved RGB, three bytes per pixel, sized in size_t so that w * h * 3 cannot
        // overflow int.
        std::vector<uint8_t> rgb (size_t (w) * size_t (h) * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // Row-major offset (y * w + x) * 3; for example, x = 1, y = 2, w = 512 gives (1024
                // + 1) * 3 = 3075.
                uint8_t* p = &rgb[(size_t (y) * size_t (w) + size_t (x)) * 3];
                // Each channel is a ramp with noise, wrapped to 0..255: red follows x plus 0..15,
                // green follows 2y plus 0..15, and blue follows x ^ y plus 0..31.
                p[0] = uint8_t ((x + (random() & 15)) & 255);
                p[1] = uint8_t ((y * 2 + (random() & 15)) & 255);
                p[2] = uint8_t (((x ^ y) + (random() & 31)) & 255);
            }
        return rgb;
    }
}

int main()
{
    // size must be even, because the chroma planes below are size / 2 on each side.
    const int size = 512;
    const auto picture = makePicture (size, size);
    // 512 * 512 / 1e6 = 0.262144 megapixels, the unit of every MP/s figure for a full picture.
    const double pictureMp = double (size) * size / 1e6;

    // --- Baselines: libjpeg-turbo on the same picture, 4:2:0, quality 90.
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    // The pitch is size * 3 = 1536 bytes. TurboJPEG allocates jpeg, and it is released by tjFree
    // after its last use.
    if (tjCompress2 (compressor, picture.data(), size, size * 3, size, TJPF_RGB, &jpeg, &jpegSize, TJSAMP_420, 90, 0) != 0)
    {
        std::printf ("compression failed: %s\n", tjGetErrorStr());
        return 1;
    }
    tjDestroy (compressor);

    tjhandle decompressor = tjInitDecompress();
    std::vector<uint8_t> decoded (picture.size());
    // The timed lambda ignores the return code; the compression above already succeeded on the
    // same data.
    const double decodeSeconds = timePerCall ([&] {
        tjDecompress2 (decompressor, jpeg, jpegSize, decoded.data(), size, size * 3, size, TJPF_RGB, 0);
    });
    const double decodeMps = pictureMp / decodeSeconds;

    // Raw planes of the same file, in containers as a tile decoder keeps them.
    auto yPlane = qn_ptr<imageContainer>::adopt (createImageContainer());
    auto cbPlane = qn_ptr<imageContainer>::adopt (createImageContainer());
    auto crPlane = qn_ptr<imageContainer>::adopt (createImageContainer());
    yPlane->create (PixelType_PlaneY, size, size, false);
    // For 4:2:0, each chroma plane is half the width and half the height, 256 x 256 here.
    cbPlane->create (PixelType_PlaneCb, size / 2, size / 2, false);
    crPlane->create (PixelType_PlaneCr, size / 2, size / 2, false);
    // peekData hands back const pointers, and TurboJPEG writes the planes straight into the
    // containers' memory.
    unsigned char* planes[3] = { const_cast<uint8_t*> (yPlane->peekData()), const_cast<uint8_t*> (cbPlane->peekData()),
                                 const_cast<uint8_t*> (crPlane->peekData()) };
    // The strides come from the containers' own steps, so any row padding they keep is honoured by
    // both TurboJPEG calls.
    int strides[3] = { yPlane->getStep(), cbPlane->getStep(), crPlane->getStep() };
    // This one decode fills the planes that both the timed tjDecodeYUVPlanes and
    // convertFromYCbCrPlanes read.
    if (tjDecompressToYUVPlanes (decompressor, jpeg, jpegSize, planes, size, strides, size, 0) != 0)
    {
        std::printf ("raw decode failed: %s\n", tjGetErrorStr());
        return 1;
    }
    const unsigned char* constPlanes[3] = { planes[0], planes[1], planes[2] };
    // One checked run before timing, so that a failing conversion stops the bench instead of being
    // timed.
    if (tjDecodeYUVPlanes (decompressor, constPlanes, strides, TJSAMP_420, decoded.data(), size, size * 3, size, TJPF_RGB, 0) != 0)
    {
        std::printf ("planes to RGB failed: %s\n", tjGetErrorStr());
        return 1;
    }
    const double yuvSeconds = timePerCall ([&] {
        tjDecodeYUVPlanes (decompressor, constPlanes, strides, TJSAMP_420, decoded.data(), size, size * 3, size, TJPF_RGB, 0);
    });
    const double yuvMps = pictureMp / yuvSeconds;
    // The decompressor is destroyed only after its last timed use.
    tjDestroy (decompressor);
    tjFree (jpeg);

    std::printf ("baseline libjpeg-turbo decode 512x512 4:2:0 (tjDecompress2):   %8.1f MP/s\n", decodeMps);
    std::printf ("baseline libjpeg-turbo planes to RGB (tjDecodeYUVPlanes):      %8.1f MP/s\n\n", yuvMps);

    auto rgb = qn_ptr<imageContainer>::adopt (createImageContainer());
    // The planes are passed as they stand, with the fourth argument 4 as written.
    const double planeSeconds = timePerCall ([&] { rgb->convertFromYCbCrPlanes (yPlane.get(), cbPlane.get(), crPlane.get(), 4); });
    const double planeMps = pictureMp / planeSeconds;
    // A ratio above 1 means faster than that baseline; for example, 500 MP/s over 250 MP/s prints
    // x2.00.
    std::printf ("%-44s %8.1f MP/s   x%.2f of decode   x%.2f of planes to RGB\n\n",
                 "convertFromYCbCrPlanes 512x512 code 4", planeMps, planeMps / decodeMps, planeMps / yuvMps);

    // --- The resampler, 8-bit RGB, megapixels of target per second.
    struct Named { const char* name; qn_imaging::ResampleFilter filter; };
    // The two numbers after the kernel are passed unchanged in ResampleFilter; the cubic rows'
    // labels name them B and C.
    const Named filters[] = {
        { "nearest", { qn_imaging::ResampleKernel::Nearest, 1, 0 } },
        { "linear", { qn_imaging::ResampleKernel::Linear, 1, 0 } },
        { "cubic B=1 C=0", { qn_imaging::ResampleKernel::Cubic, 1, 0 } },
        { "cubic B=0 C=0.5", { qn_imaging::ResampleKernel::Cubic, 0, 0.5 } },
        { "Lanczos3", { qn_imaging::ResampleKernel::Lanczos3, 1, 0 } },
        { "super-sampling", { qn_imaging::ResampleKernel::Super, 1, 0 } },
    };

    // The target is sized for the largest output, the 512 x 512 upsample; the downsample fills
    // only its first 256 * 256 * 3 bytes.
    std::vector<uint8_t> target (size_t (size) * size * 3);
    std::printf ("%-18s %30s %30s\n", "resample8u RGB", "512 -> 256 (target MP/s, ratio)", "256 -> 512 (target MP/s, ratio)");
    for (const auto& f : filters)
    {
        const double downSeconds = timePerCall ([&] {
            qn_imaging::resample8u (picture.data(), size * 3, size, size, target.data(), 256 * 3, 256, 256, 3, f.filter);
        });
        const double upSeconds = timePerCall ([&] {
            // The source is declared 256 x 256 with the full picture's 1536-byte pitch, so the
            // upsample reads the picture's top-left quadrant.
            qn_imaging::resample8u (picture.data(), size * 3, 256, 256, target.data(), size * 3, size, size, 3, f.filter);
        });
        // 0.065536 = 256 * 256 / 1e6, the megapixels of the downsample's target.
        const double downMps = 0.065536 / downSeconds;
        // The upsample's target is 512 x 512, so its megapixels are pictureMp.
        const double upMps = pictureMp / upSeconds;
        std::printf ("%-18s %18.1f  x%-9.2f %18.1f  x%-9.2f\n", f.name, downMps, downMps / decodeMps, upMps, upMps / decodeMps);
    }
    std::printf ("\n(ratios against the libjpeg-turbo full decode above)\n");
    return 0;
}
