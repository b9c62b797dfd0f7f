#pragma once
// "Viewer Preferences": the magnifier's defaults for views opened from now
// on ("ShowMagnifier" and "SmoothZoom" in the user settings). Views already
// open keep their own flags. Every way out ends the modal run with 0.

#include <juce_gui_basics/juce_gui_basics.h>

class SettingsPropertiesFile;

// The content: two toggles, "OK" and "Cancel".
class ViewPrefsDlg : public juce::Component, public juce::Button::Listener
{
public:
    // Laid out from what it holds: the two toggles one under the other, the
    // buttons under them, a margin all round and nothing else.
    static constexpr int margin = 16;
    static constexpr int rowHeight = 24;
    static constexpr int rowStep = 32;
    static constexpr int buttonsY = margin + rowStep + rowHeight + margin;
    static constexpr int contentWidth = 300;
    static constexpr int contentHeight = buttonsY + rowHeight + margin;

    // Reads both keys (true when missing); without a file both are true and
    // "OK" writes nothing.
    explicit ViewPrefsDlg (SettingsPropertiesFile* settings);
    ~ViewPrefsDlg() override;

    // Kept for the window's record; the layout below the title bar does not
    // depend on it.
    void setTitleBarHeight (int height);
    int getTitleBarHeight() const { return titleBarHeight; }

    void resized() override;
    void parentSizeChanged() override;

    // "OK" writes both keys from the toggles and saves the file at once when
    // that changed it (a failed save is reported); "Cancel" writes nothing.
    // Both end the modal run with 0.
    void buttonClicked (juce::Button* button) override;

    juce::TextButton& getOkButton() { return okButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }
    juce::ToggleButton& getShowMagnifierToggle() { return showMagnifierToggle; }
    juce::ToggleButton& getSmoothZoomToggle() { return smoothZoomToggle; }

private:
    void layout();
    void endModalRun();

    int32_t titleBarHeight = 0;
    juce::TextButton cancelButton { "Cancel" };
    juce::TextButton okButton { "OK" };
    bool showMagnifier = true;
    bool smoothZoom = true;
    SettingsPropertiesFile* settingsFile = nullptr;
    juce::ToggleButton showMagnifierToggle { "Show Magnifier" };
    juce::ToggleButton smoothZoomToggle { "Smooth Magnified Pixels" };

    JUCE_DECLARE_NON_COPYABLE (ViewPrefsDlg)
};

// The window: the toolkit's own title bar with a close button only, Escape
// as the close button, fixed size, centred on its monitor's work area.
class ViewPrefsDialog : public juce::DialogWindow
{
public:
    explicit ViewPrefsDialog (SettingsPropertiesFile* settings);
    ~ViewPrefsDialog() override;

    void closeButtonPressed() override;

    ViewPrefsDlg& getContent() { return *content; }

private:
    ViewPrefsDlg* content = nullptr;   // owned by the window

    JUCE_DECLARE_NON_COPYABLE (ViewPrefsDialog)
};

// Builds the preferences for the user settings file, runs them modally
// through the dialog seam and destroys them; the result (0).
int showViewPreferences (SettingsPropertiesFile* settings);
