#pragma once
// Names made from other names that still fit the file system. A save makes
// names by adding to the document's own ("<name>.bak", "<name>.unreadable-3",
// a temporary ".<name>.tmp-..."); a document whose name the file system
// took can make one longer than the longest name it takes (NAME_MAX, 255
// bytes on most), and every save would then fail for ever with "File name
// too long". Such a name is shortened instead: the start of the original
// name, cut on a UTF-8 character boundary, then "~" and eight hex digits of
// a hash of the whole original name, then the original's extension (".xml")
// and whatever is added. It still reads as the document's, and two long
// names that begin alike still give different ones.

#include <cstddef>
#include <string>

namespace qn_file_names
{
    // The longest name the file system of folder takes, in bytes
    // (pathconf), or 255 when it does not say.
    size_t nameLimit (const std::string& folder);

    // name when name and `reserved` more bytes fit in limit bytes; otherwise
    // its shortened form (cut + "~" + hash + extension), which leaves that
    // room whenever the limit allows any name at all. The same name, room
    // and limit always give the same answer.
    std::string shortenedToFit (const std::string& name, size_t reserved, size_t limit);

    // The path of a file beside path named after it with suffix added:
    // path + suffix when that name fits its folder's file system, else the
    // folder and the shortened name followed by suffix.
    std::string withSuffix (const std::string& path, const std::string& suffix);
}
