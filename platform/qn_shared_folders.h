#pragma once
// Whether this process may take a name away from the file it names:
// remove it, move it, or rename another file over it. In a folder with the
// sticky bit (a folder shared by several users, mode 1777 like /tmp) only
// the owner of the file or of the folder may, or a process holding
// CAP_FOWNER over the file (whose owner and group must then be known in its
// user namespace). Elsewhere write permission on the folder decides, which
// the operation itself checks before it changes anything.
//
// A save asks first: a hard link it gave another user's file in such a
// folder (the backup's second name) could never be removed again, and a
// rename over that file or a move of it fails anyway.

#include <string>
#include <sys/stat.h>

namespace qn_shared_folders
{
    // Whether a name in the folder at folderPath for the file described by
    // file (as lstat gives it) could be removed by this process. A folder
    // that cannot be looked at counts as one that allows it: the operation
    // then fails on its own, leaving nothing behind.
    bool mayRemoveNameIn (const std::string& folderPath, const struct stat& file);

    // Empty when the name at path may be taken away (or nothing is there);
    // otherwise why not, in a few words for the user.
    std::string whyNameIsKept (const std::string& path);
}
