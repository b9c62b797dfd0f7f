#pragma once
// The levels dialog, "Adjust Image Levels": a histogram of the image, a
// three-thumb slider for black point, gamma and white point with two number
// boxes, a channel box on colour images, Auto, Reset, OK and Cancel, and a
// progress bar while the image is sampled. Its decisions live in
// ImageAdjustModel; these components forward events to it and show it.

#include "dialogs/ImageAdjustModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class LUTFilter;
class ParamListenerHandler;
class qn_tile_layer;

// The three-thumb slider (minimum black point, value middle, maximum white
// point) and the two number boxes it keeps in step with its thumbs.
class LevelSlider : public juce::Slider, private juce::Slider::Listener
{
public:
    explicit LevelSlider (LevelSliderModel& model);
    ~LevelSlider() override;

    // The gamma value label and the "MinVal" and "MaxVal" boxes, which the
    // slider sets up and listens to.
    void attach (juce::Label& gammaValue, juce::Slider& minBox, juce::Slider& maxBox);

    void setState (const LevelState& state);
    void reset();

    // Thumbs, boxes and gamma text as the model holds them, without
    // notifications.
    void showModel();

    // Called after a number box changed black or white.
    std::function<void()> onBoxChange;

    void valueChanged() override;

private:
    void sliderValueChanged (juce::Slider* box) override;
    void sliderDragStarted (juce::Slider* box) override;
    void sliderDragEnded (juce::Slider* box) override;
    LevelSliderModel::Box boxOf (const juce::Slider* slider) const;

    LevelSliderModel& model;
    juce::Label* gammaLabel = nullptr;
    juce::Slider* minBox = nullptr;
    juce::Slider* maxBox = nullptr;
    bool showing = false;
};

// Shows the histogram picture 1:1 at full strength; it is disabled (not
// clickable) but must not look faded.
class HistogramImageButton : public juce::ImageButton
{
public:
    HistogramImageButton();
    void setPicture (const juce::Image& picture);
    const juce::Image& getPicture() const { return picture; }
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    juce::Image picture;
};

class ImageAdjustDlg : public juce::Component,
                       public juce::Button::Listener,
                       public juce::Timer,
                       public juce::ComboBox::Listener,
                       public juce::Slider::Listener
{
public:
    ImageAdjustDlg (ParamListenerHandler& viewListeners, LUTFilter* filter, qn_tile_layer* source);
    ~ImageAdjustDlg() override;

    ImageAdjustModel& getModel() { return model; }

    // Told how the dialog ends (1 OK, 0 Cancel); the window ends its modal
    // loop with it.
    std::function<void (int)> onEnd;

    // Cancel, as the button, the close button and Escape do.
    void cancel();

    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void timerCallback() override;
    void sliderValueChanged (juce::Slider* slider) override;
    void sliderDragStarted (juce::Slider* slider) override;
    void sliderDragEnded (juce::Slider* slider) override;

    // The controls, for the window and for tests.
    HistogramImageButton& getHistogramButton() { return histogram; }
    juce::TextButton& getOKButton() { return okButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }
    juce::TextButton& getResetButton() { return resetButton; }
    juce::TextButton& getAutoButton() { return autoButton; }
    juce::ComboBox* getChannelBox() { return channels.get(); }
    LevelSlider& getLevelSlider() { return levelSlider; }
    juce::Label& getGammaLabel() { return gammaLabel; }
    juce::Label& getGammaValue() { return gammaValue; }
    juce::Slider& getMinBox() { return minBox; }
    juce::Slider& getMaxBox() { return maxBox; }
    juce::ProgressBar& getProgressBar() { return progressBar; }

private:
    void end (int result);
    void showPicture();

    ImageAdjustModel model;
    HistogramImageButton histogram;
    juce::TextButton okButton { "OK" };
    juce::TextButton cancelButton { "Cancel" };
    juce::TextButton resetButton { "Reset" };
    juce::TextButton autoButton { "Auto" };
    std::unique_ptr<juce::ComboBox> channels;
    // The labels and boxes outlive the slider that listens to them.
    juce::Label gammaLabel { "GammaLabel", "Gamma:" };
    juce::Label gammaValue { "GammaValue", "1.00" };
    juce::Slider minBox { "MinVal" };
    juce::Slider maxBox { "MaxVal" };
    LevelSlider levelSlider;
    juce::ProgressBar progressBar;
    int shownPictureVersion = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageAdjustDlg)
};

class ImageAdjustDialog : public juce::DialogWindow
{
public:
    static constexpr const char* title = "Adjust Image Levels";

    ImageAdjustDialog (ParamListenerHandler& viewListeners, LUTFilter* filter, qn_tile_layer* source);
    ~ImageAdjustDialog() override;

    // The close button and Escape cancel: the filter gets its states back
    // and the dialog ends with 0.
    void closeButtonPressed() override;
    bool escapeKeyPressed() override;

    ImageAdjustDlg& getContent() { return *content; }
    // 1 for OK, 0 for Cancel, -1 while open.
    int getResult() const { return content->getModel().getResult(); }

private:
    ImageAdjustDlg* content = nullptr;   // owned by the window

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageAdjustDialog)
};
