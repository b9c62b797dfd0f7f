#pragma once
// The document panel of the main window: one document per open image, shown
// as tabs or floating windows. Every road into the viewer opens files here;
// it asks before a document with unsaved annotations closes and stops a
// document's tile workers when it goes. It is the first command target and
// the menu bar's model, keeps the panel's share of the user settings, and
// applies a change of the active document on the main window's 100 ms tick.

#include "app/ActivationCountdown.h"
#include "app/DocumentTabs.h"
#include "app/SettingsStore.h"
#include "app/ViewerCommandActions.h"
#include "app/ViewportCommands.h"
#include "views/DisplayChannel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class DocumentViewport;
class ImageView;
class ImageViewList;
class StatusBarComp;
class X11ImageClipboard;
class MainAppWindow;
class MyViewport;
class ViewportHolder;

class MainComponent : public juce::MultiDocumentPanel,
                      public juce::MenuBarModel,
                      public juce::FileDragAndDropTarget,
                      public juce::Button::Listener,
                      public juce::ApplicationCommandTarget,
                      private juce::ChangeListener,
                      private ActivationSwitch,
                      private PanelCommandHooks
{
public:
    explicit MainComponent (MainAppWindow& owner);
    ~MainComponent() override;

    // --- Opening files.

    // Opens every image of the file at path as a document (a link file's
    // link instead); a relative name opens as its absolute path. True when
    // the image is shown afterwards: newly opened, or already open under
    // this or another name of the same file (that document is then made
    // active). Failures end in one alert, except a link file without a
    // usable link, which gives false silently. Callers add the path to the
    // recent files on true.
    virtual bool openFile (const juce::String& path);

    // The failure alert of an open: "Unable to open file " and the path's
    // last part, titled "Error opening file".
    static void showOpenFailure (const juce::String& path);

    // The name a link file's link stands for ("http:" and the unescaped
    // link); empty when the link holds no usable name.
    static juce::String decodeLinkUrl (const juce::String& link);

    // The id the next opened document's view gets (1 at start).
    int getNextViewId() const { return nextViewId; }

    // --- Documents.

    // The active viewport's view, or null.
    ImageView* getActiveView() const;
    // The first document's viewport whose view has the id (and the channel), or null.
    MyViewport* findViewportById (int viewId) const;
    MyViewport* findViewportByIdAndChannel (int viewId, DisplayChannel channel) const;

    // The tabs' close buttons after a change of the tabs.
    void refreshTabCloseButtons();

    // --- Timers of the main window.
    // 100 ms: applies a pending change of the active document, then polls
    // every document's viewport.
    void tick();
    // The viewport applied as the active one, or null.
    // A document closed without the question (the toolkit's unchecked
    // close) takes its viewport with it: it is then no longer the active one.
    DocumentViewport* getActiveViewport() const;
    int getActivationCountdown() const { return countdown.remaining(); }

    // --- The panel's part of closing the main window: every document is
    // closed without asking and what the panel created for the whole
    // application is released. Runs once; later calls do nothing.
    void shutdownPanel();
    bool isShutDown() const { return shutDown; }

    // --- The panel's share of the user settings ("ThumbnailVisible" to
    // "LastExportFormat"): loaded at start-up (the filmstrip is then shown
    // or hidden by it), saved at shutdown. Nothing without a file.
    void loadSettings (juce::PropertiesFile* file);
    void saveSettings (juce::PropertiesFile* file);
    const PanelSettings& getSettings() const { return settings; }

    // --- Children of the main window's content that the panel updates.
    void setFileLabel (juce::Label* label) { fileLabel = label; }
    // The filmstrip: a row per opened image, selected with its document.
    void setFilmstrip (ImageViewList* list) { filmstrip = list; }
    ImageViewList* getFilmstrip() const { return filmstrip; }
    // The status bar: attached to the active document's viewport.
    void setStatusBar (StatusBarComp* bar) { statusBar = bar; }
    StatusBarComp* getStatusBar() const { return statusBar; }
    bool isFilmstripShown() const { return settings.filmstripVisible; }
    bool isThumbnailShown() const { return settings.thumbnailVisible; }

    // --- MultiDocumentPanel
    void activeDocumentChanged() override;
    // Both the toolkit's closing roads come here: a document with unsaved
    // annotations asks first (Cancel, or a save that fails, keeps it open);
    // then its view stops being active, its secondary workers stop and it
    // leaves its viewport, saving its settings.
    bool tryToCloseDocument (juce::Component* document) override;
    void tryToCloseDocumentAsync (juce::Component* document, std::function<void (bool)> callback) override;
    juce::MultiDocumentPanelWindow* createNewDocumentWindow() override;
    void parentSizeChanged() override;
    // Lays the documents out. Floating document windows stay inside the
    // panel (placed by the cascade, restored, or left over from a larger
    // panel); an opened document the user has not moved or zoomed yet is
    // framed anew for the new size.
    void resized() override;
    // A document window joining the panel takes its place in the cascade
    // (by its document's place in the panel's order), unless the toolkit put
    // it back where it was the last time the documents were windows.
    void childrenChanged() override;

    // --- The tabs' close buttons.
    void buttonClicked (juce::Button* button) override;

    // --- Drops on the panel behave as drops on the main window.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // --- ApplicationCommandTarget, answered from the command table
    // (app/ViewerCommands.h) over the state of the moment.
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& info) override;
    bool perform (const InvocationInfo& info) override;

    // What the commands' conditions look at now: the panel and its active viewport.
    ViewerCommandState getCommandState();

    // --- MenuBarModel: the six menus of the command table; items are
    // command items, so selecting one needs nothing here.
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int menuIndex, const juce::String& menuName) override;
    void menuItemSelected (int, int) override {}

    // --- Panel operations of the commands.
    // "Choose file to load" in the last folder; a file that opens moves the
    // last folder to its own and joins the recent files.
    void openFileFromChooser() override;
    void openRecentFile (int n) override;
    // Three choosers, one grey file each for red, green and blue, merged into
    // one colour image document ("MultiChannel::" and the three names); the
    // same three files again bring their document to the front. A file that
    // cannot be opened or does not fit the red one ends the command in an
    // alert; a cancelled chooser ends it silently.
    void openFromSeparateChannels() override;
    // Closes the active document, asking first.
    void closeActiveDocument() override;
    void restoreMinimisedWindows() override;
    // Floating windows filling the panel: stacked from the top, or side by
    // side from the left; the first takes what the even shares leave over.
    void tileHorizontally() override;
    void tileVertically() override;
    // The active document's overview shown or hidden; the thumbnail setting
    // follows.
    void toggleOverview() override;
    // The filmstrip shown or hidden; the setting follows and the main
    // window's content is laid out again.
    void toggleFilmstrip() override;
    // The export command on the active viewport's view.
    void exportActiveView() override;

    // --- Channel views and locked views.
    // Splits the active view (or the one the active channel view came from)
    // into its channel views, coloured or grey, and shows each that is not
    // shown yet as a document.
    void splitChannels (bool grey) override;
    // Closes the channel views of the viewport: each shown as a document
    // leaves without a question (its settings saved); the map ends empty.
    void closeChannelViews (MyViewport& viewport);
    // The active viewport's channel views, or those of the view the active
    // channel view came from, whose document then becomes the active one.
    void closeImageChannels() override;
    // "Set Locked Views" for the active viewport, over the documents.
    void showLockDialog() override;
    // Every document's viewport, in panel order.
    std::vector<MyViewport*> getDocumentViewports() const;

    // The levels dialog on the active view; what OK keeps goes to the
    // image's settings file and to the view's saved filter states.
    void adjustImageLevels() override;
    // The File Properties window for the active view's image.
    void showFileProperties() override;
    // Puts what the active viewport shows of its image (at the zoom and
    // rotation on screen, with the view's filters) onto the clipboard. The
    // panel's clipboard owner is made by the first copy and serves later
    // ones until the panel shuts down. Nothing without an active view; a
    // copy that cannot be made empties the clipboard and says why.
    void copyViewToClipboard() override;
    // The Viewer Preferences on the user settings; viewports made afterwards
    // start with what they hold.
    void showViewPreferences() override;
    void showAboutBox() override;
    X11ImageClipboard* getClipboard() const { return clipboard.get(); }

    MainAppWindow& getOwner() { return owner; }

protected:
    // --- The open road's seam: how many images a file holds, and loading
    // one of them into a new view for an area of the panel's size.
    virtual int countImages (const juce::String& path);
    virtual bool loadImage (ImageView& view, const juce::String& path, int imageIndex, juce::Rectangle<int> area);

    // --- ActivationSwitch
    DocumentViewport* activeDocumentViewport() override;
    void deactivateViewport (DocumentViewport& previous) override;
    void activateViewport (DocumentViewport& next) override;
    void commandStatesChanged() override;
    void selectFilmstripRow (DocumentViewport& active) override;
    void clearStatusReadout() override;
    void refreshFileLabel() override;

    // The file label line: empty without an active viewport.
    void updateFileLabel();

    // --- PanelCommandHooks
    ViewportCommandHooks* getActiveViewportHooks() override;
    // The active document's intensity-profile panel (graph/GraphDocking.h).
    void toggleGraphPanel() override;
    void updateGraphFromLine() override;
    // The document holding the active viewport, or null.
    ViewportHolder* activeHolder() const;
    void exitApplication() override;
    void showAsFloatingWindows() override;
    void showAsTabs() override;

private:
    class HolderClosing;
    class ChannelDocuments;

    // Step by step one image of a file; true when it became a document.
    bool openImage (const juce::String& path, int imageIndex, int imageCount);
    // A loaded view made a document: its viewport titled, named (the title
    // and the image number for files of several images), its filmstrip row,
    // overview, settings and workers; then the row is selected, the label
    // updated and the view id used up. False, with the view discarded, when
    // the panel refuses the document.
    bool addImageDocument (std::unique_ptr<ImageView> view, const juce::String& title, const juce::String& name,
                           int imageIndex);
    void tileDocuments (bool stacked);
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    MainAppWindow& owner;
    DocumentPanelLook look;
    // Its active viewport is read through getActiveViewport, which drops
    // one whose document is gone.
    mutable ActivationCountdown countdown;
    juce::Label* fileLabel = nullptr;
    ImageViewList* filmstrip = nullptr;
    StatusBarComp* statusBar = nullptr;
    PanelSettings settings;
    MagnifierPreferences magnifierPreferences;
    // The user settings file the panel's share was loaded from (not owned).
    juce::PropertiesFile* userSettings = nullptr;
    std::unique_ptr<X11ImageClipboard> clipboard;
    // The commands' hold on the active viewport.
    ViewportCommands activeCommands;
    int nextViewId = 1;
    bool shutDown = false;
    // The tab strip whose changes refresh the close buttons; the panel
    // makes a new one whenever its layout changes.
    juce::Component::SafePointer<juce::TabbedButtonBar> watchedTabs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
