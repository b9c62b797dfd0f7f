#pragma once
// The recent-file list of the main window: at most five paths, oldest first.
// A path already in the list keeps its place; a sixth entry pushes out the
// oldest. Entries are never removed otherwise, also when their files no
// longer open. Kept in the user settings as "MRU1" to "MRU5".

#include <juce_core/juce_core.h>

class RecentFileList
{
public:
    static constexpr int maxEntries = 5;

    // The command of the first entry's menu item; the others follow.
    static constexpr int firstCommandId = 4097;

    // Appends the path unless it is empty or already listed (same text,
    // case-sensitive); drops the oldest entry when six are listed.
    void add (const juce::String& path);

    // The entry at a 1-based position from the oldest, or an empty text.
    juce::String get (int position) const;

    int size() const { return entries.size(); }
    const juce::StringArray& getEntries() const { return entries; }

    // Reads "MRU1" to "MRU5" in this order, each through add.
    void load (const juce::PropertySet& settings);

    // Writes "MRU1" up to the list's length; keys beyond it are left as they are.
    void save (juce::PropertySet& settings) const;

    // The menu text of entry number n: "n\t " and the entry, of which an
    // address beginning "http:" shows only what follows the first '/' at or
    // after position 7 (all of it when there is none).
    static juce::String menuText (int n, const juce::String& entry);

private:
    juce::StringArray entries;
};
