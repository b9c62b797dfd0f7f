#pragma once
// The toolkit's property file with a safe save. The toolkit writes its XML
// through a buffered stream that does not notice a short write (a full disk,
// a file size limit) and then renames the cut file over the good one; this
// class keeps the toolkit's file format, reading and typed values, and does
// every save itself: the whole text to a temporary file, synced, renamed.
//
// Use save() and saveIfNeeded() of this class (they hide the toolkit's);
// through a plain juce::PropertiesFile pointer only read and set values.

#include <juce_data_structures/juce_data_structures.h>

class SettingsPropertiesFile : public juce::PropertiesFile
{
public:
    // Reads the file at once. options.millisecondsBeforeSaving is the delay
    // of the save after a change (the toolkit's own timer is not used).
    SettingsPropertiesFile (const juce::File& file, const Options& options);
    // Saves pending changes, unless the last save failed, its caller was
    // told, and nothing changed since; a failure here goes unreported.
    ~SettingsPropertiesFile() override;

    // Writes every value now. False when the write failed: the old file is
    // whole and the changes stay pending. Each call posts one "save-done"
    // or "save-failed" test event.
    bool save();
    // save() when a value changed since the last save.
    bool saveIfNeeded();
    // Why the last save that failed did ("cannot write ...: No space left on
    // device"); empty after a save that worked.
    const juce::String& getLastSaveError() const { return lastSaveError; }

    // A delayed save is waiting for its time.
    bool isDelayedSavePending() const { return delayedSave.isTimerRunning(); }
    // What the delayed save does when its time comes (the timer calls it;
    // tests call it instead of waiting): a silent saveIfNeeded.
    void delayedSaveTick();

    // The text save() writes: the toolkit's PROPERTIES document.
    juce::String createDocumentText();

protected:
    void propertyChanged() override;

private:
    // The delayed save, 250 ms after the last change. A failed delayed save
    // is tried again by the next save of any kind.
    class DelayedSave : public juce::Timer
    {
    public:
        explicit DelayedSave (SettingsPropertiesFile& f) : owner (f) {}
        void timerCallback() override { owner.delayedSaveTick(); }

    private:
        SettingsPropertiesFile& owner;
    };

    static Options withoutToolkitSaving (Options options);
    // saveIfNeeded for the saves nobody asked for (the delayed one, one on
    // every change): their failure is nobody's to tell.
    void saveSilently();

    int delayBeforeSaving;
    DelayedSave delayedSave { *this };
    juce::String lastSaveError;
    // The last save failed and returned that to its caller, who tells the
    // user; cleared by a change or a save that worked.
    bool failureGivenToCaller = false;
};
