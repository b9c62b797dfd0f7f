#include "annotations/AnnotationFile.h"

#include "annotations/AnnotationXmlCheck.h"
#include "platform/qn_safe_file.h"

namespace annotation_file
{
Opened open (const std::string& path)
{
    using qn_safe_file::ReadStatus;
    Opened opened;

    auto read = qn_safe_file::readRegularFile (path, maxBytes);
    opened.identity = read.identity;
    switch (read.status)
    {
        case ReadStatus::missing:
            opened.state = State::absent;
            return opened;
        case ReadStatus::ok:
            break;
        case ReadStatus::notRegular:
            opened.state = State::unreadable;
            opened.reason = read.reason;
            return opened;
        case ReadStatus::noPermission:
            opened.state = State::unreadable;
            opened.reason = "it may not be read (" + read.reason + ")";
            return opened;
        case ReadStatus::tooLarge:
            opened.state = State::unreadable;
            opened.reason = "it is larger than 64 MiB";
            return opened;
        case ReadStatus::failed:
            opened.state = State::unreadable;
            opened.reason = read.reason;
            return opened;
    }

    if (read.bytes.empty())
    {
        opened.state = State::absent;
        return opened;
    }

    auto verdict = annotation_xml_check::checkText (read.bytes);
    if (! verdict.ok)
    {
        opened.state = State::unreadable;
        opened.reason = verdict.reason;
        return opened;
    }

    opened.state = State::readable;
    opened.text = std::move (read.bytes);
    opened.text.erase (0, verdict.bodyOffset);
    opened.remarks = std::move (verdict.remarks);
    for (auto& remark : opened.remarks)
    {
        remark.begin -= verdict.bodyOffset;
        remark.end -= verdict.bodyOffset;
    }
    opened.unusedName = std::move (verdict.unusedName);
    return opened;
}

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
        const auto backup = qn_safe_file::keepBackupCopy (path, path + backupSuffix);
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
