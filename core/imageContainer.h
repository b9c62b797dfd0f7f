#pragma once
// The one pixel buffer of the system: decoded, merged and halved tiles,
// rendered view images, previews and the planes of YCbCr images are all
// imageContainers.
//
// Memory comes from the aligned allocator of the imaging primitives. It is
// handed out only under a lock count: while any lock is held, every operation
// that would replace, free or reallocate the memory refuses with
// "Cannot modify container when it is locked\n". Cropping is logical: it
// changes the size in use and never moves pixels.
//
// Sharing rule: a container has no lock of its own and is used by one thread
// at a time. Once a container has been filed somewhere shared (a finished
// tile in a thread's results, a cached or merged tile, a request handed to a
// worker), it is immutable: code that wants different pixels makes its own
// copy (cloneFrom, createCroppedContainer) and never writes into the shared
// one, since other views and threads may be reading it.

#include "core/qn_codes.h"
#include "core/qn_refcount.h"
#include "platform/qn_imaging.h"

#include <cstddef>
#include <cstdint>

// Pixel layouts. Loaders report their levels in the same codes.
enum PixelType : int32_t
{
    PixelType_None = -1,
    PixelType_8u_C1 = 0,      // one 8-bit channel
    PixelType_BGR = 1,        // 8-bit B, G, R
    PixelType_ABGR = 2,       // 8-bit alpha, then B, G, R
    PixelType_YCbCr = 3,      // 8-bit Y, Cb, Cr interleaved
    PixelType_RGB = 4,        // 8-bit R, G, B
    PixelType_RGBA = 5,       // 8-bit R, G, B, alpha
    PixelType_Gray = 6,       // 8-bit grey
    PixelType_PlaneY = 7,     // the Y plane of a YCbCr image
    PixelType_PlaneCb = 8,    // the Cb plane
    PixelType_PlaneCr = 9,    // the Cr plane
    PixelType_NoLayout = 10,  // no layout: nothing can be allocated
    PixelType_Gray16 = 11,    // 16-bit grey
    PixelType_RGB16 = 12,     // 16-bit R, G, B
    PixelType_Multi8 = 13,    // n 8-bit channels, n given by the caller
    PixelType_Multi16 = 14,   // n 16-bit channels
};

class imageContainer;

// The interface of pixel buffers.
class qn_image_container_base
{
public:
    virtual ~qn_image_container_base() = default;

    virtual bool create (int type, int width, int height, bool packedRows) = 0;
    virtual bool createMultiChannel (int type, int channels, int width, int height) = 0;
    virtual bool cloneFrom (imageContainer* source, bool packedRows) = 0;
    virtual bool cloneWithBorder (imageContainer* source, int border) = 0;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    virtual int getType() const = 0;
    virtual int getChannels() const = 0;
    virtual int getBitsPerChannel() const = 0;
    virtual bool isAllocated() const = 0;
    virtual bool allocate (bool packedRows) = 0;
    virtual void freeData() = 0;
    virtual void clear() = 0;
    virtual void fill (int value) = 0;
    virtual int lock (uint8_t*& outData, int& outStep) = 0;
    virtual int unlock() = 0;
    virtual bool canConvert (int fromType, int toType) const = 0;
    virtual bool importFrom (int targetType, imageContainer* source) = 0;
    virtual bool convertTo (int newType) = 0;
    virtual bool mirror() = 0;
    virtual bool crop (int width, int height) = 0;
    virtual bool isCropped() const = 0;
    virtual void getOriginalSize (int& outWidth, int& outHeight) const = 0;
    virtual void uncrop() = 0;
    virtual bool createCroppedContainer (int x, int y, int width, int height, qn_ptr<imageContainer>& out) = 0;
    virtual bool copyDataTo (uint8_t* destination, int firstRow, int rows, int width, int destinationStep) = 0;
    virtual bool copyRegionFrom (imageContainer* source, int sourceX, int sourceY,
                                 int destinationX, int destinationY, int width, int height) = 0;
    virtual bool convertFromYCbCrPlanes (imageContainer* yPlane, imageContainer* cbPlane, imageContainer* crPlane, int subsampling) = 0;
    virtual bool resizeFrom (imageContainer* source, int x, int y, int width, int height,
                             int destinationWidth, int destinationHeight, int method) = 0;
};

// Groups the calls into the imaging primitives.
class IppWrapper
{
protected:
    IppWrapper() = default;
};

class imageContainer : public qn_image_container_base,
                       public qn_refcount,
                       protected IppWrapper
{
public:
    // The largest pixel block one container may hold. Sizes read from files are
    // checked against their own caps first; this stops anything else from
    // asking the system for memory it cannot back.
    static constexpr size_t maxBytes = size_t (4) << 30;

    imageContainer() = default;
    ~imageContainer() override;

    bool create (int type, int width, int height, bool packedRows) override;
    bool createMultiChannel (int type, int channels, int width, int height) override;
    bool cloneFrom (imageContainer* source, bool packedRows) override;
    bool cloneWithBorder (imageContainer* source, int border) override;
    int getWidth() const override { return width; }
    int getHeight() const override { return height; }
    int getType() const override { return type; }
    int getChannels() const override;
    int getBitsPerChannel() const override;
    bool isAllocated() const override { return data != nullptr; }
    bool allocate (bool packedRows) override;
    void freeData() override;
    void clear() override { fill (0); }
    void fill (int value) override;
    int lock (uint8_t*& outData, int& outStep) override;
    int unlock() override;
    bool canConvert (int fromType, int toType) const override;
    bool importFrom (int targetType, imageContainer* source) override;
    bool convertTo (int newType) override;
    bool mirror() override;
    bool crop (int width, int height) override;
    bool isCropped() const override { return cropped != 0; }
    void getOriginalSize (int& outWidth, int& outHeight) const override;
    void uncrop() override;
    bool createCroppedContainer (int x, int y, int width, int height, qn_ptr<imageContainer>& out) override;
    bool copyDataTo (uint8_t* destination, int firstRow, int rows, int width, int destinationStep) override;
    bool copyRegionFrom (imageContainer* source, int sourceX, int sourceY,
                         int destinationX, int destinationY, int width, int height) override;
    bool convertFromYCbCrPlanes (imageContainer* yPlane, imageContainer* cbPlane, imageContainer* crPlane, int subsampling) override;
    bool resizeFrom (imageContainer* source, int x, int y, int width, int height,
                     int destinationWidth, int destinationHeight, int method) override;

    // create without the clear, for a decoder that writes every pixel of
    // the new size: memory kept or newly allocated holds whatever it held,
    // and the caller sets every pixel (or clears what it leaves). Refusals
    // and results are those of create.
    bool createUncleared (int type, int width, int height, bool packedRows);

    // Read-only views for code that does not modify the memory.
    int getStep() const { return step; }
    int getLockCount() const { return lockCount; }
    bool hasPackedRows() const { return packedRows != 0; }
    const uint8_t* peekData() const { return data; }

    // Bytes of one pixel of a type's storage (n or 2n for the n-channel
    // types), 0 for types that cannot be allocated.
    static int bytesPerPixel (int type, int channels);

    // Bytes of one pixel of this container.
    int getBytesPerPixel() const { return bytesPerPixel (type, channels); }

private:
    bool refuseWhileLocked() const;
    bool createPixels (int newType, int w, int h, bool packed, bool clearPixels);
    void adoptSize (int newType, int w, int h);
    bool convertPixelsInto (int targetType, imageContainer* source);
    bool convertIntoNewMemory (int newType);
    bool upsampleChroma (imageContainer* plane, int subsampling, imageContainer* yPlane, qn_ptr<imageContainer>& out);
    void takeMemoryFrom (imageContainer& other);

    int32_t type = PixelType_None;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* data = nullptr;
    int32_t step = 0;
    int32_t lockCount = 0;
    uint8_t packedRows = 1;
    int32_t allocatedWidth = 0;
    int32_t allocatedHeight = 0;
    uint8_t cropped = 0;
    int32_t channels = 0;
};

// A new empty container (type -1, no memory) holding one reference.
imageContainer* createImageContainer();
