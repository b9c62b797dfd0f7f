// File > Open from separate RGB: three grey files, one per colour channel,
// shown as one colour image.

#include "app/MainComponent.h"

#include "app/OpenFileRules.h"
#include "app/ViewportHolder.h"
#include "core/qn_stream.h"
#include "formats/MultiChannelLoader.h"
#include "platform/gui/UserDialogs.h"
#include "views/MyViewport.h"

namespace
{
    // The slide loader, else the strip TIFF loader, over the file; false
    // with nothing left open when neither reads it.
    bool openChannelFile (const juce::File& file, qn_ptr<qn_tileloader_base>& out)
    {
        qn_ptr<qn_stream> stream;
        if (openFileStream (stream, file.getFullPathName().toRawUTF8()) != StreamResult_Ok || stream == nullptr)
            return false;
        // The loader keeps its own reference to the stream.
        return openChannelLoader (stream.get(), &out) && out != nullptr;
    }
}

void MainComponent::openFromSeparateChannels()
{
    static const char* const chooserTitles[] = { "Choose Red Channel", "Choose Green Channel", "Choose Blue Channel" };

    // Each chooser starts where the one before it was left; the stored last
    // folder stays as the Open command left it.
    juce::File folder = settings.lastFolder;

    // The title names the three files; the image path, which keys the
    // document (the already-open test, its settings file), holds their full
    // paths, so two triples of files with the same names stay apart.
    juce::String title = "MultiChannel::";
    juce::String key = "MultiChannel::";

    // Every loader made here is released on every way out of the command.
    qn_ptr<qn_tileloader_base> channels[3];
    for (int c = 0; c < 3; ++c)
    {
        const auto chosen = userDialogs().chooseFilesToOpen (chooserTitles[c], folder, "*.tif;*.tiff", false);
        if (chosen.isEmpty())
            return;

        const juce::File file = chosen.getFirst();
        const char* separator = c < 2 ? ":" : "";
        title << file.getFileName() << separator;
        key << file.getFullPathName() << separator;
        folder = file.getParentDirectory();

        if (! openChannelFile (file, channels[c]))
        {
            showOpenFailure (file.getFullPathName());
            return;
        }

        // Red is only asked to be grey; the others must match it.
        const std::string broken = checkChannelLoader (*channels[c], c == 0 ? nullptr : channels[0].get());
        if (! broken.empty())
        {
            userDialogs().showWarning ("Bad File Format", juce::String (broken));
            return;
        }
    }

    auto merged = qn_ptr<qn_tileloader_base>::adopt (
        createMultiChannelLoader (channels[0].get(), channels[1].get(), channels[2].get()));
    if (merged == nullptr)
        return;

    for (int i = 0; i < getNumDocuments(); ++i)
        if (auto* viewport = ViewportHolder::viewportOf (getDocument (i)))
            if (viewport->getView() != nullptr && juce::String (viewport->getImagePath()) == key)
            {
                setActiveDocument (getDocument (i));
                return;
            }

    // The merged image has no file of its own: no annotation document is
    // read for it, and none can be saved.
    auto view = std::make_unique<ImageView>();
    view->setViewId (nextViewId);
    const auto area = getLocalBounds();
    if (! view->loadFromLoader (merged.get(), key.toStdString(), area.getWidth(), area.getHeight(), false))
    {
        // The files were fine one by one, but no chain can be built over
        // them (tiles too small): said like any other failed open.
        showOpenFailure (title);
        return;
    }
    addImageDocument (std::move (view), title, title, 0);
}
