// The annotations dialog in process: built for a view, driven through its
// buttons, cells and editors as the toolkit would call them, its colour
// chooser answered through the dialog seam.

#include "annotations/AnnotationsDialog.h"
#include "annotations/ColorDialog.h"
#include "annotations/LabelText.h"

#include "AnnotationTestUtils.h"
#include "RegionEditingScene.h"
#include "ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <string>

using namespace editingtest;

namespace
{
    std::string rectangleXml (int id, int x)
    {
        auto vertex = [] (int vx, int vy) { return "<Vertex X=\"" + std::to_string (vx) + "\" Y=\"" + std::to_string (vy) + "\"/>"; };
        return "<Region Id=\"" + std::to_string (id) + "\" Type=\"1\" Zoom=\"1\" Selected=\"0\" Text=\"\"><Vertices>"
               + vertex (x, 100) + vertex (x + 50, 100) + vertex (x + 50, 150) + vertex (x, 150) + "</Vertices></Region>";
    }

    // Layers with the given numbers of rectangles each.
    std::string layersXml (std::initializer_list<int> regionCounts)
    {
        std::string xml = "<Annotations MicronsPerPixel=\"0.5\">";
        int layerId = 1;
        for (int count : regionCounts)
        {
            xml += "<Annotation Id=\"" + std::to_string (layerId) + "\" Name=\"Layer " + std::to_string (layerId)
                   + "\" LineColor=\"65280\"><Regions>";
            for (int k = 0; k < count; ++k)
                xml += rectangleXml (k + 1, 100 + 60 * k);
            xml += "</Regions></Annotation>";
            ++layerId;
        }
        return xml + "</Annotations>";
    }

    std::string layerIds (const AnnotationSet& document)
    {
        std::string ids;
        for (const auto& layer : document.getLayers())
            ids += std::to_string (layer.getId()) + " ";
        return ids;
    }

    juce::TextEditor* nameEditor (LayerTable& table, int row)
    {
        return dynamic_cast<juce::TextEditor*> (table.getTable().getCellComponent (3, row));
    }

    // The colour chooser's answer: a colour picked (or none), then "OK" or "Cancel".
    std::function<int (juce::DialogWindow&)> chooseColour (std::optional<juce::Colour> picked, bool ok)
    {
        return [picked, ok] (juce::DialogWindow& window)
        {
            auto& dialog = dynamic_cast<ColorDialog&> (window);
            auto& dlg = dialog.getDlg();
            if (picked)
                dlg.getSelector().setCurrentColour (*picked);
            dlg.buttonClicked (ok ? &dlg.getOkButton() : &dlg.getCancelButton());
            return 0;
        };
    }

    // A region drawn after the dialog closed: which layer did it join?
    int32_t layerOfNextDrawing (Scene& scene)
    {
        auto region = qn_ptr<AnnotationPath>::adopt (annotationtest::makeRectangle (10, 10, 20, 20, 0.5));
        scene.view.document.addRegionToCurrentLayer (region.get());
        for (const auto& layer : scene.view.document.getLayers())
            for (const auto& r : layer.getRegions())
                if (r.get() == region.get())
                    return layer.getId();
        return -1;
    }
}

// Checks the annotations dialog's window settings and the pixel layout of its content. Any change
// to the layout numbers in the dialog must be matched here.
TEST (AnnotationsDialog, WindowAndLayout)
{
    Scene scene;
    AnnotationsDialog dialog (scene.view, nullptr);
    EXPECT_EQ (dialog.getName(), "Annotations");
    EXPECT_EQ (dialog.getBackgroundColour(), juce::Colours::white);
    EXPECT_FALSE (dialog.isUsingNativeTitleBar());
    EXPECT_NE (dialog.getCloseButton(), nullptr);
    EXPECT_EQ (dialog.getMinimiseButton(), nullptr);
    EXPECT_EQ (dialog.getMaximiseButton(), nullptr);
    EXPECT_TRUE (dialog.isResizable());
    // The dialog is 800 by 600, but its top-left corner sits at the work-area centre minus (150,
    // 100), not minus half its size.
    const auto centre = ColorDialog::workAreaCentre (nullptr);
    EXPECT_EQ (dialog.getBounds(), juce::Rectangle<int> (centre.x - 150, centre.y - 100, 800, 600));

    auto& content = dialog.getLayerTable();
    // The content's height includes the title bar, so the title-bar height is subtracted before
    // the space is split. It must be positive or the layout sums below mean nothing.
    const int t = dialog.getTitleBarHeight();
    ASSERT_GT (t, 0);
    const int w = content.getWidth(), h = content.getHeight();
    // The lists get the height less the title bar and 112 px of fixed parts, and the layer table
    // takes a third of that. For example, with h = 560 and t = 24, listHeight is 424 and r is 141.
    const int listHeight = h - t - 112, r = listHeight / 3;
    // The add and delete buttons sit side by side, each 24 px square, at the top left. The layer
    // table starts right under them at y = 40.
    EXPECT_EQ (content.getAddButton().getBounds(), juce::Rectangle<int> (16, 16, 24, 24));
    EXPECT_EQ (content.getDelButton().getBounds(), juce::Rectangle<int> (40, 16, 24, 24));
    EXPECT_EQ (content.getTable().getBounds(), juce::Rectangle<int> (16, 40, w - 32, r));
    // The table ends at 40 + r, so this button is 16 px below it at r + 56. The region table
    // starts just below the button at r + 80 and takes what is left of the lists less 48.
    EXPECT_EQ (content.getDelItemButton().getBounds(), juce::Rectangle<int> (16, r + 56, 24, 24));
    EXPECT_EQ (content.getRegionTable().getBounds(), juce::Rectangle<int> (16, r + 80, w - 32, listHeight - r - 48));
    // The OK button is anchored 64 px above the content's bottom edge, whatever the height.
    EXPECT_EQ (content.getOkButton().getBounds(), juce::Rectangle<int> (16, h - 64, 60, 24));

    // Column ids start at 1: 2 is the colour cell and 3 the name cell. The helpers and the colour
    // test look cells up by these ids.
    auto& layers = content.getTable().getHeader();
    EXPECT_EQ (layers.getColumnName (1), "Layer Id");
    EXPECT_EQ (layers.getColumnName (2), "Color");
    EXPECT_EQ (layers.getColumnName (3), "Name");
    EXPECT_EQ (layers.getColumnWidth (2), 40);
    EXPECT_EQ (content.getTable().getName(), "LayerTable");
    auto& regions = content.getRegionTable().getTable().getHeader();
    EXPECT_EQ (regions.getColumnName (1), "Item Id");
    EXPECT_EQ (regions.getColumnName (2), "Text");
    EXPECT_EQ (regions.getColumnWidth (2), 288);
    EXPECT_EQ (content.getRegionTable().getTable().getName(), "AnnotationsTable");

    // Both pictures exist (built from the embedded drawings).
    EXPECT_NE (content.getAddButton().getNormalImage(), nullptr);
    EXPECT_NE (content.getDelButton().getNormalImage(), nullptr);
    // A non-empty drawable area shows that the drawings were really parsed, not just that a
    // drawable object was made.
    EXPECT_FALSE (content.getAddButton().getNormalImage()->getDrawableBounds().isEmpty());
    EXPECT_FALSE (content.getDelButton().getNormalImage()->getDrawableBounds().isEmpty());
}

// A fresh scene has no layers, so both tables are empty and neither delete button has anything to
// act on.
TEST (AnnotationsDialog, EmptyDocumentAndAddingTwice)
{
    Scene scene;
    AnnotationsDialog dialog (scene.view, nullptr);
    auto& content = dialog.getLayerTable();
    EXPECT_EQ (content.getTable().getNumRows(), 0);
    EXPECT_EQ (content.getRegionTable().getNumRows(), 0);
    EXPECT_FALSE (content.getDelButton().isEnabled());
    EXPECT_FALSE (content.getDelItemButton().isEnabled());

    // Two adds make layers 1 and 2, and the layer added last becomes current and selected. Adding
    // layers alone does not mark the document modified.
    content.buttonClicked (&content.getAddButton());
    content.buttonClicked (&content.getAddButton());
    EXPECT_EQ (layerIds (scene.view.document), "1 2 ");
    EXPECT_EQ (scene.view.document.getCurrentLayerId(), 2);
    EXPECT_EQ (content.getTable().getSelectedRow(), 1);
    EXPECT_TRUE (content.getDelButton().isEnabled());
    EXPECT_FALSE (scene.view.document.isModified());

    // A region drawn now joins the layer the dialog last made current.
    EXPECT_EQ (layerOfNextDrawing (scene), 2);
}

TEST (AnnotationsDialog, DeletingTheLastRemainingLayer)
{
    Scene scene;
    // One layer holding two rectangles, so the region table lists two rows and DelItem starts
    // enabled.
    ASSERT_TRUE (scene.load (layersXml ({ 2 })));
    AnnotationsDialog dialog (scene.view, nullptr);
    auto& content = dialog.getLayerTable();
    EXPECT_EQ (content.getRegionTable().getNumRows(), 2);
    EXPECT_TRUE (content.getDelItemButton().isEnabled());

    // Deleting the only layer empties both tables, marks the document modified and repaints the
    // view.
    content.buttonClicked (&content.getDelButton());
    EXPECT_EQ (content.getTable().getNumRows(), 0);
    EXPECT_EQ (content.getRegionTable().getNumRows(), 0);
    EXPECT_FALSE (content.getDelButton().isEnabled());
    EXPECT_TRUE (scene.view.document.isModified());
    EXPECT_TRUE (scene.view.document.getLayers().empty());
    EXPECT_GT (scene.view.repaints, 0);

    // Nothing happens for rows that do not exist.
    content.deleteLayerRow (0);
    // With the table now empty, row 0 is out of range just as -1 is.
    content.deleteLayerRow (-1);

    // With no layers left, the drawing still lands in a layer with id 1, so adding a region
    // supplies a layer when none exists.
    EXPECT_EQ (layerOfNextDrawing (scene), 1);
}

TEST (AnnotationsDialog, DeletingTheMiddleLayerMakesTheSelectedRowsLayerCurrent)
{
    Scene scene;
    // Layers 1, 2 and 3 hold one, two and three rectangles, so the region count shows which
    // layer's regions are listed.
    ASSERT_TRUE (scene.load (layersXml ({ 1, 2, 3 })));
    AnnotationsDialog dialog (scene.view, nullptr);
    auto& content = dialog.getLayerTable();

    // Selecting a row makes that row's layer current and fills the region table from it.
    content.getTable().selectRow (1);
    EXPECT_EQ (scene.view.document.getCurrentLayerId(), 2);
    EXPECT_EQ (content.getRegionTable().getNumRows(), 2);

    // Removing row 1 drops layer 2. The selection stays on row 1, which is now layer 3, so layer 3
    // becomes current and its three regions are listed.
    content.deleteKeyPressed (1);
    EXPECT_EQ (layerIds (scene.view.document), "1 3 ");
    EXPECT_EQ (content.getTable().getSelectedRow(), 1);
    ASSERT_NE (scene.view.document.getCurrentLayer(), nullptr);
    EXPECT_EQ (scene.view.document.getCurrentLayer()->getId(), 3);
    EXPECT_EQ (content.getRegionTable().getNumRows(), 3);
    EXPECT_EQ (layerOfNextDrawing (scene), 3);

    // The last row deleted: the row before it is selected and current.
    content.deleteKeyPressed (1);
    EXPECT_EQ (layerIds (scene.view.document), "1 ");
    EXPECT_EQ (content.getTable().getSelectedRow(), 0);
    EXPECT_EQ (scene.view.document.getCurrentLayer()->getId(), 1);
}

// Checks that a name is committed only when it differs from the layer's current name.
TEST (AnnotationsDialog, RenamingALayer)
{
    Scene scene;
    ASSERT_TRUE (scene.load (layersXml ({ 1 })));
    AnnotationsDialog dialog (scene.view, nullptr);
    auto& content = dialog.getLayerTable();
    auto* editor = nameEditor (content, 0);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getText(), "Layer 1");

    // The same name changes nothing.
    content.textEditorReturnKeyPressed (*editor);
    EXPECT_FALSE (scene.view.document.isModified());

    // Passing false sends no change message, so the name reaches the layer only through the
    // focus-lost commit.
    editor->setText ("Stroma", false);
    content.textEditorFocusLost (*editor);
    EXPECT_EQ (scene.view.document.getLayers()[0].getName(), "Stroma");
    EXPECT_TRUE (scene.view.document.isModified());
    EXPECT_GT (scene.view.repaints, 0);
}

TEST (AnnotationsDialog, RenamingTheLastOfThirtyLayersScrolledIntoView)
{
    Scene scene;
    // The layers are made straight on the document, with no dialog yet, so the dialog must build
    // all 30 rows from the document.
    for (int k = 0; k < 30; ++k)
        scene.view.document.addLayer().setName ("Layer " + juce::String (k + 1));
    scene.view.document.setCurrentLayer (1);
    AnnotationsDialog dialog (scene.view, nullptr);
    auto& content = dialog.getLayerTable();

    // A table builds cell components only for rows on screen, so row 29 must be scrolled into view
    // before its editor exists.
    content.getTable().scrollToEnsureRowIsOnscreen (29);
    auto* editor = nameEditor (content, 29);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getText(), "Layer 30");
    editor->setText ("Last", false);
    content.textEditorReturnKeyPressed (*editor);

    const auto& layers = scene.view.document.getLayers();
    EXPECT_EQ (layers[29].getName(), "Last");
    // Only row 29's layer may take the new name. The other 29 keep the names they were built with.
    for (int k = 0; k < 29; ++k)
        EXPECT_EQ (layers[static_cast<size_t> (k)].getName(), "Layer " + juce::String (k + 1));

    // The colour cell of the row is that row's too.
    auto* colourCell = content.getTable().getCellComponent (2, 29);
    ASSERT_NE (colourCell, nullptr);
    // The colour cell carries its row and column as properties, which is how a click on it finds
    // its layer.
    EXPECT_EQ (AnnotationsTable::cellProperty (*colourCell, "rowNumber"), 29);
    EXPECT_EQ (AnnotationsTable::cellProperty (*colourCell, "columnId"), 2);
}

TEST (AnnotationsDialog, ChoosingALayerColour)
{
    // Each case is the chooser's answer (a colour or none, then OK or Cancel), followed by the
    // layer colour and modified flag that must result.
    struct Case
    {
        const char* what;
        std::optional<juce::Colour> picked;
        bool ok;
        juce::Colour expected;
        bool modified;
    };
    const juce::Colour green (0, 255, 0);
    // Any case that commits no change expects the layer to keep its loaded colour, which the cases
    // take to be green.
    const Case cases[] = {
        { "a new colour", juce::Colour (255, 0, 0), true, juce::Colour (255, 0, 0), true },
        { "cancelled", juce::Colour (255, 0, 0), false, green, false },
        { "the same colour again", std::nullopt, true, green, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh set of scripted dialogs per case, each holding the single answer for the one
        // chooser the click opens.
        ScriptedDialogs dialogs;
        dialogs.dialogHandlers.push_back (chooseColour (c.picked, c.ok));
        Scene scene;
        // Two layers, the second with no regions. Row 1's colour cell is clicked, so the chooser
        // acts on a layer that is not current at first.
        ASSERT_TRUE (scene.load (layersXml ({ 1, 0 })));
        AnnotationsDialog dialog (scene.view, nullptr);
        auto& content = dialog.getLayerTable();

        auto* cell = dynamic_cast<juce::ShapeButton*> (content.getTable().getCellComponent (2, 1));
        ASSERT_NE (cell, nullptr);
        EXPECT_EQ (cell->getName(), "Color");
        content.buttonClicked (cell);

        // Exactly one chooser was shown. Clicking a colour cell also selects its row and makes its
        // layer current.
        ASSERT_EQ (dialogs.count ("dialog"), 1);
        EXPECT_EQ (dialogs.shown.back().title, "Choose Layer Color");
        EXPECT_EQ (content.getTable().getSelectedRow(), 1);
        EXPECT_EQ (scene.view.document.getCurrentLayerId(), 2);
        const auto& layer = scene.view.document.getLayers()[1];
        EXPECT_EQ (layer.getColor(), c.expected);
        // The LineColor attribute must stay in step with the colour, converted through
        // colourToValue.
        EXPECT_EQ (layer.getAttribute ("LineColor").getIntValue(), AnnotationLayer::colourToValue (c.expected));
        EXPECT_EQ (scene.view.document.isModified(), c.modified);

        // The cell shows the layer's colour.
        cell->setSize (20, 10);
        const auto image = cell->createComponentSnapshot (cell->getLocalBounds(), true, 1.0f);
        EXPECT_EQ (image.getPixelAt (10, 5), c.expected);
    }
}

// Checks the colour chooser on its own: unlike the main dialog, it is centred exactly, with an
// offset of half its 300 by 300 size.
TEST (AnnotationsDialog, ColourChooserItself)
{
    ColorDialog dialog (juce::Colour (10, 20, 30), nullptr);
    EXPECT_EQ (dialog.getName(), "Choose Layer Color");
    EXPECT_FALSE (dialog.isResizable());
    const auto centre = ColorDialog::workAreaCentre (nullptr);
    EXPECT_EQ (dialog.getBounds(), juce::Rectangle<int> (centre.x - 150, centre.y - 150, 300, 300));
    auto& dlg = dialog.getDlg();
    EXPECT_EQ (dlg.getSelector().getCurrentColour(), juce::Colour (10, 20, 30));

    // The chooser's content height includes the title bar. OK and Cancel sit 40 px above the
    // usable bottom, at the left and right edges, and the selector fills the space above them.
    const int t = dialog.getTitleBarHeight(), w = dlg.getWidth(), h = dlg.getHeight();
    EXPECT_EQ (dlg.getOkButton().getBounds(), juce::Rectangle<int> (16, h - t - 40, 60, 24));
    EXPECT_EQ (dlg.getCancelButton().getBounds(), juce::Rectangle<int> (w - 76, h - t - 40, 60, 24));
    EXPECT_EQ (dlg.getSelector().getBounds(), juce::Rectangle<int> (16, 8, w - 32, h - t - 64));

    // Cancel keeps the colour it came with; OK takes the selector's.
    dlg.getSelector().setCurrentColour (juce::Colours::blue);
    // Cancel leaves the selector showing blue, so the following OK still takes blue. The order of
    // the two clicks matters.
    dlg.buttonClicked (&dlg.getCancelButton());
    EXPECT_EQ (dialog.getColour(), juce::Colour (10, 20, 30));
    dlg.buttonClicked (&dlg.getOkButton());
    EXPECT_EQ (dialog.getColour(), juce::Colours::blue);
}

// Checks editing region labels and deleting regions through the region table.
TEST (AnnotationsDialog, DeletingAndRelabellingRegions)
{
    Scene scene;
    ASSERT_TRUE (scene.load (layersXml ({ 2 })));
    // Neither selected nor labelled: the document draws both.
    ASSERT_EQ (scene.view.getNumChildComponents(), 0);
    AnnotationsDialog dialog (scene.view, nullptr);
    auto& content = dialog.getLayerTable();
    auto& regions = content.getRegionTable();

    // A label typed into the table reaches the region and the document.
    auto* text = dynamic_cast<juce::TextEditor*> (regions.getTable().getCellComponent (2, 1));
    ASSERT_NE (text, nullptr);
    text->setText ("Second", false);
    regions.textEditorReturnKeyPressed (*text);
    // Regions are looked up by layer and position: (0, 1) is layer 0's second region.
    EXPECT_EQ (scene.region (0, 1)->getText(), "Second");
    EXPECT_TRUE (scene.view.document.isModified());
    // Its label shows, drawn by the document: no component is made for it.
    EXPECT_EQ (scene.region (0, 1)->getParentComponent(), nullptr);
    scene.region (0, 1)->follow (50.0, 0);
    // After the follow call, the document finds the label at the centre of the region's drawn
    // label bounds.
    EXPECT_TRUE (scene.view.document.labelAt (scene.region (0, 1)->getDrawnLabelBounds ({}).getCentre()));

    // "DelItem" deletes the selected region (row 0) from the document.
    EXPECT_EQ (regions.getTable().getSelectedRow(), 0);
    // Deleting row 0 shifts the labelled region to index 0. The dialog's own copy of layer 0 loses
    // the region too, so its table and copies stay in step.
    content.buttonClicked (&content.getDelItemButton());
    ASSERT_EQ (scene.view.document.getLayers()[0].getRegions().size(), 1u);
    EXPECT_EQ (scene.region (0, 0)->getText(), "Second");
    EXPECT_EQ (regions.getNumRows(), 1);
    EXPECT_EQ (content.getCopies().getCopy (0)->getRegions().size(), 1u);
    EXPECT_TRUE (content.getDelItemButton().isEnabled());

    // The last row is selected again before the second delete, which leaves the layer empty and
    // disables the button.
    regions.getTable().selectRow (0);
    content.buttonClicked (&content.getDelItemButton());
    EXPECT_TRUE (scene.view.document.getLayers()[0].getRegions().empty());
    EXPECT_FALSE (content.getDelItemButton().isEnabled());
    EXPECT_EQ (scene.view.getNumChildComponents(), 0);
    // The dialog's copies held the regions until now; they leave the view
    // when it closes.
    EXPECT_EQ (regions.removeSelectedRegion(), -1);
}

TEST (AnnotationsDialog, ALabelTooLongToTypeShowsItsStartAndStays)
{
    // The table's cell of a label of 20,000 characters shows the start of
    // it and cannot be typed in; committing leaves the label as it is. A
    // label of 10,000 can be typed in whole.
    Scene scene;
    // Two regions get a label too long to type and a shorter one that can be typed, so both kinds
    // of cell are built side by side.
    ASSERT_TRUE (scene.load (layersXml ({ 2 })));
    const auto longLabel = juce::String::repeatedString ("w", 20000);
    const auto typable = juce::String::repeatedString ("w", 10000);
    scene.region (0, 0)->setText (longLabel);
    scene.region (0, 1)->setText (typable);
    AnnotationsDialog dialog (scene.view, nullptr);
    auto& regions = dialog.getLayerTable().getRegionTable();

    auto* tooLong = dynamic_cast<juce::TextEditor*> (regions.getTable().getCellComponent (2, 0));
    ASSERT_NE (tooLong, nullptr);
    EXPECT_TRUE (tooLong->isReadOnly());
    // A truncated cell's text is bounded by the characters looked at plus the line count plus one,
    // and it ends with the marker string.
    EXPECT_LE (tooLong->getText().length(), label_text::mostCharactersLookedAt + label_text::mostLines + 1);
    EXPECT_TRUE (tooLong->getText().endsWith (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"))));
    auto* whole = dynamic_cast<juce::TextEditor*> (regions.getTable().getCellComponent (2, 1));
    ASSERT_NE (whole, nullptr);
    EXPECT_FALSE (whole->isReadOnly());
    EXPECT_EQ (whole->getText(), typable);

    // Committing from a read-only, shortened cell must not overwrite the full label, so nothing
    // changes and the document stays unmodified.
    regions.commitAllText();
    EXPECT_EQ (scene.region (0, 0)->getText(), longLabel);
    EXPECT_EQ (scene.region (0, 1)->getText(), typable);
    EXPECT_FALSE (scene.view.document.isModified());
}

// Checks that destroying the dialog commits a name that was typed but never entered.
TEST (AnnotationsDialog, ClosingCommitsWhatIsBeingTyped)
{
    Scene scene;
    ASSERT_TRUE (scene.load (layersXml ({ 1 })));
    {
        auto dialog = std::make_unique<AnnotationsDialog> (scene.view, nullptr);
        // The dialog is made visible so the editor can take keyboard focus. The name is committed
        // when that focus is lost on destruction.
        dialog->setVisible (true);
        auto* editor = nameEditor (dialog->getLayerTable(), 0);
        ASSERT_NE (editor, nullptr);
        editor->grabKeyboardFocus();
        editor->setText ("Typed, not yet entered", false);
        // The dialog is destroyed inside the block, so the name must already be in the document
        // when checked after it.
        dialog.reset();
    }
    EXPECT_EQ (scene.view.document.getLayers()[0].getName(), "Typed, not yet entered");
    EXPECT_TRUE (scene.view.document.isModified());
}

TEST (AnnotationsDialog, OkEndsTheDialog)
{
    Scene scene;
    AnnotationsDialog dialog (scene.view, nullptr);
    // Passing false to enterModalState asks JUCE not to delete the dialog when it is dismissed, so
    // the stack object stays valid after OK.
    dialog.enterModalState (false);
    ASSERT_TRUE (dialog.isCurrentlyModal());
    dialog.getLayerTable().buttonClicked (&dialog.getLayerTable().getOkButton());
    EXPECT_FALSE (dialog.isCurrentlyModal());
}

TEST (AnnotationsDialog, RunThroughTheDialogSeam)
{
    // The command's road: built, run modally, destroyed; what the user did
    // in it is in the document at once.
    ScriptedDialogs dialogs;
    // The handler stands in for the user while the dialog is shown modally: it adds a layer and
    // then presses OK.
    dialogs.dialogHandlers.push_back ([] (juce::DialogWindow& window)
    {
        auto& content = dynamic_cast<AnnotationsDialog&> (window).getLayerTable();
        content.buttonClicked (&content.getAddButton());
        content.buttonClicked (&content.getOkButton());
        return 0;
    });
    Scene scene;
    // run builds, shows and destroys the dialog through the dialog seam. Layer 1 must be in the
    // document once run returns.
    AnnotationsDialog::run (scene.view, &scene.holder);
    ASSERT_EQ (dialogs.count ("dialog"), 1);
    EXPECT_EQ (dialogs.shown[0].title, "Annotations");
    EXPECT_EQ (layerIds (scene.view.document), "1 ");
}
