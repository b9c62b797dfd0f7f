#pragma once
// Where an edited region reports the end of an edit to the main window: the
// two hidden commands of the command table, invoked synchronously. The
// application's sink invokes them on the application object, which hands
// them to the document panel; tests install a sink that records them.

class AnnotationCommandSink
{
public:
    virtual ~AnnotationCommandSink() = default;
    virtual void invokeCommand (int commandId) = 0;
};

namespace annotation_commands
{
    // A label or an annotation region changed: the document is modified.
    constexpr int markAnnotationsChanged = 20487;
    // The intensity-profile line was moved: the docked graph follows it.
    constexpr int updateGraphFromLine = 20488;

    // Invokes the command through the sink in use.
    void send (int commandId);
}

// The sink in use: the installed one, else the application object's command
// dispatch (nothing while there is no application object).
AnnotationCommandSink& annotationCommandSink();

// Installs a sink (tests); null restores the application's. The caller
// keeps ownership and removes it before destroying it.
void setAnnotationCommandSink (AnnotationCommandSink* sink);
