/*
 * Names the main menu bar's menus and builds each menu from command items of the command manager,
 * so each item's name, enabled state and tick come from the registered commands. The index given
 * to buildViewerMenu follows the order of viewerMenuBarNames, from 0 for File to 5 for Help.
 */
#include "app/ViewerMenus.h"

#include "app/ViewerCommandId.h"

juce::StringArray viewerMenuBarNames()
{
    return { "File", "Edit", "View", "Image", "Windows", "Help" };
}

juce::PopupMenu buildViewerMenu (int menuIndex, juce::ApplicationCommandManager& manager,
                                 const std::function<void (juce::PopupMenu&)>& addRecentFiles)
{
    namespace C = ViewerCommandId;
    juce::PopupMenu menu;
    // The helper adds the ids in the order listed, each as a command item of the manager.
    auto add = [&menu, &manager] (std::initializer_list<juce::CommandID> ids)
    {
        for (auto id : ids)
            menu.addCommandItem (&manager, id);
    };

    switch (menuIndex)
    {
        case 0:
            add ({ C::openFile, C::closeFile, C::openSeparateRgb, C::exportToFile, C::fileProperties });
            menu.addSeparator();
            // If addRecentFiles is empty, no recent files are added, but the separator still comes
            // before Exit.
            if (addRecentFiles)
                addRecentFiles (menu);
            add ({ C::exit });
            break;
        case 1:
            add ({ C::copyToClipboard });
            break;
        case 2:
            add ({ C::zoomIn, C::zoomOut });
            menu.addSeparator();
            add ({ C::viewThumbnail, C::viewFilmstrip, C::viewMagnifier, C::editAnnotations,
                   C::smoothMagnifiedPixels, C::viewPreferences });
            break;
        case 3:
        {
            juce::PopupMenu split;
            split.addCommandItem (&manager, C::splitRgbChannels);
            split.addCommandItem (&manager, C::splitGrayscaleChannels);
            // The two split commands go in a submenu placed ahead of the other Image commands.
            menu.addSubMenu ("Split into channels", split);
            add ({ C::closeImageChannels, C::advancedGraphing, C::adjustImageLevels });
            break;
        }
        case 4:
            add ({ C::windowedView, C::tabbedView });
            menu.addSeparator();
            add ({ C::tileHorizontally, C::tileVertically });
            menu.addSeparator();
            add ({ C::scrollLock });
            break;
        case 5:
            add ({ C::about });
            break;
        // Any index outside 0 to 5 returns an empty menu.
        default:
            break;
    }
    return menu;
}
