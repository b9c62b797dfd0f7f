#pragma once
// The About box of the Help menu: the product's name, its version and the
// start-up picture, with one "OK" button. Every way out ends its modal run
// with 0.

#include <juce_gui_basics/juce_gui_basics.h>

// A one-line label whose text is centred by its drawn outline rather than by
// the font's line box, and squeezed sideways when it is wider than the
// label: the About box puts 25- and 20-pixel fonts into 20-pixel rows, which the
// toolkit's label would cut at the baseline.
class InkCentredLabel : public juce::Label
{
public:
    void paint (juce::Graphics& g) override;

    // The outline of the text at (0, 0), unscaled.
    juce::Path getTextOutline() const;
};

// The content: fixed children laid out from its size and the window's
// title-bar height.
class AboutDlg : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr int contentWidth = 400;
    static constexpr int contentHeight = 220;

    AboutDlg();
    ~AboutDlg() override;

    void setTitleBarHeight (int height);
    int getTitleBarHeight() const { return titleBarHeight; }

    void resized() override;
    void parentSizeChanged() override;
    void buttonClicked (juce::Button* button) override;

    juce::TextButton& getOkButton() { return okButton; }
    InkCentredLabel& getTitleLabel() { return titleLabel; }
    InkCentredLabel& getVersionLabel() { return versionLabel; }
    InkCentredLabel& getNoticeLabel() { return noticeLabel; }
    juce::ImageButton& getPictureButton() { return pictureButton; }

    // The 228 x 59 start-up picture compiled into the program.
    static juce::Image getPicture();

    // The About box's own typeface when it is installed, else the toolkit's
    // default sans-serif face (which has the bold style the title needs).
    static juce::String getTypefaceName();

private:
    void layout();

    int32_t titleBarHeight = 0;
    juce::TextButton okButton { "OK" };
    InkCentredLabel titleLabel;
    InkCentredLabel versionLabel;
    InkCentredLabel noticeLabel;
    juce::ImageButton pictureButton;

    JUCE_DECLARE_NON_COPYABLE (AboutDlg)
};

// The window: the toolkit's own title bar with a close button only, Escape
// as the close button, fixed size, centred on its monitor's work area.
class AboutDialog : public juce::DialogWindow
{
public:
    AboutDialog();
    ~AboutDialog() override;

    void closeButtonPressed() override;

    AboutDlg& getContent() { return *content; }

private:
    AboutDlg* content = nullptr;   // owned by the window

    JUCE_DECLARE_NON_COPYABLE (AboutDialog)
};

// Builds the About box, runs it modally through the dialog seam and destroys
// it; its result (0).
int showAboutBox();
