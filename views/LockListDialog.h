#pragma once
// "Set Locked Views": the list of open documents that can be locked to the
// one it was opened for, with a tick per row. OK locks the ticked views
// together (or unlocks every listed one when fewer than two are ticked).
// The ticks live here, not in the row toggles, which the table reuses and
// drops as it scrolls. The rules live in LockListRules.

#include "views/LockListRules.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class MyViewport;

class LockListDlg : public juce::Component, public juce::TableListBoxModel, public juce::Button::Listener
{
public:
    // documents: every document's viewport in panel order.
    LockListDlg (MyViewport& openedFor, const std::vector<MyViewport*>& documents);
    ~LockListDlg() override;

    // The row text: the image path, and ":Red", ":Green" or ":Blue" for a
    // channel view.
    static juce::String rowText (MyViewport& viewport);

    // --- The rows and their ticks.
    const std::vector<MyViewport*>& getListed() const { return listed; }
    bool isTicked (int row) const;
    void setTicked (int row, bool ticked);

    // --- The buttons as the user presses them.
    void checkAll (bool ticked);
    void pressOk();
    void pressCancel();

    void setTitleBarHeight (int height) { titleBarAllowance = height; layout(); }

    juce::ToggleButton& getCheckAllButton() { return checkAllButton; }
    juce::TextButton& getOkButton() { return okButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }
    juce::TableListBox& getTable() { return table; }

    // --- TableListBoxModel
    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell (int row, int columnId, bool selected, juce::Component* existing) override;

    void buttonClicked (juce::Button* button) override;
    void parentSizeChanged() override;
    void resized() override;

private:
    class RowToggle;

    void layout();
    void endRun (int result);

    juce::ToggleButton checkAllButton { "Check All" };
    int32_t titleBarAllowance = 0;
    std::vector<MyViewport*> listed;
    std::vector<bool> ticks;
    // The row of the view the dialog was opened for: views locked anew
    // follow it.
    int openedForRow = -1;
    juce::TextButton cancelButton { "Cancel" };
    juce::TextButton okButton { "OK" };
    juce::TableListBox table;

    JUCE_DECLARE_NON_COPYABLE (LockListDlg)
};

class LockListDialog : public juce::DialogWindow
{
public:
    static constexpr int dialogWidth = 800;
    static constexpr int dialogHeight = 600;

    LockListDialog (MyViewport& openedFor, const std::vector<MyViewport*>& documents);
    ~LockListDialog() override;

    // The close button (and Escape) end the run like "Cancel".
    void closeButtonPressed() override;

    LockListDlg& getContent() { return *content; }
    MyViewport& getViewport() { return viewport; }

    // Runs the dialog modally for the viewport; documents in panel order.
    static int show (MyViewport& openedFor, const std::vector<MyViewport*>& documents);

private:
    MyViewport& viewport;
    LockListDlg* content = nullptr;   // owned by the window

    JUCE_DECLARE_NON_COPYABLE (LockListDialog)
};

// The documents as the rules see them.
std::vector<LockListRules::Document> describeForLocking (const std::vector<MyViewport*>& documents);
