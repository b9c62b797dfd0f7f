#include "platform/gui/SettingsPropertiesFile.h"

#include "platform/qn_safe_file.h"
#include "platform/qn_test_events.h"

SettingsPropertiesFile::Options SettingsPropertiesFile::withoutToolkitSaving (Options options)
{
    // A negative delay keeps the toolkit from starting its own timer or
    // saving on change; this class decides when to write.
    options.millisecondsBeforeSaving = -1;
    return options;
}

SettingsPropertiesFile::SettingsPropertiesFile (const juce::File& f, const Options& options)
    : juce::PropertiesFile (f, withoutToolkitSaving (options)),
      delayBeforeSaving (options.millisecondsBeforeSaving)
{
}

SettingsPropertiesFile::~SettingsPropertiesFile()
{
    delayedSave.stopTimer();
    // A failure its caller was given has been told, and nothing changed
    // since: the same text is not written to the same place again.
    if (! failureGivenToCaller)
        saveIfNeeded();
    // Whatever happened, the toolkit's destructor must not try its own write.
    setNeedsToBeSaved (false);
}

void SettingsPropertiesFile::propertyChanged()
{
    juce::PropertiesFile::propertyChanged();   // marks the file changed, tells its listeners
    failureGivenToCaller = false;
    if (delayBeforeSaving > 0)
        delayedSave.startTimer (delayBeforeSaving);
    else if (delayBeforeSaving == 0)
        saveSilently();
}

void SettingsPropertiesFile::saveSilently()
{
    // Nobody hears of a failure here: the file's closing tries again.
    if (! saveIfNeeded())
        failureGivenToCaller = false;
}

juce::String SettingsPropertiesFile::createDocumentText()
{
    juce::XmlElement doc ("PROPERTIES");
    const juce::StringPairArray& props = getAllProperties();
    for (int i = 0; i < props.size(); ++i)
    {
        auto* e = doc.createNewChildElement ("VALUE");
        e->setAttribute ("name", props.getAllKeys()[i]);
        // A value that is itself XML is kept as an element, as the toolkit
        // writes it and reads it back.
        if (auto child = juce::parseXML (props.getAllValues()[i]))
            e->addChildElement (child.release());
        else
            e->setAttribute ("val", props.getAllValues()[i]);
    }
    return doc.toString();
}

bool SettingsPropertiesFile::save()
{
    const juce::ScopedLock sl (getLock());
    delayedSave.stopTimer();

    const juce::File& target = getFile();
    const auto fail = [this] (const std::string& reason) {
        failureGivenToCaller = true;
        lastSaveError = juce::String::fromUTF8 (reason.data(), static_cast<int> (reason.size()));
        qn_test_events::post ("save-failed", getFile().getFullPathName().toStdString() + ": " + reason);
        return false;
    };
    if (target == juce::File())
        return fail ("no file is named");
    const std::string path = target.getFullPathName().toStdString();
    if (target.isDirectory())
        return fail (path + " is a folder");
    const auto folder = qn_safe_file::makeFolders (qn_safe_file::folderOf (path));
    if (! folder.ok)
        return fail (folder.reason);

    const juce::String text = createDocumentText();
    const auto written = qn_safe_file::writeFileAtomically (path, text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (! written.ok)
        return fail (written.reason);
    lastSaveError.clear();
    failureGivenToCaller = false;
    setNeedsToBeSaved (false);
    qn_test_events::post ("save-done", path);
    return true;
}

void SettingsPropertiesFile::delayedSaveTick()
{
    delayedSave.stopTimer();
    saveSilently();
}

bool SettingsPropertiesFile::saveIfNeeded()
{
    const juce::ScopedLock sl (getLock());
    return ! needsToBeSaved() || save();
}
