#include "formats/qn_global.h"

#include "codecs/qn_j2k_tile_decoder.h"
#include "core/qn_report.h"

#include <atomic>
#include <thread>

namespace
{
    // The process-wide instance once made: its decoder kind is handed to the
    // JPEG 2000 decoders, which take it from there.
    std::atomic<const qn_global*> processWide { nullptr };
}

qn_global::~qn_global() = default;

void qn_global::setEncoderThreadCount (int32_t count)
{
    encoderThreadCount = count > maxEncoderThreads ? maxEncoderThreads : count;
}

void qn_global::setJ2kDecoderKind (int32_t kind)
{
    // Only the built-in codec decodes; the two outside decoders that the
    // setting can name are not part of this system, so asking for them
    // keeps the built-in one.
    switch (kind)
    {
        case J2kDecoder_BuiltIn:
            j2kDecoderKind = kind;
            break;
        case J2kDecoder_Jasper:
            qn_report ("JASPER JPEG2000 decoder not available\n");
            break;
        case J2kDecoder_OpenJpeg:
            qn_report ("OpenJPEG JPEG2000 decoder not available\n");
            break;
        default:
            qn_report ("Unsupported J2K decoder\n");
            break;
    }
    if (processWide.load() == this)
        qn_TIFFJ2KTileDecoder::setSettingsDecoderKind (j2kDecoderKind);
}

int32_t qn_global::getProcessorCount() const
{
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : static_cast<int32_t> (count);
}

void qn_global::setSharedObject (qn_refcount* object)
{
    sharedObject.assign (object);
}

void qn_global::getSharedObject (qn_ptr<qn_refcount>& out) const
{
    if (sharedObject != nullptr)
        out = sharedObject;
}

namespace
{
    // Holds the process-wide reference; released when static objects are
    // destroyed at exit.
    struct GlobalSettingsHolder
    {
        GlobalSettingsHolder() : instance (new qn_global())
        {
            processWide.store (instance.get());
            qn_TIFFJ2KTileDecoder::setSettingsDecoderKind (instance->getJ2kDecoderKind());
        }
        ~GlobalSettingsHolder() { processWide.store (nullptr); }
        qn_ptr<qn_global> instance;
    };
}

void getGlobalSettings (qn_ptr<qn_global>* out)
{
    if (out == nullptr)
        return;
    // A function-local static: its creation is thread-safe, so no caller can
    // see a half-made instance or make a second one.
    static GlobalSettingsHolder holder;
    *out = holder.instance;
}
