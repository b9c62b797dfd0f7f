/*
 * Keeps recent paths in a StringArray, oldest at index 0, and maps them to 1-based positions, the
 * settings keys MRU1 onward and menu texts.
 */
#include "app/RecentFileList.h"

void RecentFileList::add (const juce::String& path)
{
    if (path.isEmpty() || entries.contains (path, false))
        return;

    entries.add (path);
    if (entries.size() > maxEntries)
        entries.remove (0);
}

juce::String RecentFileList::get (int position) const
{
    return position >= 1 && position <= entries.size() ? entries[position - 1] : juce::String();
}

void RecentFileList::load (const juce::PropertySet& settings)
{
    for (int n = 1; n <= maxEntries; ++n)
        add (settings.getValue ("MRU" + juce::String (n)));
}

void RecentFileList::save (juce::PropertySet& settings) const
{
    for (int n = 1; n <= entries.size(); ++n)
        settings.setValue ("MRU" + juce::String (n), entries[n - 1]);
}

juce::String RecentFileList::menuText (int n, const juce::String& entry)
{
    juce::String shown = entry;
    if (entry.startsWith ("http:"))
    {
        const int slash = entry.indexOfChar (7, '/');
        if (slash >= 0)
            shown = entry.substring (slash + 1);
    }
    return juce::String (n) + "\t " + shown;
}
