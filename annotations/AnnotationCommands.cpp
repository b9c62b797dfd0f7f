#include "annotations/AnnotationCommands.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    // Commands invoked on the application object walk its chain of targets
    // to the document panel, which performs them even when they are not
    // registered with the command manager (20488 is not).
    class ApplicationSink final : public AnnotationCommandSink
    {
    public:
        void invokeCommand (int commandId) override
        {
            if (auto* app = juce::JUCEApplication::getInstance())
                app->invoke (juce::ApplicationCommandTarget::InvocationInfo (commandId), false);
        }
    };

    AnnotationCommandSink* installed = nullptr;
}

AnnotationCommandSink& annotationCommandSink()
{
    static ApplicationSink application;
    return installed != nullptr ? *installed : static_cast<AnnotationCommandSink&> (application);
}

void setAnnotationCommandSink (AnnotationCommandSink* sink)
{
    installed = sink;
}

void annotation_commands::send (int commandId)
{
    annotationCommandSink().invokeCommand (commandId);
}
