#pragma once
// The compressed bytes of one tile (or of a whole small picture such as a
// thumbnail, label or macro), with its pixel size and the TIFF compression
// code that says how the bytes are encoded.

#include "core/qn_refcount.h"

#include <cstdint>

class qn_raw_tile;

class qn_raw_tile_base
{
public:
    virtual ~qn_raw_tile_base() = default;

    virtual void getDimensions (int& outWidth, int& outHeight) const = 0;
    virtual int getCompression() const = 0;
    virtual void setCompression (int code) = 0;
    virtual bool allocate (int byteSize, int width, int height) = 0;
    virtual bool isValid() const = 0;
    virtual uint8_t* getData() const = 0;
    virtual int getByteSize() const = 0;
    virtual bool clone (qn_ptr<qn_raw_tile>& out) const = 0;
    virtual void setByteSize (int byteSize) = 0;
};

class qn_raw_tile : public qn_raw_tile_base, public qn_refcount
{
public:
    // The largest block one raw tile may hold; sizes read from files are
    // checked against the file first, this bounds everything else.
    static constexpr int maxByteSize = 1 << 30;

    qn_raw_tile() = default;
    ~qn_raw_tile() override;

    void getDimensions (int& outWidth, int& outHeight) const override { outWidth = width; outHeight = height; }
    int getCompression() const override { return compression; }
    void setCompression (int code) override { compression = code; }
    bool allocate (int byteSize, int width, int height) override;
    bool isValid() const override { return data != nullptr && byteSize != 0 && compression != 0; }
    uint8_t* getData() const override { return data; }
    int getByteSize() const override { return byteSize; }
    bool clone (qn_ptr<qn_raw_tile>& out) const override;
    void setByteSize (int byteSize) override;

private:
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* data = nullptr;
    int32_t byteSize = 0;
    int32_t capacity = 0;
    int32_t compression = 0;
};

// A new empty tile holding one reference; false when it cannot be made.
bool createRawTile (qn_ptr<qn_raw_tile>& out);
