/*
 * Holds the installed SettingsFiles behind one pointer; settingsFiles prints to stderr and aborts
 * while none is installed.
 */
#include "views/SettingsFiles.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    SettingsFiles* installedSettingsFiles = nullptr;
}

SettingsFiles& settingsFiles()
{
    if (installedSettingsFiles == nullptr)
    {
        std::fputs ("No settings files installed: the application installs them at start-up\n", stderr);
        std::abort();
    }
    return *installedSettingsFiles;
}

void setSettingsFiles (SettingsFiles* installed)
{
    installedSettingsFiles = installed;
}
