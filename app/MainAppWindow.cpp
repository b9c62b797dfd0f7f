#include "app/MainAppWindow.h"

MainAppWindow::MainAppWindow()
    : juce::DocumentWindow (title, juce::Colour (240, 255, 255), juce::DocumentWindow::allButtons, true)
{
    setResizable (true, false);
    setResizeLimits (576, getTitleBarHeight() + 400, 16384, 16384);
}

MainAppWindow::~MainAppWindow() = default;

void MainAppWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
