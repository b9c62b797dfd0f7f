/*
 * Builds and runs the About box. AboutDialog is a non-resizable dialog window that owns one
 * AboutDlg, hands it the title-bar height, and is run modally by showAboutBox. AboutDlg fills its
 * labels and picture button once, in its constructor, and places them in layout. Because resized,
 * parentSizeChanged and setTitleBarHeight all call layout, the positions follow both the content
 * size and the title-bar height. The labels are InkCentredLabels that draw their own text outline,
 * and the OK button and the close button both end the modal run with 0.
 */
#include "dialogs/AboutDialog.h"

#include "platform/gui/UserDialogs.h"

#include "BinaryData.h"

namespace
{
    // A one-line notice of the maker's under the picture.
    constexpr const char* noticeText = "\xc2\xa9 Quenlar Services";

    // Gives a label its text, its font and centred justification, without sending a notification.
    // The empty border leaves the whole label for paint to centre the outline in.
    void prepareLabel (juce::Label& label, const juce::String& text, const juce::Font& font)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (font);
        label.setJustificationType (juce::Justification::centred);
        label.setBorderSize ({});
    }
}

juce::Path InkCentredLabel::getTextOutline() const
{
    juce::GlyphArrangement glyphs;
    // Lays the text out on one line with its baseline at y = 0, so most of the outline lies above
    // 0; paint recentres it from its bounds, so this origin does not matter.
    glyphs.addLineOfText (getFont(), getText(), 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    return outline;
}

void InkCentredLabel::paint (juce::Graphics& g)
{
    g.fillAll (findColour (backgroundColourId));
    // The outline's bounds are the drawn ink, not the font's line box; when they are empty, as for
    // empty text, only the background is painted.
    const juce::Path outline = getTextOutline();
    const auto ink = outline.getBounds();
    if (ink.isEmpty())
        return;
    // The squeeze only ever shrinks: ink 250 wide in a 200-wide label scales by 0.8 sideways, ink
    // 150 wide keeps 1.0, and the height is never scaled.
    const float squeeze = juce::jmin (1.0f, float (getWidth()) / ink.getWidth());
    g.setColour (findColour (textColourId));
    // The ink's centre is moved to the origin first so that the squeeze keeps it centred, then it
    // is moved to the label's centre.
    g.fillPath (outline, juce::AffineTransform::translation (-ink.getCentreX(), -ink.getCentreY())
                             .scaled (squeeze, 1.0f)
                             .translated (float (getWidth()) / 2.0f, float (getHeight()) / 2.0f));
}

juce::String AboutDlg::getTypefaceName()
{
    // The static keeps the first answer for the rest of the run, so a typeface installed later is
    // not seen.
    static const juce::String name = juce::Font::findAllTypefaceNames().contains ("Calibri")
                                         ? juce::String ("Calibri") : juce::Font::getDefaultSansSerifFontName();
    return name;
}

AboutDlg::AboutDlg()
{
    okButton.addListener (this);
    addAndMakeVisible (okButton);

    juce::Font font (getTypefaceName(), 25.0f, juce::Font::bold);
    prepareLabel (titleLabel, "Kestrin Viewer", font);
    addAndMakeVisible (titleLabel);

    // The same font object is reused: plain and 20 pixels high for the version and then the
    // notice.
    font.setStyleFlags (juce::Font::plain);
    font.setHeight (20.0f);
    prepareLabel (versionLabel, "Version 1.3", font);
    addAndMakeVisible (versionLabel);

    const juce::Image picture = getPicture();
    // Shown at its own size, the same in every state of the button.
    pictureButton.setImages (false, false, true, picture, 1.0f, {}, picture, 1.0f, {}, picture, 1.0f, {});
    addAndMakeVisible (pictureButton);

    prepareLabel (noticeLabel, juce::CharPointer_UTF8 (noticeText), font);
    addAndMakeVisible (noticeLabel);

    // The 400 x 220 content size is what the dialog window takes as its own when the content is
    // set owned with resizing.
    setSize (contentWidth, contentHeight);
}

AboutDlg::~AboutDlg()
{
    okButton.removeListener (this);
}

juce::Image AboutDlg::getPicture()
{
    return juce::ImageCache::getFromMemory (BinaryData::splash_png, BinaryData::splash_pngSize);
}

void AboutDlg::setTitleBarHeight (int height)
{
    titleBarHeight = height;
    layout();
}

void AboutDlg::resized()
{
    layout();
}

void AboutDlg::parentSizeChanged()
{
    layout();
}

// Every child except the picture button is centred on w / 2, and rows stack from y = 16: title 16
// to 36, version 36 to 56, picture 56 to 131, notice 131 to 151. The OK button sits titleBarHeight
// + 40 above the bottom, so h = 220 with a 30-pixel bar puts it at y = 150.
void AboutDlg::layout()
{
    const int w = getWidth();
    const int h = getHeight();
    titleLabel.setBounds (w / 2 - 100, 16, 200, 20);
    versionLabel.setBounds (w / 2 - 32, titleLabel.getBottom(), 65, 20);
    pictureButton.setBounds (16, versionLabel.getBottom(), w - 32, 75);
    noticeLabel.setBounds (w / 2 - 150, pictureButton.getBottom(), 300, 20);
    okButton.setBounds (w / 2 - 30, h - titleBarHeight - 40, 60, 24);
}

// Only the OK button ends the run, and only while the enclosing dialog window is modal; any other
// click is ignored.
void AboutDlg::buttonClicked (juce::Button* button)
{
    if (button != &okButton)
        return;
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        if (window->isCurrentlyModal (false))
            window->exitModalState (0);
}

AboutDialog::AboutDialog()
    : juce::DialogWindow ("About", juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                          true, true)
{
    // The close button is the only title-bar button, and false places it on the right.
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
    content = new AboutDlg();
    // The height is handed over before the content is set owned, so the layout that follows the
    // resize already allows for the bar.
    content->setTitleBarHeight (getTitleBarHeight());
    setContentOwned (content, true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::closeButtonPressed()
{
    // Hiding a modal window ends its run with 0.
    setVisible (false);
}

// The dialog lives on the stack through the modal run, and its content goes with it when the
// dialog is destroyed on return.
int showAboutBox()
{
    AboutDialog dialog;
    return userDialogs().runModal (dialog);
}
