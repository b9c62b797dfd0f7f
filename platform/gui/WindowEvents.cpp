#include "platform/gui/WindowEvents.h"

#include "platform/qn_test_events.h"

#include <algorithm>
#include <string>

namespace
{
    // Texts go between "|" separators and blanks: neither may split them.
    std::string clean (const juce::String& text)
    {
        std::string out = text.toStdString();
        for (char& c : out)
        {
            if (c == '|')
                c = '/';
            else if (c == '\r' || c == '\n' || c == '\t')
                c = ' ';
        }
        return out;
    }

    // A layout is built in one growing string: a window of thousands of
    // controls (a slide's labels) makes a line of hundreds of kilobytes,
    // and the toolkit's strings copy themselves whole at every append.
    void addEntry (std::string& out, const char* kind, juce::Rectangle<int> r, const juce::String& state,
                   const juce::String& text)
    {
        out += '|';
        out += kind;
        for (const int v : { r.getX(), r.getY(), r.getWidth(), r.getHeight() })
        {
            out += ' ';
            out += std::to_string (v);
        }
        out += ' ';
        out += state.toStdString();
        out += ' ';
        out += clean (text);
    }

    juce::String stateOf (const juce::Component& c, bool ticked = false)
    {
        juce::String state (c.isEnabled() ? "e" : "d");
        if (ticked)
            state << 't';
        if (c.hasKeyboardFocus (false))
            state << 'f';
        return state;
    }

    // The keyboard focus as the toolkit knows it from the X server's focus
    // events: the application has it and one of the window's components
    // holds it (what a popup menu needs to stay open). Asking the server
    // instead would be a round trip on every look, and a reply can hold up
    // the events that came before it.
    juce::String windowStateOf (juce::Component& window)
    {
        juce::String state (window.isEnabled() ? "e" : "d");
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (juce::Process::isForegroundProcess() && focused != nullptr && (focused == &window || window.isParentOf (focused)))
            state << 'f';
        return state;
    }

    // A popup menu's items are its window's children; the toolkit tells
    // their texts and states through their accessibility handlers only.
    // Items that can be chosen (or open a sub-menu) have the menu-item role;
    // the others keep their text under an ignored role; separators have none.
    enum class MenuEntry { item, unavailable, separator };

    MenuEntry menuEntryOf (juce::Component& child, juce::String& text, bool& highlighted, bool& ticked)
    {
        highlighted = ticked = false;
        auto* handler = child.getAccessibilityHandler();
        if (handler == nullptr)
            return MenuEntry::separator;
        text = handler->getTitle();
        if (handler->getRole() == juce::AccessibilityRole::menuItem)
        {
            const auto state = handler->getCurrentState();
            highlighted = state.isFocused();
            ticked = state.isChecked();
            return MenuEntry::item;
        }
        return text.isNotEmpty() ? MenuEntry::unavailable : MenuEntry::separator;
    }

    void describeChildren (juce::Component& parent, std::string& out)
    {
        const bool inMenuBar = dynamic_cast<juce::MenuBarComponent*> (&parent) != nullptr;
        for (auto* c : parent.getChildren())
        {
            if (c == nullptr || ! c->isVisible())
                continue;
            const auto bounds = c->getScreenBounds();

            // A menu bar's titles, like a popup menu's items, tell their
            // text only to the accessibility handler.
            if (inMenuBar)
            {
                auto* handler = c->getAccessibilityHandler();
                addEntry (out, "menu-title", bounds, stateOf (*c), handler != nullptr ? handler->getTitle() : c->getName());
                continue;
            }
            if (c->getComponentID().isNotEmpty())
            {
                // A label of ours is told by what it shows.
                auto* label = dynamic_cast<juce::Label*> (c);
                addEntry (out, c->getComponentID().toRawUTF8(), bounds, stateOf (*c),
                          label != nullptr ? label->getText() : c->getName());
                if (dynamic_cast<juce::Button*> (c) == nullptr)
                    describeChildren (*c, out);
                continue;
            }
            if (auto* item = dynamic_cast<juce::ToolbarItemComponent*> (c))
            {
                if (item->getItemId() > 0)
                    addEntry (out, "tool", bounds, stateOf (*c), juce::String (item->getItemId()));
                continue;
            }
            if (auto* tab = dynamic_cast<juce::TabBarButton*> (c))
            {
                addEntry (out, "tab", bounds, stateOf (*c, tab->isFrontTab()), tab->getButtonText());
                describeChildren (*c, out);
                continue;
            }
            if (auto* button = dynamic_cast<juce::Button*> (c))
            {
                const auto text = button->getButtonText().isNotEmpty() ? button->getButtonText() : button->getName();
                addEntry (out, "button", bounds, stateOf (*c, button->getToggleState()), text);
                continue;
            }
            if (auto* editor = dynamic_cast<juce::TextEditor*> (c))
            {
                addEntry (out, "text", bounds, stateOf (*c), c->getName().isNotEmpty() ? c->getName() : editor->getText());
                continue;
            }
            if (auto* combo = dynamic_cast<juce::ComboBox*> (c))
            {
                addEntry (out, "combo", bounds, stateOf (*c), combo->getText());
                continue;
            }
            if (dynamic_cast<juce::ProgressBar*> (c) != nullptr)
            {
                addEntry (out, "progress", bounds, stateOf (*c), c->getName());
                continue;
            }
            describeChildren (*c, out);
        }
    }
}

WindowEventWatcher::WindowEventWatcher()
{
    if (qn_test_events::enabled())
        startTimer (50);
}

WindowEventWatcher::~WindowEventWatcher()
{
    stopTimer();
}

bool WindowEventWatcher::isPopupMenu (juce::Component& window)
{
    auto* handler = window.getAccessibilityHandler();
    return handler != nullptr && handler->getRole() == juce::AccessibilityRole::popupMenu;
}

juce::String WindowEventWatcher::describeLayout (juce::Component& window)
{
    std::string out = clean (window.getName());
    addEntry (out, "window", window.getScreenBounds(), windowStateOf (window), window.getName());

    if (! isPopupMenu (window))
    {
        describeChildren (window, out);
        return juce::String::fromUTF8 (out.data(), static_cast<int> (out.size()));
    }

    for (auto* child : window.getChildren())
    {
        if (child == nullptr || ! child->isVisible())
            continue;
        juce::String text;
        bool highlighted = false, ticked = false;
        const auto entry = menuEntryOf (*child, text, highlighted, ticked);
        if (entry == MenuEntry::separator)
            continue;
        juce::String state (entry == MenuEntry::item ? "e" : "d");
        if (ticked)
            state << 't';
        if (highlighted)
            state << 'h';
        addEntry (out, "menu-item", child->getScreenBounds(), state, text);
    }
    return juce::String::fromUTF8 (out.data(), static_cast<int> (out.size()));
}

juce::String WindowEventWatcher::describeMenu (juce::Component& window)
{
    if (! isPopupMenu (window))
        return {};

    juce::StringArray items;
    for (auto* child : window.getChildren())
    {
        if (child == nullptr || ! child->isVisible())
            continue;
        juce::String text;
        bool highlighted = false, ticked = false;
        switch (menuEntryOf (*child, text, highlighted, ticked))
        {
            case MenuEntry::item:        items.add (juce::String (clean (text))); break;
            case MenuEntry::unavailable: items.add ("~" + juce::String (clean (text))); break;
            case MenuEntry::separator:   items.add ("-"); break;
        }
    }
    return items.joinIntoString ("|");
}

void WindowEventWatcher::look()
{
    auto& desktop = juce::Desktop::getInstance();
    std::vector<juce::Component*> showing;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->isShowing())
            showing.push_back (c);

    // What went first, so that a menu replaced by another reads in order.
    for (auto it = seen.begin(); it != seen.end();)
    {
        auto* window = it->window.getComponent();
        if (window == nullptr || std::find (showing.begin(), showing.end(), window) == showing.end())
        {
            qn_test_events::post ("window-closed", it->title.toStdString());
            it = seen.erase (it);
        }
        else
            ++it;
    }

    for (auto* window : showing)
    {
        const auto layout = describeLayout (*window);
        auto known = std::find_if (seen.begin(), seen.end(), [window] (const Seen& s) { return s.window == window; });
        if (known == seen.end())
        {
            seen.push_back ({ window, window->getName(), layout });
            qn_test_events::post ("layout", layout.toStdString());
            qn_test_events::post ("window-shown", window->getName().toStdString());
            if (isPopupMenu (*window))
                qn_test_events::post ("menu-shown", describeMenu (*window).toStdString());
            continue;
        }
        if (known->layout != layout)
        {
            known->layout = layout;
            qn_test_events::post ("layout", layout.toStdString());
        }
        if (known->title != window->getName())
        {
            known->title = window->getName();
            qn_test_events::post ("window-shown", known->title.toStdString());
        }
    }
}
