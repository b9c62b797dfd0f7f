#include "platform/qn_file_names.h"

#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace qn_file_names
{
namespace
{
    constexpr size_t defaultNameLimit = 255;
    constexpr size_t longestExtension = 8;   // with its dot: ".xml", ".tiff", ".bak"

    // FNV-1a, 32 bits: eight hex digits tell long names apart that share
    // their first couple of hundred bytes.
    std::string hashText (const std::string& name)
    {
        uint32_t hash = 2166136261u;
        for (const unsigned char c : name)
        {
            hash ^= c;
            hash *= 16777619u;
        }
        char text[9];
        std::snprintf (text, sizeof (text), "%08x", hash);
        return text;
    }

    bool isAsciiAlnum (char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }

    // The name's last extension with its dot, when it is a short plain one.
    std::string extensionOf (const std::string& name)
    {
        const auto dot = name.find_last_of ('.');
        if (dot == std::string::npos || dot == 0 || name.size() - dot > longestExtension || dot + 1 == name.size())
            return {};
        for (size_t i = dot + 1; i < name.size(); ++i)
            if (! isAsciiAlnum (name[i]))
                return {};
        return name.substr (dot);
    }

    bool isContinuationByte (char c)
    {
        return (static_cast<unsigned char> (c) & 0xC0) == 0x80;
    }
}

size_t nameLimit (const std::string& folder)
{
    const long limit = ::pathconf (folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t> (limit) : defaultNameLimit;
}

std::string shortenedToFit (const std::string& name, size_t reserved, size_t limit)
{
    if (name.size() + reserved <= limit)
        return name;

    const std::string extension = extensionOf (name);
    const std::string tail = "~" + hashText (name) + extension;
    const size_t stemBytes = name.size() - extension.size();
    size_t cut = limit > reserved + tail.size() ? limit - reserved - tail.size() : 0;
    if (cut > stemBytes)
        cut = stemBytes;
    // Never half a character: a cut inside one moves back to its start.
    while (cut > 0 && isContinuationByte (name[cut]))
        --cut;
    return name.substr (0, cut) + tail;
}

std::string withSuffix (const std::string& path, const std::string& suffix)
{
    const auto slash = path.find_last_of ('/');
    const std::string folderPart = slash == std::string::npos ? std::string() : path.substr (0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr (slash + 1);
    const std::string folder = folderPart.empty() ? "." : folderPart;
    return folderPart + shortenedToFit (name, suffix.size(), nameLimit (folder)) + suffix;
}
}
