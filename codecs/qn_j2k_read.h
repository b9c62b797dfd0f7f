#pragma once
// Reading one JPEG 2000 codestream held in memory with OpenJPEG: the SIZ
// facts checked before the codec sees the bytes, and a decoded image whose
// codec, stream and image are freed together.
//
// The codec is fed through our own read, skip and seek callbacks over the
// tile's bytes (never past them), runs on the calling thread (no worker pool
// of its own, so one decode is one thread whatever OPJ_NUM_THREADS says), in
// strict mode (truncated codestreams fail instead of decoding partly), and
// its messages are dropped: a bad tile is reported by a false result, as
// every tile decoder of the system does.

#include <cstddef>
#include <cstdint>

struct opj_image;

// The image and tile facts of a SIZ marker segment.
struct J2kSizFacts
{
    uint32_t xsiz = 0, ysiz = 0;      // reference grid size
    uint32_t xosiz = 0, yosiz = 0;    // image offset
    uint32_t xtsiz = 0, ytsiz = 0;    // tile size
    uint32_t xtosiz = 0, ytosiz = 0;  // tile offset
    uint16_t csiz = 0;                // components

    // The depth and sampling steps of the first components (Ssiz, XRsiz,
    // YRsiz), as many of them as the bytes held, up to four.
    struct Component
    {
        int precision = 0;            // bits, 1 to 38
        bool isSigned = false;
        int dx = 0, dy = 0;
    };
    static constexpr int maxDescribed = 4;
    Component components[maxDescribed];
    int described = 0;

    int64_t width() const { return int64_t (xsiz) - xosiz; }
    int64_t height() const { return int64_t (ysiz) - yosiz; }
};

// The bytes from the start of a codestream that hold its SIZ segment with
// the first maxDescribed components.
constexpr size_t kJ2kSizHeadBytes = 2 + 2 + 2 + 2 + 32 + 2 + 3 * J2kSizFacts::maxDescribed;

// Reads the SIZ segment that must follow the start of codestream. False
// when the bytes do not start with FF 4F FF 51 or end before its fixed part;
// the components are read as far as the bytes go.
bool parseJ2kSiz (const uint8_t* data, size_t size, J2kSizFacts& out);

// The limits a codestream must keep before the codec allocates for it.
struct J2kLimits
{
    int64_t maxWidth = 0;
    int64_t maxHeight = 0;
    int64_t maxPixels = 0;
    int64_t maxTiles = 0;
    int maxComponents = 4;
};

// One decoded codestream: the components with their sizes, sampling steps,
// precision and signedness as OpenJPEG gives them (image->comps[i]).
class J2kDecodedImage
{
public:
    J2kDecodedImage() = default;
    ~J2kDecodedImage();
    J2kDecodedImage (const J2kDecodedImage&) = delete;
    J2kDecodedImage& operator= (const J2kDecodedImage&) = delete;

    // Checks the SIZ facts against the limits, reads the main header (its
    // image size checked again as the codec read it) and decodes every
    // tile. False on anything the codec refuses and on any limit passed;
    // nothing of a failed decode is kept.
    bool decode (const uint8_t* data, size_t size, const J2kLimits& limits);

    const opj_image* image() const { return decoded; }

private:
    void reset();

    opj_image* decoded = nullptr;
};
