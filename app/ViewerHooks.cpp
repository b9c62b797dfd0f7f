/*
 * Connects the hooks that the views code declares to the application's own objects: the settings
 * files come from the settings store, the annotation document and regions from annotations/, the
 * viewport's drawing tools from the tool classes, and the levels filter from dialogs/.
 * installViewerHooks assigns each hook through its accessor, so a hook asked for its object before
 * this runs has nothing set.
 */
#include "app/ViewerHooks.h"

#include "annotations/AnnotationPath.h"
#include "annotations/AnnotationSet.h"
#include "annotations/AnnotationTools.h"
#include "app/SettingsStore.h"
#include "dialogs/LUTFilter.h"
#include "views/ImageFilter.h"
#include "views/RegionType.h"
#include "views/SettingsFiles.h"
#include "views/ViewAnnotationDocument.h"
#include "views/ViewAnnotationRegion.h"
#include "views/ViewportParts.h"

#include <memory>

namespace
{
    // The settings store's folder, file options and alert.
    class StoreSettingsFiles final : public SettingsFiles
    {
    public:
        juce::File getFolder() override { return settingsFolder(); }

        juce::PropertiesFile::Options getFileOptions (const juce::String& name) override
        {
            return settingsFileOptions (name);
        }

        void reportSaveFailure (const SettingsPropertiesFile& file) override
        {
            SettingsStore::reportSaveFailure (file);
        }
    };
}

void installViewerHooks()
{
    // The object is a function-local static, so the pointer handed to setSettingsFiles stays valid
    // for the rest of the program.
    static StoreSettingsFiles storeSettingsFiles;
    setSettingsFiles (&storeSettingsFiles);

    annotationDocumentFactory() = [] () -> std::unique_ptr<ViewAnnotationDocument> {
        return std::make_unique<AnnotationSet>();
    };
    annotationRegionFactory() = [] (bool full, bool withLabel) -> ViewAnnotationRegion* {
        return AnnotationPath::create (full, withLabel);
    };
    // The six drawing tools the viewport arms; the profile line's tool only
    // reshapes a line and is never armed.
    viewportParts().makeTool = [] (int kind, double micronsPerScreenPixel) -> std::unique_ptr<ViewportTool> {
        // A kind outside RegionType_Freehand to RegionType_Crop, both ends included, gets null and
        // never reaches createForKind.
        if (kind < RegionType_Freehand || kind > RegionType_Crop)
            return nullptr;
        return AnnotationToolBase::createForKind (kind, micronsPerScreenPixel);
    };

    // Each call makes a new filter through createLUTFilter and returns it as a raw pointer.
    levelsFilterMaker() = [] () -> ImageFilter* { return createLUTFilter(); };
}
