#pragma once
// The annotation file beside a slide, as bytes on disk: what opening finds
// there, and how a save replaces it without ever losing what it held.
//
// Opening classifies the path: absent (nothing there, or an empty file),
// readable (a regular file of at most 64 MiB whose text passes the XML check;
// the caller then parses it and checks its root), or unreadable (anything
// else, with the reason). An unreadable file is never written over: the first
// save moves it aside to "<path>.unreadable-N". The first save over an
// existing file keeps its previous text as "<path>.bak".

#include <cstdint>
#include <string>

namespace annotation_file
{
    constexpr uint64_t maxBytes = 64u * 1024u * 1024u;

    enum class State
    {
        absent,
        readable,
        unreadable
    };

    struct Opened
    {
        State state = State::absent;
        std::string text;     // readable: the UTF-8 text, without a byte-order mark
        std::string reason;   // unreadable: why, in a few words
    };

    Opened open (const std::string& path);

    // What a save must do before it writes.
    struct SavePlan
    {
        bool moveAsideFirst = false;  // the file there was unreadable when opened
        bool keepBackup = false;      // first save of this document: keep "<path>.bak"
    };

    struct Saved
    {
        bool ok = false;
        std::string reason;   // why not, when ok is false
        std::string movedTo;  // where an unreadable file went, when one was moved
        bool moved = false;   // the move aside happened (even when the write then failed)
    };

    Saved save (const std::string& path, const void* data, size_t size, const SavePlan& plan);

    constexpr const char* unreadableSuffix = ".unreadable-";
    constexpr const char* backupSuffix = ".bak";
}
