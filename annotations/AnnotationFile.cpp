#include "annotations/AnnotationFile.h"

#include "annotations/AnnotationXmlCheck.h"
#include "annotations/AnnotationXmlScan.h"
#include "platform/qn_file_names.h"
#include "platform/qn_safe_file.h"
#include "platform/qn_shared_folders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace annotation_file
{
namespace
{
    // Below this the whole read and check take little time.
    constexpr int64_t scannedFrom = 1 << 20;

    // What a regular file larger than that and at most the cap breaks of
    // the XML check's limits, looked for while it is read a piece at a time
    // without blocking; empty for anything else, which the whole read then
    // tells apart.
    std::string limitBrokenInFile (const std::string& path, const qn_safe_file::FileIdentity& identity)
    {
        if (! identity.exists || identity.size <= scannedFrom || static_cast<uint64_t> (identity.size) > maxBytes)
            return {};
        const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return {};
        annotation_xml_check::LimitScan scan;
        struct stat st {};
        if (::fstat (fd, &st) == 0 && S_ISREG (st.st_mode))
        {
            std::vector<char> piece (256u << 10);
            uint64_t scanned = 0;
            while (! scan.finished() && scanned <= maxBytes)
            {
                const auto n = ::read (fd, piece.data(), piece.size());
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                scan.feed ({ piece.data(), static_cast<size_t> (n) });
                scanned += static_cast<uint64_t> (n);
            }
        }
        ::close (fd);
        return scan.brokenLimit();
    }
}

Opened open (const std::string& path)
{
    using qn_safe_file::ReadStatus;
    Opened opened;

    // A large file that breaks a limit of the XML check is refused while it
    // is scanned a piece at a time: reading all of it into memory costs far
    // more than the scan (64 MiB take a second and more on a loaded
    // machine). What is there is known before anything is read, as the
    // whole read knows it.
    const auto there = qn_safe_file::identityOf (path);
    if (auto broken = limitBrokenInFile (path, there); ! broken.empty())
    {
        opened.state = State::unreadable;
        opened.reason = std::move (broken);
        opened.identity = there;
        return opened;
    }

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
