// The main window as the application makes it, for the viewer's benchmarks
// that open documents: its content 1920 x 1080, quitting does nothing, and
// the documents and the window's 100 ms tick within reach.

#pragma once

#include "app/MainAppComponent.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/ViewportHolder.h"
#include "views/MyViewport.h"

namespace viewbench
{
    struct MainWindow
    {
        MainWindow()
        {
            window.onQuit = [] {};
            window.getMainContent()->setSize (1920, 1080);
        }
        MainComponent& panel() { return *window.getPanel(); }
        MyViewport* viewport (int i) { return ViewportHolder::viewportOf (panel().getDocument (i)); }
        // The tick that polls every document, its lens and overview, and the filmstrip.
        void tick() { window.timerCallback (2); }

        MainAppWindow window;
    };
}
