// The open road: from a path to one document per image of the file.

#include "app/MainComponent.h"

#include "app/LinkFile.h"
#include "app/OpenFileRules.h"
#include "app/ViewportHolder.h"
#include "views/ImageViewList.h"
#include "views/MyViewport.h"
#include "platform/qn_test_events.h"

juce::String MainComponent::decodeLinkUrl (const juce::String& link)
{
    juce::String name;
    return LinkFile::decodeLinkUrl (link, name) ? name : juce::String();
}

int MainComponent::countImages (const juce::String& path)
{
    return OpenFileRules::countImagesInFile (path);
}

bool MainComponent::loadImage (ImageView& view, const juce::String& path, int imageIndex, juce::Rectangle<int> area)
{
    return view.load (path.toStdString(), imageIndex, area.getWidth(), area.getHeight());
}

bool MainComponent::openFile (const juce::String& requested)
{
    if (requested.isEmpty())
        return false;
    juce::String path = OpenFileRules::absoluteName (requested);

    // A link file stands for the name its link gives; without a usable
    // link nothing is said.
    if (path.endsWithIgnoreCase (".sis"))
    {
        juce::String link;
        if (! LinkFile::readLink (juce::File (path), link))
            return false;
        path = decodeLinkUrl (link);
        if (path.isEmpty())
            return false;
    }

    const int count = countImages (path);
    if (count > 0)
    {
        // Already open, under this name or another of the same file.
        for (int i = 0; i < getNumDocuments(); ++i)
            if (auto* viewport = ViewportHolder::viewportOf (getDocument (i)))
                if (viewport->getView() != nullptr
                    && OpenFileRules::sameImageFile (juce::String (viewport->getImagePath()), path)
                    && viewport->getImageIndex() >= 0 && viewport->getImageIndex() < count)
                {
                    setActiveDocument (getDocument (i));
                    return true;
                }

        // Addresses are never read: their road ends in the alert below.
        bool opened = false;
        if (! OpenFileRules::isAddress (path))
            for (int i = 0; i < count; ++i)
                opened = openImage (path, i, count) || opened;

        if (opened)
        {
            settings.lastFolder = juce::File (path).getParentDirectory();
            return true;
        }
    }

    showOpenFailure (path);
    return false;
}

bool MainComponent::openImage (const juce::String& path, int imageIndex, int imageCount)
{
    auto view = std::make_unique<ImageView>();
    view->setViewId (nextViewId);
    if (! loadImage (*view, path, imageIndex, getLocalBounds()))
        return false;

    const juce::String imagePath (view->getImagePath());
    return addImageDocument (std::move (view), OpenFileRules::documentTitle (imagePath, imageIndex, 1),
                             OpenFileRules::documentTitle (imagePath, imageIndex, imageCount), imageIndex);
}

bool MainComponent::addImageDocument (std::unique_ptr<ImageView> view, const juce::String& title,
                                      const juce::String& name, int imageIndex)
{
    auto viewport = std::make_unique<MyViewport> (title, imageIndex, magnifierPreferences);
    viewport->setScrollBarsShown (true, true);
    viewport->setOverviewShown (settings.thumbnailVisible);
    viewport->setName (name);

    auto holder = std::make_unique<ViewportHolder>();
    holder->setViewport (viewport.release());
    holder->setSize (getWidth() - 64, getHeight() - 64);

    // A refused document takes its view with it: nothing of it stays open.
    if (! addDocument (holder.get(), juce::Colours::white, true))
        return false;
    ViewportHolder* added = holder.release();
    MyViewport* shown = added->getViewport();
    refreshTabCloseButtons();

    // Its filmstrip row, which shows the file's thumbnail until its preview
    // is made; the row's preview layer is the overview's picture.
    const int viewId = view->getViewId();
    if (filmstrip != nullptr)
    {
        filmstrip->addThumbnail (view->getLoader(), imageIndex, view->getChainRoot(), viewId, title);
        if (auto* row = filmstrip->findThumbnail (viewId))
        {
            row->setThumbnail (view->getThumbnail());
            shown->setOverviewSource (row->getDisplayedLayer(), viewId);
        }
    }

    shown->attachView (std::move (view));
    shown->startWorkers();
    shown->refreshVisibleArea();
    // Framed for the panel as it is now, and again when the window manager
    // gives the window its final size (until the user moves or zooms).
    shown->frameStart (getWidth(), getHeight());

    if (filmstrip != nullptr)
        filmstrip->selectThumbnail (viewId);
    updateFileLabel();
    ++nextViewId;
    countdown.changed();
    added->tellOpened();
    return true;
}
