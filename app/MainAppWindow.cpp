#include "app/MainAppWindow.h"

// Made off the desktop: changing the title bar or any other window flag of a
// window on the desktop destroys its X window and makes a new one, so the
// owner sets every flag first and then adds the window, which then has one X
// window in its life.
MainAppWindow::MainAppWindow()
    : juce::DocumentWindow (title, juce::Colour (240, 255, 255), juce::DocumentWindow::allButtons, false)
{
    setResizable (true, false);
    setResizeLimits (576, getTitleBarHeight() + 400, 16384, 16384);
}

MainAppWindow::~MainAppWindow() = default;

void MainAppWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
