#pragma once
// The filmstrip at the left of the main window: one row per open image, each
// a thumbnail of the whole image with its title underneath. A click on a row
// tells the listener the view id of that image's document.
//
// Each thumbnail is a small image view on a chain cloned from its document's
// chain (sharing the document's tile threads, asking as the thumbnail
// requester) that ends in a scale layer: its preview worker reads one small
// level of the pyramid and the layer hands out the whole image reduced to the
// thumbnail's size. The same scale layer is the picture of the document's
// overview. Message thread only.

#include "views/ImageViewBase.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class qn_tile_layer;
class qn_tileloader_base;

// Told the view id of the row the user clicked.
class ItemListener
{
public:
    virtual void itemClicked (int viewId) = 0;

protected:
    ~ItemListener() = default;
};

class ImageViewList : public juce::Component, public juce::ListBoxModel
{
public:
    ImageViewList();
    ~ImageViewList() override;

    void setItemListener (ItemListener* listener) { itemListener = listener; }

    // The side of the square each thumbnail must fit in (0 until set; the
    // main window sets 160), and the room under it for the title.
    void setThumbnailSize (int size);
    int getThumbnailSize() const { return thumbnailSize; }
    int getCaptionHeight() const { return captionHeight; }

    // A row for image imageIndex of the loader's file, whose document shows
    // it through the chain at chainRoot under view id viewId. The new row is
    // selected. Nothing without a loader or a chain, or when no thumbnail can
    // be made for them.
    void addThumbnail (qn_tileloader_base* loader, int imageIndex, qn_tile_layer* chainRoot, int viewId,
                       const juce::String& title);
    // The first row of that view id goes, with its chain.
    void removeThumbnail (int viewId);
    // The first thumbnail of that view id, or null.
    ImageViewBase* findThumbnail (int viewId) const;
    void selectThumbnail (int viewId);
    // The thumbnail's whole grid declared visible and given placeholders.
    void refreshThumbnail (int viewId);
    // Every thumbnail takes the tiles that arrived; rows that changed are
    // repainted (the main window's 100 ms timer).
    void pollThumbnails();

    // A thumbnail view for the image: a chain
    // cloned from chainRoot with the thumbnail requester bit, cut at the
    // source layer, a scale layer of the preview size under it and its
    // preview worker started. Null when the chain has no threads to share or
    // cannot be built.
    static std::unique_ptr<ImageViewBase> createThumbnailView (qn_tileloader_base* loader, int imageIndex,
                                                               qn_tile_layer* chainRoot, int viewId, int boxSize);

    int getNumThumbnails() const { return static_cast<int> (thumbnails.size()); }
    ImageViewBase* getThumbnail (int row) const;
    juce::ListBox& getListBox() { return listBox; }

    // --- ListBoxModel
    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    juce::Component* refreshComponentForRow (int rowNumber, bool isRowSelected, juce::Component* existing) override;
    void listBoxItemClicked (int row, const juce::MouseEvent& e) override;
    void listBoxItemDoubleClicked (int, const juce::MouseEvent&) override {}
    void backgroundClicked (const juce::MouseEvent&) override {}
    void selectedRowsChanged (int) override {}
    void deleteKeyPressed (int) override {}
    void returnKeyPressed (int) override {}
    void listWasScrolled() override {}

    void resized() override;

private:
    int findRow (int viewId) const;
    // Tells a window test (the event lines) when a row first shows its picture.
    void tellPictureShown (ImageViewBase& thumbnail);

    std::vector<std::unique_ptr<ImageViewBase>> thumbnails;
    juce::ListBox listBox;
    ItemListener* itemListener = nullptr;
    int thumbnailSize = 0;
    int captionHeight = 24;
    // The view ids whose row picture a window test has been told of.
    std::vector<int> picturesTold;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageViewList)
};
