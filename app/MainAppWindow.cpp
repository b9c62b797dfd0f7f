#include "app/MainAppWindow.h"

#include "app/MainAppComponent.h"
#include "app/MainComponent.h"
#include "platform/gui/X11EventWake.h"
#include "platform/gui/X11WindowHints.h"
#include "views/DocumentViewport.h"

MainAppWindow::MainAppWindow (PanelFactory makePanel)
    : juce::DocumentWindow (title, juce::Colour (240, 255, 255), juce::DocumentWindow::allButtons, false)
{
    commandManager = std::make_unique<juce::ApplicationCommandManager>();
    panel = makePanel ? makePanel (*this) : std::make_unique<MainComponent> (*this);

    commandManager->setFirstCommandTarget (panel.get());
    commandManager->registerAllCommandsForTarget (panel.get());
    commandManager->getKeyMappings()->resetToDefaultMappings();
    addKeyListener (commandManager->getKeyMappings());

    auto* content = new MainAppComponent (*panel, *this);
    setResizable (true, false);
    applyResizeLimits();
    setContentOwned (content, false);
    setMenuBar (panel.get());

    startTimer (2, 100);
    startTimer (1, 20);
}

MainAppWindow::~MainAppWindow()
{
    stopTimers();
    if (auto* peer = getPeer(); peer != nullptr && minimumPinned)
        X11WindowHints::unpin (*peer);

    setMenuBar (nullptr);
    if (panel != nullptr)
        panel->shutdownPanel();
    clearContentComponent();
    removeKeyListener (commandManager->getKeyMappings());
    commandManager->setFirstCommandTarget (nullptr);
    panel = nullptr;
    commandManager = nullptr;
}

void MainAppWindow::applyResizeLimits()
{
    // The largest size is the work area of the monitor under the window's centre.
    int maxWidth = 16384, maxHeight = 16384;
    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (getBounds().getCentre()))
    {
        maxWidth = display->userArea.getWidth();
        maxHeight = display->userArea.getHeight();
    }
    setResizeLimits (minimumClientWidth, getTitleBarHeight() + minimumClientHeight, maxWidth, maxHeight);

    if (auto* peer = getPeer(); peer != nullptr && minimumPinned)
        X11WindowHints::pinMinimumSize (*peer, minimumClientWidth, getTitleBarHeight() + minimumClientHeight);
}

void MainAppWindow::useNativeTitleBar()
{
    setUsingNativeTitleBar (true);
    applyResizeLimits();
}

void MainAppWindow::showOnDesktop()
{
    if (isOnDesktop())
        return;

    addToDesktop();
    if (auto* peer = getPeer())
    {
        X11WindowHints::pinMinimumSize (*peer, minimumClientWidth, getTitleBarHeight() + minimumClientHeight);
        minimumPinned = true;
    }
}

void MainAppWindow::goFullScreen()
{
    // First the request of our own: before the toolkit maps the window (its
    // full-screen switch does), it becomes the window's initial state.
    if (auto* peer = getPeer())
        X11WindowHints::requestMaximised (*peer);
    setFullScreen (true);
}

void MainAppWindow::closeButtonPressed()
{
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
        return;

    if (panel != nullptr && ! panel->closeAllDocuments (true))
        return;

    stopTimers();

    if (onQuit)
        onQuit();
    else
        juce::JUCEApplicationBase::quit();

    if (getContentComponent() != nullptr && panel != nullptr)
        panel->shutdownPanel();
}

bool MainAppWindow::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& file : files)
        if (file.endsWithIgnoreCase (".tif") || file.endsWithIgnoreCase (".tiff"))
            return true;
    return false;
}

void MainAppWindow::filesDropped (const juce::StringArray& files, int, int)
{
    openFiles (files);
}

void MainAppWindow::openFiles (const juce::StringArray& paths)
{
    for (const auto& path : paths)
        if (panel != nullptr && panel->openFile (path))
            addRecentFile (path);
}

void MainAppWindow::timerCallback (int timerId)
{
    if (timerId == 1)
    {
        if (panel != nullptr)
            if (auto* viewport = panel->getActiveViewport())
                viewport->scrollTick();
    }
    else if (timerId == 2)
    {
        auto* content = dynamic_cast<MainAppComponent*> (getContentComponent());
        if (content == nullptr)
            return;
        if (panel != nullptr)
            panel->tick();
        content->getFilmstrip().pollThumbnails();
        // Events a reply brought in with it are read now, not at the next input.
        if (auto* peer = getPeer())
            X11EventWake::wakeIfEventsWait (*peer);
        // The toolkit lets go of the window's paint buffer after 3 s without
        // a paint; the next paint makes a new one and sends the window's
        // position again, and the window manager's answer to that closes an
        // open menu (the toolkit takes it for a drag of the title bar). A
        // menu opened after a quiet moment would close at once: one pixel
        // painted every second keeps the buffer.
        if (++ticksSincePaintKept >= 10)
        {
            ticksSincePaintKept = 0;
            repaint (0, 0, 1, 1);
        }
    }
}

void MainAppWindow::stopTimers()
{
    stopTimer (1);
    stopTimer (2);
}

void MainAppWindow::addRecentFilesToMenu (juce::PopupMenu& menu)
{
    // Command items of the recent-file commands, with their own texts.
    const auto& entries = recentFiles.getEntries();
    for (int n = 1; n <= entries.size(); ++n)
        menu.addCommandItem (commandManager.get(), RecentFileList::firstCommandId + n - 1,
                             RecentFileList::menuText (n, entries[n - 1]));
}

void MainAppWindow::loadSettings (juce::PropertiesFile* settings)
{
    if (settings == nullptr)
        return;
    recentFiles.load (*settings);
    if (panel != nullptr)
        panel->loadSettings (settings);
}

void MainAppWindow::saveSettings (juce::PropertiesFile* settings)
{
    if (settings == nullptr)
        return;
    recentFiles.save (*settings);
    if (panel != nullptr)
        panel->saveSettings (settings);
}

MainAppComponent* MainAppWindow::getMainContent() const
{
    return dynamic_cast<MainAppComponent*> (getContentComponent());
}
