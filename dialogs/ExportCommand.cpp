/*
 * Carries out the export command in a fixed order. The crop region is clipped to the image, the
 * options dialog runs beside it, a file is chosen, its name is completed with the format's
 * extension, replacing is confirmed, and MyOutputTask runs with the chosen options. The two
 * helpers give a format's extension rule and its chooser pattern, and ScopedCropListener keeps the
 * dialog on the crop region's listener list for the command's whole life. Each setting changes
 * only after the step that settles it: the format and the folder once a file is chosen, the
 * quality once replacing is agreed.
 */
#include "dialogs/ExportCommand.h"

#include "annotations/AnnotationPath.h"
#include "dialogs/ExportOptionsRules.h"
#include "dialogs/FileSaveOptionsDialog.h"
#include "dialogs/MyOutputTask.h"
#include "platform/gui/UserDialogs.h"
#include "views/ImageView.h"
#include "views/UserSettingsValues.h"

namespace
{
    // The comparison goes through juce::String and ignores case, so "scan.TIFF" counts as ending
    // with ".tiff".
    bool endsWithIgnoringCase (const std::string& text, const char* ending)
    {
        return juce::String (text).endsWithIgnoreCase (ending);
    }
}

// Only the chosen format's own endings count: ("a/scan", 5) gives "a/scan.tif", ("scan.JPEG", 7)
// is kept as it is, and ("scan.jpg", 1) gives "scan.jpg.tif".
std::string completeExportName (const std::string& path, int format)
{
    switch (format)
    {
        case export_options::Format_TiffUncompressed:
        case export_options::Format_TiffLzw:
            return endsWithIgnoringCase (path, ".tif") || endsWithIgnoringCase (path, ".tiff") ? path : path + ".tif";
        case export_options::Format_Jpeg:
            return endsWithIgnoringCase (path, ".jpg") || endsWithIgnoringCase (path, ".jpeg") ? path : path + ".jpg";
        default:
            return path;
    }
}

juce::String exportFilePattern (int format)
{
    switch (format)
    {
        case export_options::Format_TiffUncompressed:
        case export_options::Format_TiffLzw: return "*.tif";
        case export_options::Format_Jpeg:    return "*.jpg";
        default:                             return {};
    }
}

//==============================================================================
ScopedCropListener::ScopedCropListener (juce::Component* cropRegion, AnnotationPathListener* l)
    : listener (l), region (cropRegion)
{
    // The region is registered only when it is a listener handler; for a null region or any other
    // component, handler stays null and the destructor does nothing.
    handler = dynamic_cast<AnnotationPathListenerHandler*> (cropRegion);
    if (handler != nullptr)
        handler->addListener (listener);
}

// region is a SafePointer, so it reads null once the component has been deleted, and
// removeListener is then skipped.
ScopedCropListener::~ScopedCropListener()
{
    // A region that went meanwhile took its registry with it.
    if (handler != nullptr && region != nullptr)
        handler->removeListener (listener);
}

//==============================================================================
bool runExportCommand (ImageView& view, PanelSettings& settings)
{
    // Without a chain root there is nothing to export, and no dialog appears.
    qn_ptr<qn_tile_layer> chain (view.getChainRoot());
    if (chain == nullptr)
        return false;

    // 1. The crop region is kept on the image.
    qn_ptr<ViewAnnotationRegion> crop (view.getCropRegion());
    // Only a path region is clipped; any other kind of region is used as it stands.
    if (auto* path = dynamic_cast<AnnotationPath*> (crop.get()))
        path->clipToImage();

    // 2. 16-bit data.
    const int pixelType = view.getLoader() != nullptr ? view.getLoader()->getPixelType (0, view.getImageIndex()) : -1;
    // With no loader the type is -1, which counts as not 16-bit.
    const bool sixteenBit = pixelType == 11 || pixelType == 12;

    // 3. The dialog, beside the crop region, following it.
    const auto cropInImage = crop != nullptr ? crop->getVertexBounds() : juce::Rectangle<int>();
    // The screen bounds are taken only while the region is showing; otherwise they are an empty
    // rectangle.
    const auto cropOnScreen = crop != nullptr && crop->isShowing() ? crop->getScreenBounds() : juce::Rectangle<int>();
    FileSaveOptionsDialog dialog (chain.get(), sixteenBit, settings.lastExportFormat, cropInImage, cropOnScreen);
    // The saved JPEG quality replaces the slider's initial value before the dialog runs.
    dialog.getContent().setQuality (settings.jpegQuality);
    // 9. Whichever way the command ends, the dialog leaves the region's
    // listeners before it goes.
    ScopedCropListener following (crop.get(), &dialog);

    // 4. Anything but OK ends the command.
    if (userDialogs().runModal (dialog) != 0)
        return false;
    // options refers into the dialog, which lives until the function returns, so it can still be
    // read after the modal run.
    const auto& options = dialog.getContent();
    const int format = options.getFormat();

    // 5. The target file: the chooser asks nothing about replacing.
    const juce::File chosen = userDialogs().chooseFileToSaveUnchecked ("Choose file to save", settings.lastSaveFolder,
                                                                       exportFilePattern (format));
    // A default File means the chooser was cancelled, and at this point no setting has changed.
    if (chosen == juce::File())
        return false;

    // 6. The format and the folder are kept.
    settings.lastExportFormat = format;
    // The format and the folder are kept even when the replace question below is then refused.
    settings.lastSaveFolder = chosen.getParentDirectory();

    // 7. The name gets its extension first; the question is about the
    // file that will really be replaced.
    const juce::File target (completeExportName (chosen.getFullPathName().toStdString(), format));
    if (target.existsAsFile()
        && ! userDialogs().askOkCancel ("File already exists",
                                        "There's already a file called: " + target.getFullPathName()
                                            + "\n\nAre you sure you want to overwrite it?",
                                        "Overwrite", "Cancel"))
        return false;

    // 8. The quality is kept, and the task runs.
    settings.jpegQuality = options.getQuality();
    // The task gets the view and every option read from the dialog, with the output region passed
    // as four separate fields.
    MyOutputTask task;
    task.setView (&view);
    auto& inputs = task.getInputs();
    inputs.path = target.getFullPathName().toStdString();
    inputs.levelWidth = options.getLevelSize().width;
    inputs.levelHeight = options.getLevelSize().height;
    inputs.applyColourAdjustments = options.getApplyColour();
    inputs.useCurrentRotation = options.getUseRotation();
    inputs.quality = options.getQuality();
    inputs.format = format;
    inputs.reduceTo8Bits = options.getReduceTo8Bits();
    const auto region = options.getOutputRegion();
    inputs.regionX = region.x;
    inputs.regionY = region.y;
    inputs.regionWidth = region.width;
    inputs.regionHeight = region.height;
    // The command's result is whatever runOutputTaskWithAlert returns.
    return runOutputTaskWithAlert (task);
}
