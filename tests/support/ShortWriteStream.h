#pragma once
// A memory stream that takes only so many bytes in all and then writes
// short, as a full disk does.

#include "core/qn_stream.h"

#include <algorithm>

class ShortWriteStream : public qn_memoryWriteStream
{
public:
    explicit ShortWriteStream (int64_t capacityBytes) : capacity (capacityBytes) {}

    int write (const void* buffer, int length) override
    {
        const int64_t room = std::max<int64_t> (0, capacity - tell());
        const int allowed = static_cast<int> (std::min<int64_t> (length, room));
        if (allowed <= 0)
            return 0;
        return qn_memoryWriteStream::write (buffer, allowed);
    }

private:
    int64_t capacity;
};
