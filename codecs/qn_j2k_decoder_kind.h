#pragma once
// Which JPEG 2000 decoder decodes tiles: only the built-in one exists. The
// process-wide codec settings (qn_global) name one; the decoder takes it.

#include <cstdint>

enum J2kDecoderKind : int32_t
{
    J2kDecoder_BuiltIn = 0,
    J2kDecoder_Jasper = 1,
    J2kDecoder_OpenJpeg = 2,
};
