/*
 * A graph panel that plots the values along one row of the viewed image. A GraphThread samples the
 * row and posts graphDataReadyCommand; the panel then takes that pass's samples by generation into
 * its GraphPath plot, updates the value axis and marks the visible stretch on the view. Every row
 * request goes through sampleRow, which hands the row to the thread and keeps the panel busy until
 * setReady. The plot is created when first needed: on layout, on a settings load or when data
 * arrives. loadSettings and saveSettings keep the plot size, scroll position, row and scales in
 * the image settings file.
 */
#include "graph/AdvancedGraphDlg.h"

#include "annotations/AnnotationValues.h"
#include "graph/GraphDialogs.h"
#include "platform/gui/UserDialogs.h"
#include "views/ImageSettingsFile.h"
#include "views/ImageView.h"
#include "views/UserSettingsValues.h"

namespace
{
    int32_t channelOf (ImageView* view)
    {
        return view != nullptr ? view->getChannel() : int32_t (defaultDisplayChannel);
    }

    juce::Point<int> fullSizeOf (ImageView* view)
    {
        int width = 0, height = 0;
        if (view != nullptr)
            view->getFullSize (width, height);
        return { width, height };
    }

    bool showsColour (int32_t channel) { return channel == 3 || channel == 6; }
}

// Each part is built from the view's channel and full size; with a null view these fall back to
// defaultDisplayChannel and (0, 0). The displayed scale is kept at 1 or more.
AdvancedGraphDlg::AdvancedGraphDlg (juce::Rectangle<int> area, int displayedScale, ImageView* sampledView)
    : visibleArea (area),
      visibleScale (juce::jmax (1, displayedScale)),
      view (sampledView),
      axis (this, graphMaxValue (channelOf (sampledView)), float (graphMaxValue (channelOf (sampledView)))),
      toolbar (this, juce::jmax (fullSizeOf (sampledView).x, fullSizeOf (sampledView).y), showsColour (channelOf (sampledView))),
      levelSize (fullSizeOf (sampledView)),
      channel (channelOf (sampledView))
{
    thread = std::make_unique<GraphThread> (sampledView, this);

    closeButton.reset (getLookAndFeel().createDocumentWindowButton (juce::DocumentWindow::closeButton));
    closeButton->setSize (graphpanel::closeButtonSize, graphpanel::closeButtonSize);
    closeButton->addListener (this);
    addAndMakeVisible (*closeButton);

    graphViewport.setSize (100, 100);
    addAndMakeVisible (graphViewport);
    addAndMakeVisible (upButton);
    addAndMakeVisible (downButton);
    addAndMakeVisible (axis);
    addAndMakeVisible (toolbar);
    toolbar.addKeyListener (this);
    setWantsKeyboardFocus (true);
    // Window tests find the docked panel and its plot by these ids in the
    // event lines.
    setComponentID ("graph-panel");
    graphViewport.setComponentID ("graph-plot");

    // The panel is busy from the start: the row buttons are disabled and the wait cursor shows
    // until the first pass reaches setReady.
    setBusy();
    updateScrollButtons();
}

AdvancedGraphDlg::~AdvancedGraphDlg()
{
    // The thread first: its passes may still post to the panel.
    thread = nullptr;
    toolbar.removeKeyListener (this);
    if (closeButton != nullptr)
        closeButton->removeListener (this);
    graphViewport.setLineUpdate (false);
    plot = nullptr;
    graphViewport.setViewedComponent (nullptr, true);
}

ImageView* AdvancedGraphDlg::getView() const
{
    return view.getComponent();
}

// --- Settings

void AdvancedGraphDlg::loadLineColor (juce::PropertiesFile* userSettings)
{
    GraphLineColour colour;
    colour.load (userSettings);
    lineColour = juce::Colour (juce::uint8 (colour.red), juce::uint8 (colour.green), juce::uint8 (colour.blue),
                               juce::uint8 (colour.alpha));
}

void AdvancedGraphDlg::saveLineColor (juce::PropertiesFile* userSettings) const
{
    GraphLineColour colour { lineColour.getRed(), lineColour.getGreen(), lineColour.getBlue(), lineColour.getAlpha() };
    colour.save (userSettings);
}

// Nothing is applied unless the file is valid and its graphIsValid key parses as a non-zero
// integer. A missing key is read as absent by the lambda, not as empty text. Once the values are
// applied, settingsLoaded makes layouts sample storedRow instead of the row under the visible
// area, until the first pass arrives.
void AdvancedGraphDlg::loadSettings (const ImageSettingsFile& file)
{
    if (! file.isValid())
        return;
    auto read = [&file] (const char* key) -> std::optional<std::string>
    {
        if (! file.containsKey (key))
            return std::nullopt;
        return file.getValue (key).toStdString();
    };

    const auto isValid = read (ImageSettingsKeys::graphIsValid);
    const auto flag = isValid ? annotation_values::parseInt (*isValid) : std::nullopt;
    if (! flag || *flag == 0)
        return;

    settingsLoaded = true;
    const auto values = graphpanel::readWindowValues (read, levelSize.x, levelSize.y);
    storedRow = values.row;

    if (plot == nullptr)
        createPlot();
    plot->loadScaleSettings (file);
    axis.setRange (plot->getScales().viewStart, plot->getScales().viewEnd);
    updateScrollButtons();
    // The plot is sized before the view position is set, because the viewport limits the position
    // to the viewed component's size.
    plot->setSize (values.width, values.height);
    graphViewport.setViewPosition (values.viewX, values.viewY);
}

void AdvancedGraphDlg::saveSettings (ImageSettingsFile& file)
{
    // Without a plot the size is stored as 0 by 0, and a negative row is stored as 0. graphIsValid
    // is always set, so the next loadSettings applies these values.
    file.setValue (ImageSettingsKeys::graphWidth, plot != nullptr ? plot->getWidth() : 0);
    file.setValue (ImageSettingsKeys::graphHeight, plot != nullptr ? plot->getHeight() : 0);
    file.setValue (ImageSettingsKeys::graphViewX, graphViewport.getViewPositionX());
    file.setValue (ImageSettingsKeys::graphViewY, graphViewport.getViewPositionY());
    file.setValue (ImageSettingsKeys::graphRow, juce::jmax (0, thread->getRow()));
    file.setValue (ImageSettingsKeys::graphIsValid, 1);
    if (plot != nullptr)
        plot->saveScaleSettings (file);
}

// --- The plot and the row

void AdvancedGraphDlg::createPlot()
{
    // The viewport takes the plot with deletion when no longer needed; the axis, the font and the
    // hover label are then tied to it, and the axis takes its first view range.
    plot = new GraphPath (getView());
    plot->setFont (axis.getFont());
    graphViewport.setViewedComponent (plot, true);
    axis.setPlot (plot);
    plot->setHoverLabel (toolbar.getHoverLabel());
    axis.setRange (plot->getScales().viewStart, plot->getScales().viewEnd);
    updateScrollButtons();
}

float AdvancedGraphDlg::fitScale() const
{
    // This is the horizontal scale at which the whole level width fills the viewport: a 2000-pixel
    // level in a 500-pixel viewport gives 0.25. It is 1 before layout or for an empty level.
    if (levelSize.x <= 0 || graphViewport.getWidth() <= 0)
        return 1.0f;
    return float (graphViewport.getWidth()) / float (levelSize.x);
}

void AdvancedGraphDlg::sampleRow (int32_t row)
{
    thread->setRow (row);
    setBusy();
}

void AdvancedGraphDlg::setBusy()
{
    // Only the row buttons are disabled; the zoom and other items stay usable while a pass runs.
    busy = true;
    for (int id : { GraphToolbarIds::rowUp, GraphToolbarIds::rowDown })
        if (auto* item = toolbar.findItem (id))
            item->setEnabled (false);
    setMouseCursor (juce::MouseCursor::WaitCursor);
    if (plot != nullptr)
        plot->setMouseCursor (juce::MouseCursor::WaitCursor);
}

void AdvancedGraphDlg::setReady (int32_t row)
{
    busy = false;
    // rowUp is enabled only above row 0, and rowDown only when the thread reports a further row.
    if (auto* item = toolbar.findItem (GraphToolbarIds::rowUp))
        item->setEnabled (row > 0);
    if (auto* item = toolbar.findItem (GraphToolbarIds::rowDown))
        item->setEnabled (thread->canMoveDown());
    setMouseCursor (juce::MouseCursor::NormalCursor);
    if (plot != nullptr)
        plot->setMouseCursor (juce::MouseCursor::NormalCursor);
}

void AdvancedGraphDlg::setGraphLine (int x, int row, int n)
{
    // With line updates off, the first pass after this leaves the view's profile line untouched,
    // since graphDataReady updates the line only when the flag was already on.
    graphViewport.setLineUpdate (false);
    if (plot != nullptr)
    {
        const double scale = graphpanel::lineScale (graphViewport.getMaximumVisibleWidth(), n,
                                                    plot->getScales().minHorizontal);
        plot->setHorizontalScale (float (scale));
        // The view starts at column x times the horizontal scale, clamped to maxCoordinate: x =
        // 300 at scale 2 scrolls to 600.
        const double position = std::clamp (double (juce::jmax (0, x)) * plot->getScales().horizontal, 0.0,
                                            double (graphpanel::maxCoordinate));
        graphViewport.setViewPosition (int (position), graphViewport.getViewPositionY());
        updateZoomItems();
    }
    // The running pass is stopped before the new row is requested.
    thread->stop();
    sampleRow (row);
}

void AdvancedGraphDlg::showVisibleStretch()
{
    auto* shown = getView();
    if (plot == nullptr || shown == nullptr || plot->getSamples().empty())
        return;
    // The visible x range of the viewport is mapped back to level columns through the horizontal
    // scale, and that stretch of the plotted row is drawn on the view in lineColour.
    const auto stretch = graphpanel::visibleStretch (graphViewport.getViewPositionX(), graphViewport.getViewWidth(),
                                                     plot->getScales().horizontal, levelSize.x);
    shown->setProfileLine (plot->getRow(), stretch.first, stretch.last, lineColour);
}

// --- Layout

void AdvancedGraphDlg::parentSizeChanged()
{
    if (auto* parent = getParentComponent())
        layoutIn (parent->getWidth(), parent->getHeight());
}

void AdvancedGraphDlg::layoutIn (int parentWidth, int parentHeight)
{
    const int fontHeight = juce::roundToInt (axis.getFont().getHeight());
    // The axis labels get room for five digits on a 16-bit channel and three otherwise.
    const int textWidth = axis.getFont().getStringWidth (isSixteenBitChannel (channel) ? "65536" : "255");
    const auto l = graphpanel::layout (docked, parentWidth, parentHeight, fontHeight,
                                       graphViewport.getScrollBarThickness(), textWidth);
    auto rect = [] (const graphpanel::Rect& r) { return juce::Rectangle<int> (r.x, r.y, r.width, r.height); };

    // Only a docked panel sets its own bounds; otherwise its bounds are left to its container.
    if (docked)
        setBounds (rect (l.panel));
    toolbar.setBounds (rect (l.toolbar));
    closeButton->setBounds (rect (l.closeButton));
    graphViewport.setBounds (rect (l.graphViewport));
    axis.setBounds (rect (l.axis));
    upButton.setBounds (rect (l.upButton));
    downButton.setBounds (rect (l.downButton));
    // The close button is brought to the front after everything is placed, so it is drawn above
    // anything over its corner.
    closeButton->toFront (false);

    const float fit = fitScale();
    // On the first layout the plot gets the viewport's width and a height scaled by the vertical
    // scale, and it starts fitted. Without loaded settings, the first row is worked out from the
    // visible area's top and height at the displayed scale, and that row is sampled.
    if (plot == nullptr)
    {
        createPlot();
        plot->setSize (graphViewport.getWidth(), juce::roundToInt (graphViewport.getHeight() * plot->getScales().vertical));
        plot->setMinimumHorizontalScale (fit);
        plot->setHorizontalScale (fit);
        if (! settingsLoaded)
        {
            storedRow = graphpanel::firstRow (visibleArea.getY(), visibleArea.getHeight(), visibleScale);
            sampleRow (storedRow);
        }
    }

    plot->setMinimumHorizontalScale (fit);
    plot->setHoverLabel (toolbar.getHoverLabel());
    // While settingsLoaded holds, each layout requests storedRow again, which keeps the saved row
    // rather than the computed one.
    if (settingsLoaded)
        sampleRow (storedRow);
    updateZoomItems();
}

// --- Messages and input

void AdvancedGraphDlg::handleCommandMessage (int commandId)
{
    if (commandId == graphDataReadyCommand)
        graphDataReady (thread->getGeneration());
}

void AdvancedGraphDlg::graphDataReady (int generation)
{
    GraphSamples samples;
    int32_t row = 0;
    if (! thread->takeSamples (generation, samples, row))
        return;   // a pass that was replaced, or already taken

    setReady (row);
    if (plot == nullptr)
        createPlot();
    // setSamples is told whether settings were just loaded; the flag is then cleared, so only this
    // first pass after loadSettings sees it.
    plot->setSamples (std::move (samples), settingsLoaded, row);
    settingsLoaded = false;
    plot->rebuildCurves();
    axis.setRange (plot->getScales().viewStart, plot->getScales().viewEnd);
    toolbar.setRowText (juce::String (row));
    // The view's stretch is redrawn only if line updates were already on. Turning them on
    // afterwards lets later passes after setGraphLine update the line.
    if (graphViewport.getLineUpdate())
        showVisibleStretch();
    graphViewport.setLineUpdate (true);
    updateZoomItems();
}

bool AdvancedGraphDlg::keyPressed (const juce::KeyPress& key)
{
    return keyPressed (key, this);
}

bool AdvancedGraphDlg::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // The arrow keys move the row by one within the thread's limits. At a limit, or for any other
    // key, the method returns false so the key is not consumed.
    const int32_t row = thread->getRow();
    if (key.getKeyCode() == juce::KeyPress::downKey)
    {
        if (! thread->canMoveDown())
            return false;
        sampleRow (row + 1);
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::upKey)
    {
        if (row <= 0)
            return false;
        sampleRow (row - 1);
        return true;
    }
    return false;
}

void AdvancedGraphDlg::buttonClicked (juce::Button* button)
{
    if (button == closeButton.get())
    {
        closePanel();   // may delete the panel: nothing after this
        return;
    }
    // Toolbar items arrive here as buttons and are dispatched by their item id.
    if (auto* item = dynamic_cast<juce::ToolbarItemComponent*> (button))
        itemClicked (item->getItemId());
}

void AdvancedGraphDlg::closePanel()
{
    // A docked panel is undocked by its dock; inside a dialog window the modal loop ends with 1.
    if (auto* dock = findParentComponentOfClass<GraphPanelDock>())
        dock->undockGraphPanel();
    else if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (1);
}

void AdvancedGraphDlg::updateZoomItems()
{
    if (plot == nullptr)
        return;
    const auto& scales = plot->getScales();
    if (auto* item = toolbar.findItem (GraphToolbarIds::zoomIn))
        item->setEnabled (scales.horizontal < scales.maxHorizontal);
    if (auto* item = toolbar.findItem (GraphToolbarIds::zoomOut))
        item->setEnabled (scales.horizontal > scales.minHorizontal);
}

void AdvancedGraphDlg::zoomHorizontally (bool in)
{
    if (plot == nullptr)
        return;
    const int oldWidth = plot->getWidth();
    const int oldX = graphViewport.getViewPositionX();
    const bool changed = in ? plot->zoomInHorizontally() : plot->zoomOutHorizontally();
    // The zoom items are refreshed even when the zoom did not change. On a change, keptScrollX
    // recomputes the scroll position from the old and new plot widths and the view width, and then
    // the viewport lays out again.
    updateZoomItems();
    if (! changed)
        return;

    const int x = graphpanel::keptScrollX (oldX, oldWidth, plot->getWidth(), graphViewport.getViewWidth());
    graphViewport.setViewPosition (x, graphViewport.getViewPositionY());
    graphViewport.resized();
    showVisibleStretch();
}

void AdvancedGraphDlg::itemClicked (int itemId)
{
    switch (itemId)
    {
        case GraphToolbarIds::zoomIn:  zoomHorizontally (true); break;
        case GraphToolbarIds::zoomOut: zoomHorizontally (false); break;

        case GraphToolbarIds::rowUp:
            if (thread->getRow() >= 1)
                sampleRow (thread->getRow() - 1);
            break;

        case GraphToolbarIds::rowDown:
            if (thread->canMoveDown())
                sampleRow (thread->getRow() + 1);
            break;

        case GraphToolbarIds::rowDisplay:
        {
            // The dialog opens on the current row (0 if negative), bounded by the thread's last
            // row, and the chosen row is sampled only when the dialog returns 1.
            PositionDialog dialog (juce::jmax (0, thread->getRow()), thread->getLastRow());
            if (userDialogs().runModal (dialog) == 1)
                sampleRow (dialog.getRow());
            break;
        }

        case GraphToolbarIds::redChannel:
        case GraphToolbarIds::greenChannel:
        case GraphToolbarIds::blueChannel:
            if (auto* item = toolbar.findItem (itemId))
            {
                // The item is toggled by hand. Its offset from redChannel selects the plot
                // channel, so red gives 0.
                const bool on = ! item->getToggleState();
                item->setToggleState (on, juce::dontSendNotification);
                if (plot != nullptr)
                    plot->setChannelVisible (itemId - GraphToolbarIds::redChannel, on);
            }
            break;

        case GraphToolbarIds::lineColour:
        {
            LineColorDialog dialog (lineColour);
            if (userDialogs().runModal (dialog) == 1)
            {
                // The new colour is used for the next stretch and applied at once to a profile
                // line that the view already shows.
                lineColour = dialog.getColour();
                if (auto* shown = getView())
                    if (auto* line = shown->getProfileLine())
                    {
                        line->setLineColor (lineColour);
                        line->repaint();
                    }
            }
            break;
        }

        case GraphToolbarIds::valueRange:
        {
            HorizScaleDialog dialog (juce::roundToInt (axis.getViewStart()), juce::roundToInt (axis.getViewEnd()),
                                     axis.getMaximum());
            if (userDialogs().runModal (dialog) == 1 && plot != nullptr)
            {
                const int lower = dialog.getStart();
                const int upper = dialog.getEnd();
                plot->setValueRange (upper, lower);
                // The axis takes the plot's view range after setValueRange, so the axis follows
                // the plot.
                axis.setRange (plot->getScales().viewStart, plot->getScales().viewEnd);
            }
            break;
        }

        default:
            break;
    }
}

// --- The value axis's buttons

void AdvancedGraphDlg::updateScrollButtons()
{
    // The up button is enabled while the axis view ends below its maximum, and the down button
    // while the view starts above 0.
    upButton.setEnabled (float (axis.getMaximum()) > axis.getViewEnd());
    downButton.setEnabled (axis.getViewStart() > 0.0f);
}

void AdvancedGraphDlg::scrollValueStep (bool up)
{
    if (up)
        axis.scrollUp();
    else
        axis.scrollDown();
}
