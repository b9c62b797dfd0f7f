/*
 * Builds the Viewer Preferences window. ViewPrefsDlg loads the two magnifier flags through
 * MagnifierPreferences, shows them as toggles, and writes them back only on OK. ViewPrefsDialog
 * wraps the content in a fixed-size modal window that it owns. showViewPreferences runs that
 * window through userDialogs and returns its result.
 */
#include "dialogs/ViewPrefsDialog.h"

#include "platform/gui/SettingsPropertiesFile.h"
#include "platform/gui/UserDialogs.h"
#include "views/SettingsFiles.h"
#include "views/UserSettingsValues.h"

ViewPrefsDlg::ViewPrefsDlg (SettingsPropertiesFile* settings) : settingsFile (settings)
{
    MagnifierPreferences preferences;
    preferences.load (settingsFile);
    showMagnifier = preferences.showMagnifier;
    smoothZoom = preferences.smoothZoom;

    okButton.addListener (this);
    cancelButton.addListener (this);
    addAndMakeVisible (okButton);
    addAndMakeVisible (cancelButton);

    // setSize calls resized, and so layout, before the toggles are children; the final layout call
    // places all four controls.
    setSize (contentWidth, contentHeight);

    showMagnifierToggle.setToggleState (showMagnifier, juce::dontSendNotification);
    smoothZoomToggle.setToggleState (smoothZoom, juce::dontSendNotification);
    addAndMakeVisible (showMagnifierToggle);
    addAndMakeVisible (smoothZoomToggle);
    layout();
}

ViewPrefsDlg::~ViewPrefsDlg()
{
    okButton.removeListener (this);
    cancelButton.removeListener (this);
}

void ViewPrefsDlg::setTitleBarHeight (int height)
{
    titleBarHeight = height;
    layout();
}

void ViewPrefsDlg::resized()
{
    layout();
}

void ViewPrefsDlg::parentSizeChanged()
{
    layout();
}

void ViewPrefsDlg::layout()
{
    // The content lies below the window's title bar: its rows start one
    // margin down, and the buttons follow the toggles with one margin
    // between, at the right as before.
    const int w = getWidth();
    // Smooth zoom takes the first row and the magnifier toggle the row one rowStep below. With
    // width 300, OK spans 140 to 200 and Cancel 224 to 284, which leaves a 16-pixel margin on the
    // right.
    smoothZoomToggle.setBounds (margin, margin, w - 2 * margin, rowHeight);
    showMagnifierToggle.setBounds (margin, margin + rowStep, w - 2 * margin, rowHeight);
    okButton.setBounds (w - 160, buttonsY, 60, rowHeight);
    cancelButton.setBounds (w - 76, buttonsY, 60, rowHeight);
}

void ViewPrefsDlg::buttonClicked (juce::Button* button)
{
    // With no settings file, OK still closes the dialog but saves nothing.
    if (button == &okButton && settingsFile != nullptr)
    {
        MagnifierPreferences preferences;
        preferences.showMagnifier = showMagnifierToggle.getToggleState();
        preferences.smoothZoom = smoothZoomToggle.getToggleState();
        preferences.save (settingsFile);
        // New views read the file's values; they are on disk before any
        // delayed save, so a crash right after cannot lose them.
        if (! settingsFile->saveIfNeeded())
            settingsFiles().reportSaveFailure (*settingsFile);
    }
    // Only OK and Cancel end the run; any other button is ignored.
    if (button == &okButton || button == &cancelButton)
        endModalRun();
}

void ViewPrefsDlg::endModalRun()
{
    // The run ends only when the parent dialog is currently modal, so content shown outside a
    // modal run stays open.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        if (window->isCurrentlyModal (false))
            window->exitModalState (0);
}

ViewPrefsDialog::ViewPrefsDialog (SettingsPropertiesFile* settings)
    : juce::DialogWindow ("Viewer Preferences",
                          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                          true, true)
{
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
    // The raw pointer is kept for getContent. setContentOwned gives the window ownership and sizes
    // the window to the content, so centreWithSize uses that size.
    content = new ViewPrefsDlg (settings);
    content->setTitleBarHeight (getTitleBarHeight());
    setContentOwned (content, true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
}

ViewPrefsDialog::~ViewPrefsDialog() = default;

void ViewPrefsDialog::closeButtonPressed()
{
    // Hiding a modal window ends its run with 0.
    setVisible (false);
}

int showViewPreferences (SettingsPropertiesFile* settings)
{
    ViewPrefsDialog dialog (settings);
    // The dialog lives on the stack and is destroyed when runModal returns.
    return userDialogs().runModal (dialog);
}
