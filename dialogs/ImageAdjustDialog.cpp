/*
 * Shows an ImageAdjustModel as JUCE controls and sends the user's actions back to it. LevelSlider
 * puts the model's black, middle and white values on a three-thumb slider, two number boxes and a
 * gamma label. It passes thumb and box edits to LevelSliderModel, and its showing flag keeps its
 * own updates from coming back as edits. ImageAdjustDlg builds and places the controls, forwards
 * button, channel, slider and timer events to the model, and reports the result through onEnd.
 * ImageAdjustDialog wraps it in a modal window whose close button and Escape cancel.
 */
#include "dialogs/ImageAdjustDialog.h"

#include "dialogs/LUTFilter.h"

#include <cmath>

// --- LevelSlider

LevelSlider::LevelSlider (LevelSliderModel& sliderModel)
    : juce::Slider ("Levels"), model (sliderModel)
{
    // The three thumbs are minimum, middle and maximum on a whole-number scale from 0 to the
    // model's maximum. showModel runs here before attach, so only the thumbs are set.
    setSliderStyle (juce::Slider::ThreeValueHorizontal);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    setRange (0.0, model.maximum(), 1.0);
    showModel();
}

LevelSlider::~LevelSlider()
{
    // The boxes are set only by attach; without it this slider never listened to anything.
    if (minBox != nullptr)
        minBox->removeListener (this);
    if (maxBox != nullptr)
        maxBox->removeListener (this);
}

void LevelSlider::attach (juce::Label& gammaValue, juce::Slider& newMinBox, juce::Slider& newMaxBox)
{
    gammaLabel = &gammaValue;
    minBox = &newMinBox;
    maxBox = &newMaxBox;
    // Boxes are 64 px wide for 8-bit and 80 px for 16-bit, the same widths layoutImageAdjust gives
    // them. The text part is 30 px narrower (34 or 50) to leave room for the inc/dec buttons.
    const int boxWidth = model.isSixteenBit() ? 80 : 64;
    for (juce::Slider* box : { minBox, maxBox })
    {
        box->setSliderStyle (juce::Slider::IncDecButtons);
        box->setTextBoxStyle (juce::Slider::TextBoxLeft, false, boxWidth - 30, 16);
        // This full range is only a start: showModel below narrows each box to the model's range.
        box->setRange (0.0, model.maximum(), 1.0);
        box->addListener (this);
    }
    showModel();
}

void LevelSlider::setState (const LevelState& state)
{
    model.setState (state);
    showModel();
}

void LevelSlider::reset()
{
    model.reset();
    showModel();
}

void LevelSlider::showModel()
{
    // While showing is set, slider and box callbacks are ignored, so pushing the model into the
    // controls is never taken as a user edit. The old value is restored so a nested call does not
    // clear the flag early.
    const bool wasShowing = showing;
    showing = true;
    // The ends are set before the middle so the middle thumb is placed against the new ends, not
    // the old ones.
    setMinAndMaxValues (model.getLowThumb(), model.getHighThumb(), juce::dontSendNotification);
    setValue (model.getMiddleThumb(), juce::dontSendNotification);
    if (minBox != nullptr)
    {
        // Each box's range is reset before its value on every show, so the value is not clamped to
        // a stale range.
        const auto range = model.getBoxRange (LevelSliderModel::Box::minimum);
        minBox->setRange (range.start, range.end, 1.0);
        minBox->setValue (model.getMinBoxValue(), juce::dontSendNotification);
    }
    if (maxBox != nullptr)
    {
        const auto range = model.getBoxRange (LevelSliderModel::Box::maximum);
        maxBox->setRange (range.start, range.end, 1.0);
        maxBox->setValue (model.getMaxBoxValue(), juce::dontSendNotification);
    }
    if (gammaLabel != nullptr)
        gammaLabel->setText (model.getGammaText(), juce::dontSendNotification);
    showing = wasShowing;
}

void LevelSlider::valueChanged()
{
    if (showing)
        return;
    // JUCE reports the dragged thumb as 0 middle, 1 minimum, 2 maximum, or -1 when none is dragged
    // (Thumb::none). The model gets all three values and which thumb moved, and showModel then
    // shows whatever it made of them.
    LevelSliderModel::Thumb thumb = LevelSliderModel::Thumb::none;
    switch (getThumbBeingDragged())
    {
        case 0: thumb = LevelSliderModel::Thumb::middle; break;
        case 1: thumb = LevelSliderModel::Thumb::minimum; break;
        case 2: thumb = LevelSliderModel::Thumb::maximum; break;
        default: break;
    }
    model.thumbsMoved (getMinValue(), getValue(), getMaxValue(), thumb);
    showModel();
}

LevelSliderModel::Box LevelSlider::boxOf (const juce::Slider* slider) const
{
    if (slider != nullptr && slider == minBox)
        return LevelSliderModel::Box::minimum;
    if (slider != nullptr && slider == maxBox)
        return LevelSliderModel::Box::maximum;
    return LevelSliderModel::Box::none;
}

void LevelSlider::sliderValueChanged (juce::Slider* box)
{
    if (showing)
        return;
    // The model decides whether the typed value changed black or white. Only then does onBoxChange
    // run, which ImageAdjustDlg points at ImageAdjustModel::sliderValueChanged.
    const bool changed = model.boxChanged (boxOf (box), box->getValue());
    showModel();
    if (changed && onBoxChange)
        onBoxChange();
}

void LevelSlider::sliderDragStarted (juce::Slider* box)
{
    // Box drags are reported to the model so it can tell a drag apart from single steps; the box
    // that ended is not needed.
    model.boxDragStarted (boxOf (box));
    showModel();
}

void LevelSlider::sliderDragEnded (juce::Slider*)
{
    model.boxDragEnded();
    showModel();
}

// --- HistogramImageButton

HistogramImageButton::HistogramImageButton() : juce::ImageButton ("Histogram") {}

void HistogramImageButton::setPicture (const juce::Image& newPicture)
{
    picture = newPicture;
    repaint();
}

void HistogramImageButton::paintButton (juce::Graphics& g, bool, bool)
{
    // An invalid picture paints nothing. The highlight and down flags are ignored, so the picture
    // never changes with mouse state.
    if (picture.isValid())
    {
        g.setOpacity (1.0f);
        g.drawImageAt (picture, 0, 0);
    }
}

// --- ImageAdjustDlg

namespace
{
    // Rounded up so the measured label never cuts off its text.
    int textWidth (const juce::Label& label, const juce::String& text)
    {
        return static_cast<int> (std::ceil (label.getFont().getStringWidthFloat (text)));
    }

    // Copies the picture's RGB bytes pixel by pixel into a JUCE image of the same size.
    juce::Image toImage (const HistogramPicture& picture)
    {
        juce::Image image (juce::Image::RGB, picture.width, HistogramPicture::height, false);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < HistogramPicture::height; ++y)
            for (int x = 0; x < picture.width; ++x)
            {
                const uint8_t* p = picture.pixel (x, y);
                pixels.setPixelColour (x, y, juce::Colour (p[0], p[1], p[2]));
            }
        return image;
    }
}

ImageAdjustDlg::ImageAdjustDlg (ParamListenerHandler& viewListeners, LUTFilter* filter, qn_tile_layer* source)
    : model (viewListeners, filter, source),
      levelSlider (model.getSlider()),
      progressBar (model.getProgress())
{
    // The histogram is a picture, not a control.
    histogram.setEnabled (false);
    addAndMakeVisible (histogram);
    for (juce::TextButton* button : { &okButton, &cancelButton, &resetButton, &autoButton })
    {
        addAndMakeVisible (*button);
        button->addListener (this);
    }
    // Auto stays off until timerCallback sees the sampling finish, because pressAuto needs
    // complete histograms.
    autoButton.setEnabled (false);

    if (model.hasChannelBox())
    {
        channels = std::make_unique<juce::ComboBox> ("Channels");
        // Ids 1 to 4 become model channels 0 to 3 in chooseChannel, so Red, item 2, edits channel
        // 1.
        channels->addItem ("Value", 1);
        channels->addItem ("Red", 2);
        channels->addItem ("Green", 3);
        channels->addItem ("Blue", 4);
        channels->setSelectedId (1, juce::dontSendNotification);
        channels->addListener (this);
        addAndMakeVisible (*channels);
    }

    levelSlider.addListener (this);
    // A box edit takes the same path into the model as a thumb move.
    levelSlider.onBoxChange = [this] { model.sliderValueChanged(); };
    addAndMakeVisible (levelSlider);
    for (juce::Label* label : { &gammaLabel, &gammaValue })
    {
        // The labels are exactly as wide as their texts.
        label->setBorderSize (juce::BorderSize<int> (1, 0, 1, 0));
        addAndMakeVisible (*label);
    }
    gammaLabel.setJustificationType (juce::Justification::right | juce::Justification::top);
    gammaValue.setJustificationType (juce::Justification::left | juce::Justification::top);
    // Attached after the labels are styled, so the gamma text and box values appear at once.
    levelSlider.attach (gammaValue, minBox, maxBox);
    addAndMakeVisible (minBox);
    addAndMakeVisible (maxBox);

    addAndMakeVisible (progressBar);
    // The model drew a picture when it was built; shownPictureVersion starts at -1, so it is shown
    // here.
    showPicture();

    const int pixelType = filter->getPixelType();
    // With a 512 px histogram, 544 leaves margins of (544 - 512) / 2 = 16; 288 with 256 does the
    // same.
    setSize (pixelType == 11 || pixelType == 12 ? 544 : 288, 260);
    // Later ticks run at whatever interval the model returns.
    startTimer (ImageAdjustModel::firstTickMs);
}

ImageAdjustDlg::~ImageAdjustDlg()
{
    // Stopped first so no tick reaches the model while the members are being destroyed.
    stopTimer();
    levelSlider.removeListener (this);
}

void ImageAdjustDlg::resized()
{
    // The gamma value's space is measured for the text "10.00", so changing values do not move the
    // labels.
    const ImageAdjustLayout l = layoutImageAdjust (getWidth(), getHeight(), model.isSixteenBit(), channels != nullptr,
                                                   textWidth (gammaLabel, "Gamma:"), textWidth (gammaValue, "10.00"));
    const auto place = [] (juce::Component& c, const ImageAdjustLayout::Box& b) { c.setBounds (b.x, b.y, b.width, b.height); };
    if (channels != nullptr)
        place (*channels, l.channels);
    place (resetButton, l.reset);
    place (autoButton, l.autoButton);
    place (histogram, l.histogram);
    place (levelSlider, l.slider);
    place (minBox, l.minBox);
    place (maxBox, l.maxBox);
    place (gammaLabel, l.gammaLabel);
    place (gammaValue, l.gammaValue);
    place (okButton, l.ok);
    place (progressBar, l.progress);
    place (cancelButton, l.cancel);
}

void ImageAdjustDlg::buttonClicked (juce::Button* button)
{
    if (button == &autoButton)
    {
        model.pressAuto();
        // Auto and Reset change the model's slider state directly, so the controls must be
        // refreshed from it.
        levelSlider.showModel();
    }
    else if (button == &resetButton)
    {
        model.pressReset();
        levelSlider.showModel();
    }
    else if (button == &okButton)
    {
        // Once the model has ended, a second OK does nothing.
        if (model.hasEnded())
            return;
        model.confirm();
        end (model.getResult());
    }
    else if (button == &cancelButton)
    {
        cancel();
    }
}

void ImageAdjustDlg::cancel()
{
    if (model.hasEnded())
        return;
    model.cancel();
    end (model.getResult());
}

// Stopping the timer ends sampling before the window leaves its modal loop.
void ImageAdjustDlg::end (int result)
{
    stopTimer();
    if (onEnd)
        onEnd (result);
}

void ImageAdjustDlg::comboBoxChanged (juce::ComboBox* box)
{
    // Only the channel box is handled; it is null on images without one.
    if (box != channels.get() || box == nullptr)
        return;
    // chooseChannel refuses the current channel, ids outside 1 to 4 and an ended dialog; in those
    // cases nothing is redrawn.
    if (model.chooseChannel (box->getSelectedId()))
    {
        levelSlider.showModel();
        showPicture();
    }
}

void ImageAdjustDlg::timerCallback()
{
    const ImageAdjustModel::TickResult step = model.tick();
    // A tick that counted pixels repaints the histogram. The new picture is shown only when
    // sampling finishes.
    if (step.counted)
        histogram.repaint();
    if (step.finished)
    {
        // After the last tick the timer is not restarted, the progress bar goes, Auto is enabled
        // and the finished histogram is shown.
        stopTimer();
        progressBar.setVisible (false);
        autoButton.setEnabled (true);
        showPicture();
        return;
    }
    startTimer (step.nextIntervalMs);
}

void ImageAdjustDlg::sliderValueChanged (juce::Slider* slider)
{
    // Only the three-thumb slider reaches here; the number boxes report to LevelSlider itself.
    if (slider == &levelSlider)
        model.sliderValueChanged();
}

void ImageAdjustDlg::sliderDragStarted (juce::Slider* slider)
{
    if (slider == &levelSlider)
        model.sliderDragStarted();
}

void ImageAdjustDlg::sliderDragEnded (juce::Slider* slider)
{
    if (slider == &levelSlider)
        model.sliderDragEnded();
}

void ImageAdjustDlg::showPicture()
{
    // Rebuilding the image is skipped unless the model drew a new picture since the last show.
    if (model.getPictureVersion() == shownPictureVersion)
        return;
    histogram.setPicture (toImage (model.getCurrentPicture()));
    shownPictureVersion = model.getPictureVersion();
}

// --- ImageAdjustDialog

ImageAdjustDialog::ImageAdjustDialog (ParamListenerHandler& viewListeners, LUTFilter* filter, qn_tile_layer* source)
    : juce::DialogWindow (title,
                          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                          true, true)
{
    content = new ImageAdjustDlg (viewListeners, filter, source);
    // The dialog's result ends the window's modal loop.
    content->onEnd = [this] (int result) { exitModalState (result); };
    // The content keeps its own size; the window, with the toolkit's title
    // bar, is made to fit around it.
    setUsingNativeTitleBar (false);
    // Resizing to fit the content lets the window take its size from the content; centreWithSize
    // then centres it at that size.
    setContentOwned (content, true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
}

ImageAdjustDialog::~ImageAdjustDialog() = default;

void ImageAdjustDialog::closeButtonPressed()
{
    // The window would only hide itself: the changes shown live must go.
    content->cancel();
}

bool ImageAdjustDialog::escapeKeyPressed()
{
    // Returning true marks the key as handled after cancelling.
    content->cancel();
    return true;
}
