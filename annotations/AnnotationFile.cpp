#include "annotations/AnnotationFile.h"

#include "platform/qn_file_names.h"
#include "platform/qn_safe_file.h"
#include "platform/qn_shared_folders.h"

namespace annotation_file
{
Saved save (const std::string& path, const void* data, size_t size, const SavePlan& plan)
{
    Saved saved;

    const auto folder = qn_safe_file::makeFolders (qn_safe_file::folderOf (path));
    if (! folder.ok)
    {
        saved.reason = folder.reason;
        return saved;
    }

    // Whatever is there now and is not what the document knows was written
    // by someone else since: it is kept, under a new name, before anything
    // is written. Nothing there any more needs nothing.
    const auto there = qn_safe_file::identityOf (path);
    const bool changed = plan.checkIdentity && there.exists && there != plan.expected;

    // Another user's file in a shared folder can be neither moved aside nor
    // replaced: the save fails before it makes anything (a backup, a
    // temporary), so that nothing is left that its user could not remove.
    if (const auto kept = qn_shared_folders::whyNameIsKept (path); ! kept.empty())
    {
        saved.reason = kept;
        saved.changed = changed;
        return saved;
    }

    if (changed || plan.moveAsideFirst)
    {
        // Nothing may be written over a changed or unreadable file: when it
        // cannot be moved, the save fails.
        const auto moved = qn_safe_file::moveAsideNoReplace (path, changed ? changedSuffix : unreadableSuffix);
        if (! moved.ok)
        {
            saved.reason = moved.reason;
            saved.changed = changed;
            return saved;
        }
        saved.moved = true;
        saved.movedTo = moved.newPath;
        saved.changed = changed;
    }
    else if (plan.keepBackup)
    {
        const auto backup = qn_safe_file::keepBackupCopy (path, qn_file_names::withSuffix (path, backupSuffix));
        if (! backup.ok)
        {
            saved.reason = backup.reason;
            return saved;
        }
    }

    const auto written = qn_safe_file::writeFileAtomically (path, data, size, &saved.written);
    saved.ok = written.ok;
    saved.reason = written.reason;
    return saved;
}
}
