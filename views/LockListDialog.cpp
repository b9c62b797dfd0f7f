/*
 * Builds the "Set Locked Views" dialog. The content component describes the open viewports for
 * LockListRules, lists the rows those rules choose and keeps one tick per listed row in its own
 * vector. The table shows a filename column and a column of RowToggle boxes; each box writes into
 * that vector through setTicked, and Check All overwrites the whole vector. OK turns the ticks and
 * each viewport's current group into Rows and lets planOk decide. It applies the plan's leaves
 * before its joins and ends the modal run with 1, while Cancel and the close button end it with 0.
 * The window class sizes and positions the content and passes its title bar height down for
 * layout.
 */
#include "views/LockListDialog.h"

#include "platform/gui/UserDialogs.h"
#include "views/MyViewport.h"
#include "views/ScrollLockHandler.h"

#include <algorithm>

namespace
{
    // Column IDs given to the header; the model callbacks branch on them, and JUCE column IDs must
    // be above zero.
    constexpr int lockedColumn = 1;
    constexpr int filenameColumn = 2;

    // The look's toggles are drawn for dark backgrounds; the dialog is white.
    void showOnWhite (juce::ToggleButton& toggle)
    {
        toggle.setColour (juce::ToggleButton::textColourId, juce::Colours::black);
        toggle.setColour (juce::ToggleButton::tickColourId, juce::Colours::black);
        toggle.setColour (juce::ToggleButton::tickDisabledColourId, juce::Colours::grey);
    }

    // Pointer identity, not path: the first matching position, or -1 when the viewport is absent.
    int indexOf (const std::vector<MyViewport*>& documents, const MyViewport* viewport)
    {
        const auto it = std::find (documents.begin(), documents.end(), viewport);
        return it != documents.end() ? static_cast<int> (it - documents.begin()) : -1;
    }
}

// Gives one Document per viewport, in the same order, with its group's key and member count. A
// viewport in no group keeps group -1 and size 0. Every pointer is dereferenced, so none may be
// null.
std::vector<LockListRules::Document> describeForLocking (const std::vector<MyViewport*>& documents)
{
    std::vector<LockListRules::Document> described;
    for (MyViewport* viewport : documents)
    {
        LockListRules::Document d;
        ViewportLockMember member (*viewport);
        if (ScrollLockHandler* group = ScrollLockGroups::groupOf (member))
        {
            d.group = group->getSerial();
            d.groupSize = group->getMemberCount();
        }
        described.push_back (d);
    }
    return described;
}

//==============================================================================
// A row's tick box; it tells the dialog the row it stands for.
class LockListDlg::RowToggle : public juce::ToggleButton
{
public:
    // onClick reads row at click time, so a toggle that the table reuses for another row reports
    // the row refreshComponentForCell last gave it.
    explicit RowToggle (LockListDlg& d) : owner (d)
    {
        showOnWhite (*this);
        onClick = [this] { owner.setTicked (row, getToggleState()); };
    }

    LockListDlg& owner;
    // Stays -1 until refreshComponentForCell assigns it; setTicked ignores -1.
    int row = -1;
};

LockListDlg::LockListDlg (MyViewport& openedFor, const std::vector<MyViewport*>& documents)
{
    // When openedFor is not among the documents it is put at the front, so buildList gets a valid
    // index; with -1 it would return no rows at all.
    std::vector<MyViewport*> known (documents);
    if (indexOf (known, &openedFor) < 0)
        known.insert (known.begin(), &openedFor);
    const auto described = describeForLocking (known);
    // The rows come back as indices into known, in panel order.
    for (int index : LockListRules::buildList (described, indexOf (known, &openedFor)))
    {
        // Records where the opened-for view lands, so pressOk can prefer it as the anchor.
        if (known[size_t (index)] == &openedFor)
            openedForRow = static_cast<int> (listed.size());
        listed.push_back (known[size_t (index)]);
        // A row starts ticked only when its viewport is already locked to another one (a group of
        // two or more).
        ticks.push_back (LockListRules::startsTicked (described[size_t (index)]));
    }

    showOnWhite (checkAllButton);
    checkAllButton.addListener (this);
    addAndMakeVisible (checkAllButton);

    auto& header = table.getHeader();
    // Min, max and initial width are all 70, so the Locked column never changes width.
    header.addColumn ("Locked", lockedColumn, 70, 70, 70,
                      juce::TableHeaderComponent::visible | juce::TableHeaderComponent::draggable
                          | juce::TableHeaderComponent::appearsOnColumnMenu);
    // Minimum 200 and no maximum (-1); layout overwrites the initial 688 with the window's width.
    header.addColumn ("Filename", filenameColumn, 688, 200, -1,
                      juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable
                          | juce::TableHeaderComponent::draggable | juce::TableHeaderComponent::appearsOnColumnMenu);
    // The table pulls its row count, painting and cell components from this object; the destructor
    // clears the link.
    table.setModel (this);
    table.setColour (juce::ListBox::backgroundColourId, juce::Colours::white);
    table.setColour (juce::ListBox::outlineColourId, juce::Colour (240, 240, 240));
    table.setOutlineThickness (1);
    addAndMakeVisible (table);

    okButton.addListener (this);
    cancelButton.addListener (this);
    addAndMakeVisible (okButton);
    addAndMakeVisible (cancelButton);
}

LockListDlg::~LockListDlg()
{
    // The table member is destroyed after this body runs, so the model is unset first and the
    // table cannot call back into a half-destroyed object.
    table.setModel (nullptr);
}

// Both the 8-bit and the 16-bit variant of a channel get the same suffix; other channels, and a
// viewport without a view, give the bare path.
juce::String LockListDlg::rowText (MyViewport& viewport)
{
    juce::String text (viewport.getImagePath());
    if (ImageView* view = viewport.getView())
        switch (view->getChannel())
        {
            case DisplayChannel_Red:   case DisplayChannel_Red16:   text << ":Red"; break;
            case DisplayChannel_Green: case DisplayChannel_Green16: text << ":Green"; break;
            case DisplayChannel_Blue:  case DisplayChannel_Blue16:  text << ":Blue"; break;
            default: break;
        }
    return text;
}

bool LockListDlg::isTicked (int row) const
{
    // Any row outside the list reads as unticked.
    return row >= 0 && row < static_cast<int> (ticks.size()) && ticks[size_t (row)];
}

void LockListDlg::setTicked (int row, bool ticked)
{
    // Out-of-range rows, such as a toggle still at -1, change nothing.
    if (row < 0 || row >= static_cast<int> (ticks.size()))
        return;
    ticks[size_t (row)] = ticked;
    // updateContent makes the table call refreshComponentForCell again, so visible toggles show
    // the vector's value.
    table.updateContent();
    table.repaint();
}

void LockListDlg::checkAll (bool ticked)
{
    // dontSendNotification keeps buttonClicked from being entered again for this change.
    checkAllButton.setToggleState (ticked, juce::dontSendNotification);
    std::fill (ticks.begin(), ticks.end(), ticked);
    table.updateContent();
    table.repaint();
}

// Groups are read again here rather than taken from the constructor's description, so OK acts on
// the lock state as it is now.
void LockListDlg::pressOk()
{
    std::vector<LockListRules::Row> rows;
    for (size_t i = 0; i < listed.size(); ++i)
    {
        LockListRules::Row row;
        row.ticked = ticks[i];
        ViewportLockMember member (*listed[i]);
        if (ScrollLockHandler* group = ScrollLockGroups::groupOf (member))
        {
            row.group = group->getSerial();
            row.groupSize = group->getMemberCount();
        }
        rows.push_back (row);
    }

    // openedForRow is only a preference: a ticked row that is already locked wins over it.
    const LockListRules::Plan plan = LockListRules::planOk (rows, openedForRow);
    // Leaves go first, as the plan requires, so unticked views are out of their groups before
    // anything joins.
    for (int row : plan.leaves)
    {
        ViewportLockMember member (*listed[size_t (row)]);
        ScrollLockGroups::setGroup (member, nullptr);
    }
    // The anchor is -1 when fewer than two rows are ticked; then only leaves happen.
    if (plan.anchor >= 0)
    {
        ViewportLockMember anchor (*listed[size_t (plan.anchor)]);
        // When the anchor needs a group, the plan lists the anchor first in joins, so it is joined
        // to itself before the others follow.
        for (int row : plan.joins)
        {
            ViewportLockMember member (*listed[size_t (row)]);
            ScrollLockGroups::join (anchor, member);
        }
    }
    // 1 tells the runner that OK was pressed; Cancel and the close button use 0.
    endRun (1);
}

void LockListDlg::pressCancel()
{
    endRun (0);
}

// Does nothing unless the content sits in a DialogWindow that is currently modal, so the content
// can be driven without a window.
void LockListDlg::endRun (int result)
{
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        if (window->isCurrentlyModal (false))
            window->exitModalState (result);
}

int LockListDlg::getNumRows()
{
    return static_cast<int> (listed.size());
}

// Every row gets a white fill and a 1-pixel frame: black when selected, light grey otherwise.
void LockListDlg::paintRowBackground (juce::Graphics& g, int, int width, int height, bool selected)
{
    g.fillAll (juce::Colours::white);
    g.setColour (selected ? juce::Colours::black : juce::Colour (240, 240, 240));
    g.drawRect (0, 0, width, height, 1);
}

void LockListDlg::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool)
{
    // Only the filename column is painted here; the Locked column shows a toggle component
    // instead.
    if (columnId != filenameColumn || row < 0 || row >= getNumRows())
        return;
    g.setColour (juce::Colours::black);
    // Inset by 2 pixels on each side; the last argument shortens long paths with an ellipsis.
    g.drawText (rowText (*listed[size_t (row)]), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
}

// Cells outside the Locked column get no component: any component JUCE hands back for them is
// deleted and nullptr is returned.
juce::Component* LockListDlg::refreshComponentForCell (int row, int columnId, bool, juce::Component* existing)
{
    if (columnId != lockedColumn)
    {
        delete existing;
        return nullptr;
    }
    // A RowToggle handed back is reused; anything else is deleted and replaced by a new one.
    auto* toggle = dynamic_cast<RowToggle*> (existing);
    if (toggle == nullptr)
    {
        delete existing;
        toggle = new RowToggle (*this);
    }
    toggle->row = row;
    // dontSendNotification keeps the onClick handler from writing the value it is only being
    // shown.
    toggle->setToggleState (isTicked (row), juce::dontSendNotification);
    return toggle;
}

// Only Check All, OK and Cancel are registered as listeners; row toggles report through onClick
// instead.
void LockListDlg::buttonClicked (juce::Button* button)
{
    if (button == &checkAllButton)
        checkAll (checkAllButton.getToggleState());
    else if (button == &okButton)
        pressOk();
    else if (button == &cancelButton)
        pressCancel();
}

void LockListDlg::parentSizeChanged()
{
    // layout measures the parent window, so the window's size changes must also reach it.
    layout();
}

void LockListDlg::resized()
{
    layout();
}

void LockListDlg::layout()
{
    // Measured on the window, whose drawn title bar sits above this content.
    auto* window = findParentComponentOfClass<juce::DialogWindow>();
    // Without a window, the content height plus the allowance stands in for the window height, so
    // subtracting t below gives the content height back.
    const int w = window != nullptr ? window->getWidth() : getWidth();
    const int h = window != nullptr ? window->getHeight() : getHeight() + titleBarAllowance;
    const int t = titleBarAllowance;

    checkAllButton.setBounds (16, 16, 80, 24);
    // Example: an 800 x 600 window with t = 30 gives a 768 x 482 table at (16, 40), and buttons at
    // y = 530, which end 16 pixels above the content's 570-pixel bottom.
    table.setBounds (16, 40, w - 32, h - t - 88);
    // Example: w = 800 gives 688, the same width the column was created with.
    table.getHeader().setColumnWidth (filenameColumn, w - 112);
    okButton.setBounds (16, h - t - 40, 60, 24);
    cancelButton.setBounds (w - 76, h - t - 40, 60, 24);
}

//==============================================================================
LockListDialog::LockListDialog (MyViewport& openedFor, const std::vector<MyViewport*>& documents)
    : juce::DialogWindow ("Set Locked Views", juce::Colours::white, true, true), viewport (openedFor)
{
    // Only a close button, placed at the right (false means not at the left).
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
    // The raw pointer stays valid because the window owns and deletes the content.
    content = new LockListDlg (openedFor, documents);
    // The size is set before adding the content, and false keeps the window from resizing itself
    // to fit the content later.
    content->setSize (dialogWidth, dialogHeight);
    setContentOwned (content, false);
    setResizable (false, false);

    // Uses the centre of the primary display's user area when there is one; otherwise a point
    // inside the dialog's own size.
    const juce::Point<int> centre = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr
                                        ? juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre()
                                        : juce::Point<int> (dialogWidth / 2, dialogHeight / 2);
    // The top-left corner goes 150 pixels left of and 100 pixels above that point.
    setBounds (centre.x - 150, centre.y - 100, dialogWidth, dialogHeight);
    // Runs after the window has its title bar, so the content's layout can subtract the real
    // height.
    content->setTitleBarHeight (getTitleBarHeight());
}

LockListDialog::~LockListDialog() = default;

void LockListDialog::closeButtonPressed()
{
    // 0, the same result as Cancel.
    exitModalState (0);
}

// The dialog lives on this stack frame for the whole modal run; endRun exits with 1 for OK and 0
// for Cancel.
int LockListDialog::show (MyViewport& openedFor, const std::vector<MyViewport*>& documents)
{
    LockListDialog dialog (openedFor, documents);
    return userDialogs().runModal (dialog);
}
