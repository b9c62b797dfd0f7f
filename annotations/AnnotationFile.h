#pragma once
// The annotation file beside a slide, as bytes on disk: what opening finds
// there, and how a save replaces it without ever losing what it held.
//
// Reading (AnnotationReader.h) classifies the path: absent (nothing there, or
// an empty file), readable (a regular file within the reader's limits that
// is an annotation document), or unreadable (anything else, with the reason). An
// unreadable file is never written over: the first save moves it aside to
// "<path>.unreadable-N". The first save over an
// existing file keeps its previous text as "<path>.bak". A file that is not
// the one the document read or last wrote (another viewer saved since, or
// someone edited it) is never written over either: the save moves it aside
// to "<path>.changed-N" first. N is the first number from 1 whose name is
// free; nothing is ever replaced by a move. A kept name too long for the
// file system is shortened (qn_file_names.h). Another user's file in a
// shared folder, which this user can neither move nor replace, fails the
// save before anything is made.

#include "platform/qn_safe_file.h"

#include <cstdint>
#include <string>

namespace annotation_file
{
    enum class State
    {
        absent,
        readable,
        unreadable
    };

    // What a save must do before it writes.
    struct SavePlan
    {
        bool moveAsideFirst = false;  // the file there was unreadable when opened
        bool keepBackup = false;      // first save of this document: keep "<path>.bak"
        // What the document read or last wrote there; a file that is not
        // this one any more is moved aside to "<path>.changed-N".
        bool checkIdentity = false;
        qn_safe_file::FileIdentity expected;
    };

    struct Saved
    {
        bool ok = false;
        std::string reason;   // why not, when ok is false
        std::string movedTo;  // where a moved file went, when one was moved
        bool moved = false;   // the move aside happened (even when the write then failed)
        bool changed = false; // the file moved was a changed one (else an unreadable one)
        qn_safe_file::FileIdentity written;   // the file written, when ok
    };

    Saved save (const std::string& path, const void* data, size_t size, const SavePlan& plan);

    constexpr const char* unreadableSuffix = ".unreadable-";
    constexpr const char* changedSuffix = ".changed-";
    constexpr const char* backupSuffix = ".bak";
}
