#include "annotations/AnnotationSet.h"

#include "annotations/AnnotationValues.h"
#include "annotations/AnnotationXml.h"
#include "annotations/RegionHandles.h"
#include "annotations/RulerLabel.h"
#include "platform/gui/UserDialogs.h"
#include "platform/qn_test_events.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

namespace
{
    const char* const unreadableTitle = "Annotation File Unreadable";
    const char* const saveFailedTitle = "Error Saving Annotations";
    const char* const movedAsideTitle = "Annotation File Kept";
    const char* const notShownTitle = "Annotations Not Shown";

    juce::String fromUtf8 (const std::string& text)
    {
        return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
    }

    const char* outcomeOf (bool stopped, annotation_file::State state)
    {
        if (stopped)
            return "stopped";
        switch (state)
        {
            case annotation_file::State::absent: return "absent";
            case annotation_file::State::readable: return "read";
            case annotation_file::State::unreadable: return "unreadable";
        }
        return "unreadable";
    }
}

// One read on a thread of its own, then the making of its document on the
// message thread. The document that started it takes the result unless it
// stopped the read first (it is going); the stop is set and looked at there,
// so a document never hears from a read after it went.
struct AnnotationSet::Loading
{
    std::atomic<bool> stop { false };
    std::atomic<bool> finished { false };
    AnnotationSet* owner = nullptr;
    juce::String path;
    std::function<void (bool)> done;

    // What ended the read when something was thrown on its thread (set
    // there before the result is posted, looked at here after).
    enum class Failure { none, memory, other } failure = Failure::none;

    // Once the read ended (the message thread alone touches these): what
    // was read beside its document, and the document being made of it, a
    // slice at a time on timer passes of the message loop.
    annotation_reader::Result read;
    std::unique_ptr<AnnotationAssembly> assembly;
};

namespace
{
    // The threads of every read, joined at shutdown (after their reads were
    // stopped) before the message loop goes, so that none posts to it after.
    class ReadThreads : public juce::DeletedAtShutdown
    {
    public:
        ~ReadThreads() override
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (auto& running : threads)
                running.stop->store (true);
            for (auto& running : threads)
                running.thread.join();
            clearSingletonInstance();
        }

        void start (std::function<void()> body, std::shared_ptr<std::atomic<bool>> stop,
                    std::shared_ptr<std::atomic<bool>> finished)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // Reads that ended are joined at once.
            for (auto it = threads.begin(); it != threads.end();)
            {
                if (it->finished->load())
                {
                    it->thread.join();
                    it = threads.erase (it);
                }
                else
                    ++it;
            }
            // Room first: a thread made and then not kept would end the
            // process.
            threads.reserve (threads.size() + 1);
            threads.push_back ({ std::thread ([body = std::move (body), finished] {
                                     body();
                                     finished->store (true);
                                 }),
                                 std::move (stop), std::move (finished) });
        }

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (ReadThreads)

    private:
        struct Running
        {
            std::thread thread;
            std::shared_ptr<std::atomic<bool>> stop;
            std::shared_ptr<std::atomic<bool>> finished;
        };
        std::mutex mutex;
        std::vector<Running> threads;
    };

    JUCE_IMPLEMENT_SINGLETON (ReadThreads)
}

void AnnotationSet::releaseElsewhere (annotation_reader::Document&& leftover)
{
    // The reader's memory is given back when the last of what it made is
    // freed: on a thread of its own, the message loop goes on meanwhile.
    // Should no thread start, it goes here.
    auto rest = std::make_shared<annotation_reader::Document> (std::move (leftover));
    try
    {
        ReadThreads::getInstance()->start ([rest = std::move (rest)]() mutable { rest.reset(); },
                                           std::make_shared<std::atomic<bool>> (false), std::make_shared<std::atomic<bool>> (false));
    }
    catch (const std::exception&)
    {
    }
}

AnnotationSet::AnnotationSet()
{
    currentLayerId = -1;
}

AnnotationSet::~AnnotationSet()
{
    if (loading != nullptr)
    {
        // What was made of a read already ended goes with the document.
        loading->stop.store (true);
        loading->assembly.reset();
    }
    if (auto* view = regionView.getComponent(); view != nullptr && regionHandler != nullptr)
        detachRegions (*view, *regionHandler);
}

//==============================================================================
bool AnnotationSet::loadFromFile (int width, int height, const juce::String& path)
{
    imageWidth = width;
    imageHeight = height;
    openedPath = path;
    qn_test_events::post ("annotations-reading", path.toStdString());
    return takeRead (path, annotation_reader::readFile (path.toStdString()));
}

void AnnotationSet::startLoading (int width, int height, const juce::String& path, std::function<void (bool)> done)
{
    imageWidth = width;
    imageHeight = height;
    openedPath = path;
    qn_test_events::post ("annotations-reading", path.toStdString());

    if (loading != nullptr)
    {
        loading->stop.store (true);
        loading->assembly.reset();
    }
    loading = nullptr;

    // Nothing there: nothing to wait for.
    if (! qn_safe_file::identityOf (path.toStdString()).exists)
    {
        const bool loaded = takeRead (path, annotation_reader::readFile (path.toStdString()));
        if (done)
            done (loaded);
        return;
    }

    loading = std::make_shared<Loading>();
    loading->owner = this;
    loading->path = path;
    loading->done = std::move (done);

    // The stop and the end are shared with the thread as flags of their own:
    // the registry of threads never sees the document.
    auto job = loading;
    auto stop = std::shared_ptr<std::atomic<bool>> (job, &job->stop);
    auto finished = std::shared_ptr<std::atomic<bool>> (job, &job->finished);
    // Where the thread puts what it read, made here: the thread itself
    // needs no memory once the read is over.
    auto result = std::make_shared<annotation_reader::Result>();
    try
    {
        ReadThreads::getInstance()->start (
            [job, result] {
                // Nothing thrown on this thread may end the process: a read
                // that cannot go on refuses its file, which is kept.
                try
                {
                    *result = annotation_reader::readFile (job->path.toStdString(), &job->stop);
                }
                catch (const std::bad_alloc&)
                {
                    job->failure = Loading::Failure::memory;
                }
                catch (...)
                {
                    job->failure = Loading::Failure::other;
                }
                // The message thread takes the result; a post that finds no
                // memory is tried again until it goes or the read is stopped.
                while (! job->stop.load())
                {
                    try
                    {
                        juce::MessageManager::callAsync ([job, result] { startMaking (job, std::move (*result)); });
                        return;
                    }
                    catch (...)
                    {
                        std::this_thread::sleep_for (std::chrono::milliseconds (50));
                    }
                }
            },
            stop, finished);
    }
    catch (const std::exception&)
    {
        // No thread could be had (a process at its limits): the file is
        // refused for now, and kept.
        loading = nullptr;
        annotation_reader::Result refused;
        refused.state = annotation_file::State::unreadable;
        refused.identity = qn_safe_file::identityOf (path.toStdString());
        refused.reason = "not enough memory: no thread could be started to read it";
        const bool loaded = takeRead (path, std::move (refused));
        if (job->done)
            job->done (loaded);
    }
}

namespace
{
    // What a pass of the message loop gives the making of a document: about
    // a frame's time, so that input and paints come between the passes
    // however loaded the machine is.
    constexpr auto makingSlice = std::chrono::milliseconds (20);

    const char* const notEnoughMemory = "not enough memory";
}

void AnnotationSet::startMaking (const std::shared_ptr<Loading>& job, annotation_reader::Result&& read)
{
    if (job->stop.load() || job->owner == nullptr || job->owner->loading != job)
        return;

    job->read = std::move (read);
    if (job->failure != Loading::Failure::none)
    {
        // The file is kept, as every file that cannot be read.
        job->read = {};
        job->read.state = annotation_file::State::unreadable;
        job->read.identity = qn_safe_file::identityOf (job->path.toStdString());
        job->read.reason = job->failure == Loading::Failure::memory ? "not enough memory: an allocation failed while it was read"
                                                                    : "it could not be read";
        job->failure = Loading::Failure::none;
    }
    if (job->read.state == annotation_file::State::readable)
    {
        try
        {
            job->assembly = std::make_unique<AnnotationAssembly> (std::move (job->read.document), job->owner->micronsPerPixel);
            job->assembly->beforeStep = job->owner->beforeMakingStep;
            // Indexed as they are made: the view finds the regions there once
            // the document is complete, with nothing left to index at once.
            job->assembly->indexFor (job->owner->imageWidth, job->owner->imageHeight);
        }
        catch (const std::bad_alloc&)
        {
            outOfMemory (*job);
        }
    }
    makeSlice (job);
}

void AnnotationSet::outOfMemory (Loading& job)
{
    // What was made goes at once: the memory is wanted back. The file is
    // left as it is, as any file that cannot be read.
    job.assembly.reset();
    job.read.state = annotation_file::State::unreadable;
    job.read.reason = notEnoughMemory;
}

void AnnotationSet::makeSlice (const std::shared_ptr<Loading>& job)
{
    if (job->stop.load() || job->owner == nullptr || job->owner->loading != job)
        return;

    try
    {
        if (job->assembly != nullptr
            && ! job->assembly->makeSome (job->owner->mostPiecesAPass, AnnotationAssembly::Clock::now() + makingSlice))
        {
            // The next slice on a timer: a message posted now would run in
            // the same pass of the message loop, before any input or paint.
            juce::Timer::callAfterDelay (1, [job] { makeSlice (job); });
            return;
        }
    }
    catch (const std::bad_alloc&)
    {
        outOfMemory (*job);
    }

    auto* owner = job->owner;
    owner->loading = nullptr;
    const bool loaded = owner->takeRead (job->path, std::move (job->read), std::move (job->assembly));
    if (job->done)
        job->done (loaded);
}

bool AnnotationSet::takeRead (const juce::String& path, annotation_reader::Result&& read,
                              std::unique_ptr<AnnotationAssembly> made)
{
    const bool madeInSlices = made != nullptr;
    fileState = read.state;
    bytesRead = read.bytes;
    knownPath = path;
    knownIdentity = read.identity;

    if (fileState == annotation_file::State::readable)
    {
        try
        {
            if (made == nullptr)
            {
                made = std::make_unique<AnnotationAssembly> (std::move (read.document), micronsPerPixel);
                made->beforeStep = beforeMakingStep;
                made->makeSome (std::numeric_limits<size_t>::max());
            }
            takeMade (*made);
        }
        catch (const std::bad_alloc&)
        {
            // Nothing of the file joined the document: it holds what the
            // user made, and the file is kept as any that cannot be read.
            made.reset();
            fileState = annotation_file::State::unreadable;
            read.reason = notEnoughMemory;
        }
    }

    const size_t regions = made != nullptr ? made->getRead().regionCount : read.document.regionCount;
    if (madeInSlices && made != nullptr && made->isComplete())
        releaseElsewhere (made->takeRead());
    made.reset();
    qn_test_events::post ("annotations-read", path.toStdString() + " outcome=" + outcomeOf (read.stopped, fileState)
                                                  + " bytes=" + std::to_string (read.bytes)
                                                  + " regions=" + std::to_string (regions));
    if (fileState == annotation_file::State::absent)
        return false;

    if (fileState == annotation_file::State::unreadable)
    {
        // Another tool's file, or one damaged on the way: it is kept as it is
        // and never written over.
        unreadableReason = fromUtf8 (read.reason);
        qn_test_events::post ("annotations-unreadable", path.toStdString() + " reason=" + read.reason);
        userDialogs().showWarning (unreadableTitle,
                                   "The annotation file " + path + " cannot be read: " + unreadableReason
                                       + ". It is left as it is; the first save of this image's annotations "
                                         "moves it aside under a new name.");
        return false;
    }

    if (const int kept = getKeptElementCount(); kept > 0)
        userDialogs().showInfo (notShownTitle,
                                kept == 1 ? "1 element of the annotation file " + path
                                                + " was not shown. It is kept as it is."
                                          : juce::String (kept) + " elements of the annotation file " + path
                                                + " were not shown. They are kept as they are.");
    return true;
}

void AnnotationSet::takeMade (AnnotationAssembly& made)
{
    auto& fileLayers = made.getLayers();
    auto& order = made.getRootOrder();

    // Layers made while the file was read (a drawing) follow the file's, a
    // layer whose "Id" the file uses taking the next free one, and stay
    // current. Everything that allocates comes first: should memory run
    // out, the document is left as the user made it.
    std::vector<int32_t> drawnIds;
    if (! layers.empty())
    {
        std::vector<int64_t> ids;
        ids.reserve (fileLayers.size() + layers.size());
        for (const auto& layer : fileLayers)
            ids.push_back (layer.getId());
        for (const auto& layer : layers)
        {
            int32_t id = layer.getId();
            if (std::find (ids.begin(), ids.end(), int64_t { id }) != ids.end())
                id = annotation_values::nextFreeNumber (ids);
            drawnIds.push_back (id);
            ids.push_back (id);
        }
    }
    fileLayers.reserve (fileLayers.size() + layers.size());
    order.reserve (order.size() + layers.size());
    auto textOfScale = micronsPerPixelText;
    const auto& document = made.getRead();
    if (document.micronsPerPixel)
        textOfScale = fromUtf8 (*document.micronsPerPixel);
    for (size_t i = 0; i < layers.size(); ++i)
        if (drawnIds[i] != layers[i].getId())
            layers[i].setId (drawnIds[i]);

    const bool anyDrawn = ! layers.empty();
    for (auto& layer : layers)
    {
        order.push_back ({ layer.getIdentity(), {} });
        fileLayers.push_back (std::move (layer));
    }
    layers = std::move (fileLayers);
    ++layersStamp;
    rootOrder = std::move (order);
    if (document.micronsPerPixel)
    {
        micronsPerPixelText = textOfScale;
        textFromFile = true;
    }
    rootStartTag = document.rootStartTag;
    beforeRoot = document.beforeRoot;
    afterRoot = document.afterRoot;

    // What the making indexed is this document's index from now on; the
    // layers drawn meanwhile are indexed again after the file's.
    if (auto* index = made.getIndex())
        regionIndex.takeOver (*index);

    if (const auto* drawnCurrent = anyDrawn ? findCurrentLayer() : nullptr)
        currentLayerId = drawnCurrent->getId();
    else if (const auto current = made.getCurrentLayer())
        makeCurrent (layers[*current]);
}

int AnnotationSet::getKeptElementCount() const
{
    int count = 0;
    for (const auto& entry : rootOrder)
        count += entry.kept.elements;
    for (const auto& layer : layers)
        count += layer.getKeptElementCount();
    return count;
}

//==============================================================================
void AnnotationSet::writeDocument (juce::OutputStream& out) const
{
    using annotation_xml::newLine;
    const auto writeMarkup = [&] (const annotation_markup::Markup& markup) {
        const auto bytes = markup.view();
        out.write (bytes.data(), bytes.size());
    };

    if (! beforeRoot.empty())
    {
        writeMarkup (beforeRoot);
        out << newLine;
    }

    static constexpr annotation_markup::TagAttributes::Own rootAttributes[] = { { "MicronsPerPixel", "" } };
    annotation_markup::TagAttributes attributes (rootAttributes);
    attributes.setFileTag (rootStartTag);
    attributes.set ("MicronsPerPixel", micronsPerPixelText);
    annotation_xml::StartTag root (out, "Annotations", 0);
    attributes.forEach ([&] (std::string_view name, const juce::String& value) { root.attribute (name, value); });

    // Layers and what is kept in the order read; layers added since follow.
    bool anyChild = false;
    const auto child = [&] {
        if (! anyChild)
            root.close();
        anyChild = true;
        out << newLine;
    };
    std::unordered_map<uint64_t, std::vector<size_t>> byIdentity;
    for (size_t i = layers.size(); i-- > 0;)
        byIdentity[layers[i].getIdentity()].push_back (i);
    std::vector<bool> done (layers.size(), false);
    for (const auto& entry : rootOrder)
    {
        if (! entry.kept.markup.empty())
        {
            child();
            annotation_xml::writeSpaces (out, 2);
            writeMarkup (entry.kept.markup);
            continue;
        }
        const auto found = byIdentity.find (entry.layerIdentity);
        if (found != byIdentity.end() && ! found->second.empty())
        {
            const size_t i = found->second.back();
            found->second.pop_back();
            child();
            layers[i].write (out, 2);
            done[i] = true;
        }
    }
    for (size_t i = 0; i < layers.size(); ++i)
    {
        if (! done[i])
        {
            child();
            layers[i].write (out, 2);
        }
    }
    if (anyChild)
        out << newLine << "</Annotations>";
    else
        root.closeEmpty();
    out << newLine;

    if (! afterRoot.empty())
    {
        writeMarkup (afterRoot);
        out << newLine;
    }
}

juce::String AnnotationSet::toXmlString() const
{
    const auto text = toUtf8();
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

std::string AnnotationSet::toUtf8() const
{
    annotation_xml::TextOutputStream out;
    out.text.reserve (bytesRead + bytesRead / 8 + 4096);
    writeDocument (out);
    return std::move (out.text);
}

AnnotationSet::SaveResult AnnotationSet::saveToFile (const juce::String& path)
{
    SaveResult result;
    const auto failed = [&] (const juce::String& message) {
        userDialogs().showWarning (saveFailedTitle, message);
        return result;
    };

    // A save now would write the document without the annotations of the
    // file being read, over them.
    if (loading != nullptr)
    {
        result.reason = "its annotation file is still being read";
        return failed ("Unable to save the annotations to " + path + ": " + result.reason
                       + ". Try again once the annotations are shown.");
    }

    const auto text = toUtf8();

    // What the file there needs before it is replaced: an unreadable one is
    // moved aside, a readable one is kept as ".bak" by the first save. A
    // path this document did not open is looked at now.
    annotation_file::SavePlan plan;
    if (! firstSaveDone)
    {
        auto state = fileState;
        if (path != openedPath)
        {
            const auto there = annotation_reader::readFile (path.toStdString());
            state = there.state;
            unreadableReason = fromUtf8 (there.reason);
        }
        plan.moveAsideFirst = state == annotation_file::State::unreadable;
        plan.keepBackup = ! plan.moveAsideFirst;
    }
    // Another viewer (another user, another machine) may have saved the same
    // file since this document read or wrote it: that file is kept.
    if (path == knownPath)
    {
        plan.checkIdentity = true;
        plan.expected = knownIdentity;
    }

    const auto saved = annotation_file::save (path.toStdString(), text.data(), text.size(), plan);
    const auto movedTo = fromUtf8 (saved.movedTo);
    if (saved.moved)
    {
        // The file moved is safe and never moved twice; nothing is there now.
        firstSaveDone = true;
        knownPath = path;
        knownIdentity = {};
        result.keptAs = movedTo;
    }

    if (! saved.ok)
    {
        result.reason = fromUtf8 (saved.reason);
        auto message = "Unable to save the annotations to " + path + ": " + result.reason + ".";
        if (saved.moved && movedTo.isNotEmpty())
            message << (saved.changed ? " The file that was there, changed since these annotations were read, is kept as "
                                      : " The unreadable file that was there is kept as ")
                    << movedTo << ".";
        else if (saved.changed)
            message << " The file there changed since these annotations were read and could not be moved aside, "
                       "so nothing was written over it.";
        else if (plan.moveAsideFirst)
            message << " The unreadable file there could not be moved aside, so nothing was written over it.";
        return failed (message);
    }

    firstSaveDone = true;
    knownPath = path;
    knownIdentity = saved.written;
    if (saved.moved && movedTo.isNotEmpty())
    {
        if (saved.changed)
            userDialogs().showInfo (movedAsideTitle,
                                    "The annotation file " + path + " was changed by someone else after these "
                                    "annotations were read or saved. It is kept as " + movedTo
                                        + ", and these annotations were saved to " + path + ".");
        else
            userDialogs().showInfo (movedAsideTitle,
                                    "The annotation file " + path + " could not be read (" + unreadableReason
                                        + "). It is kept as " + movedTo
                                        + ", and the annotations were saved to " + path + ".");
    }
    if (path == openedPath)
        fileState = annotation_file::State::readable;
    result.ok = true;
    return result;
}

//==============================================================================
AnnotationLayer& AnnotationSet::addLayer()
{
    std::vector<int64_t> ids;
    for (const auto& layer : layers)
        ids.push_back (layer.getId());

    AnnotationLayer layer;
    layer.setId (annotation_values::nextFreeNumber (ids));
    rootOrder.push_back ({ layer.getIdentity(), {} });
    syncRegions();
    layers.push_back (std::move (layer));
    ++layersStamp;
    regionIndex.layerAppended (layers.back());
    makeCurrent (layers.back());
    return layers.back();
}

void AnnotationSet::makeCurrent (const AnnotationLayer& layer)
{
    currentLayerId = layer.getId();
    currentLayerIdentity = layer.getIdentity();
}

void AnnotationSet::setCurrentLayer (int32_t id)
{
    for (const auto& layer : layers)
    {
        if (layer.getId() == id)
        {
            makeCurrent (layer);
            return;
        }
    }
}

void AnnotationSet::setCurrentLayer (const AnnotationLayer& copy)
{
    for (const auto& layer : layers)
    {
        if (layer.getIdentity() == copy.getIdentity())
        {
            makeCurrent (layer);
            return;
        }
    }
}

int32_t AnnotationSet::getCurrentLayerId() const
{
    return currentLayerId;
}

const AnnotationLayer* AnnotationSet::getCurrentLayer() const
{
    return const_cast<AnnotationSet*> (this)->findCurrentLayer();
}

AnnotationLayer* AnnotationSet::findCurrentLayer()
{
    // The current layer is kept by identity: with two layers of the same
    // "Id" in a file, new drawings go to the one that was made current.
    for (auto& layer : layers)
        if (layer.getIdentity() == currentLayerIdentity)
            return &layer;
    return nullptr;
}

bool AnnotationSet::removeLayer (const AnnotationLayer& layer)
{
    // The layer given may be one of ours, gone once erased.
    const uint64_t identity = layer.getIdentity();
    for (auto it = layers.begin(); it != layers.end(); ++it)
    {
        if (it->getIdentity() == identity)
        {
            syncRegions();
            regionIndex.layerRemoving (*it);
            layers.erase (it);
            ++layersStamp;
            for (auto entry = rootOrder.begin(); entry != rootOrder.end(); ++entry)
            {
                if (entry->kept.markup.empty() && entry->layerIdentity == identity)
                {
                    rootOrder.erase (entry);
                    break;
                }
            }
            modified = true;
            updateRegionsOnView();
            return true;
        }
    }
    return false;
}

bool AnnotationSet::updateLayer (const AnnotationLayer& changed)
{
    for (auto& layer : layers)
    {
        if (layer.getIdentity() != changed.getIdentity())
            continue;
        const bool colourChanged = layer.setColorIfChanged (changed.getColor());
        const bool nameChanged = layer.setName (changed.getName());
        if (colourChanged || nameChanged)
        {
            modified = true;
            return true;
        }
        return false;
    }
    return false;
}

void AnnotationSet::setMicronsPerPixel (double mpp, bool fallback)
{
    micronsPerPixel = mpp;
    for (auto& layer : layers)
        for (auto& region : layer.getRegions())
            region->setMicronsPerPixel (mpp);

    // Written as the view has it, so that measures computed from the file
    // agree with the slide after reopening; a document that was read keeps
    // the text it came with.
    if (! textFromFile)
        micronsPerPixelText = fallback ? juce::String ("0") : juce::String (annotation_values::formatNumber (mpp));
}

//==============================================================================
void AnnotationSet::addRegionToCurrentLayer (ViewAnnotationRegion* drawn)
{
    auto* region = dynamic_cast<AnnotationPath*> (drawn);
    if (region == nullptr)
        return;
    if (layers.empty())
        addLayer();

    auto* layer = findCurrentLayer();
    if (layer == nullptr)
    {
        // The current layer was removed: drawings go to the first layer
        // rather than nowhere.
        makeCurrent (layers.front());
        layer = &layers.front();
    }

    // Numbers of regions kept without being shown are taken as well: two
    // regions of one layer never share one.
    std::vector<int64_t> numbers = layer->getKeptRegionNumbers();
    for (const auto& existing : layer->getRegions())
        numbers.push_back (existing->hasXml() ? existing->getId() : -1);

    syncRegions();
    layer->appendRegion (region);
    regionIndex.regionAppended (*layer, *region);
    region->setIdAttribute (annotation_values::nextFreeNumber (numbers));
    region->setLineColor (layer->getColor());

    // Selected alone: the regions selected until now lose it.
    const int32_t id = region->getRuntimeId();
    for (const auto& each : selectedRegions())
        if (each.get() != region)
            each->setSelectedById (id);
    region->setSelectedById (id);

    modified = true;
}

std::vector<qn_ptr<AnnotationPath>> AnnotationSet::selectedRegions() const
{
    // Held while each hears from the document: a region may report an
    // edit to the main window on the way.
    syncRegions();
    std::vector<qn_ptr<AnnotationPath>> held;
    for (auto* region : regionIndex.selectedRegions())
        held.emplace_back (region);
    return held;
}

bool AnnotationSet::deleteSelectedRegion()
{
    const auto selected = selectedRegions();
    if (selected.empty())
        return false;
    const auto& region = selected.front();
    auto* layer = layerOf (*region);
    if (layer == nullptr)
        return false;

    if (! userDialogs().askYesNo ("Delete Annotation", "Do you want to delete the selected annotation?"))
        return false;

    // The dialog may have let the document change; the region is looked
    // for again.
    layer = layerOf (*region);
    if (layer == nullptr)
        return false;
    const auto& regions = layer->getRegions();
    const auto found = std::find (regions.begin(), regions.end(), region);
    if (found == regions.end())
        return false;
    const auto index = static_cast<size_t> (found - regions.begin());
    const int next = region_handles::neighbourAfterDelete (index, regions.size());
    if (next >= 0)
    {
        auto& neighbour = regions[static_cast<size_t> (next)];
        neighbour->setSelectedAttribute (true);
        neighbour->expandEmptyLabel();
        neighbour->repaint();
    }
    layer->removeRegion (region->getRuntimeId());
    regionIndex.regionRemoved (*layer, *region);
    modified = true;
    updateRegionsOnView();
    return true;
}

void AnnotationSet::commitSelectedLabels()
{
    for (const auto& region : selectedRegions())
        if (region->isSelected())
            region->commitLabel();
}

bool AnnotationSet::removeRegion (AnnotationPath* region)
{
    if (region == nullptr)
        return false;
    const qn_ptr<AnnotationPath> held (region);
    auto* layer = layerOf (*region);
    if (layer == nullptr)
    {
        // A region the index does not know of: looked for by its runtime id.
        for (auto& each : layers)
            for (auto& r : each.getRegions())
                if (r->getRuntimeId() == region->getRuntimeId())
                    layer = &each;
        if (layer == nullptr)
            return false;
    }
    const auto& regions = layer->getRegions();
    const auto found = std::find_if (regions.begin(), regions.end(),
                                     [region] (const qn_ptr<AnnotationPath>& r) { return r->getRuntimeId() == region->getRuntimeId(); });
    if (found == regions.end())
        return false;
    const qn_ptr<AnnotationPath> removed (*found);
    layer->removeRegion (region->getRuntimeId());
    regionIndex.regionRemoved (*layer, *removed);
    modified = true;
    updateRegionsOnView();
    return true;
}

void AnnotationSet::paintRulerLabels (juce::Graphics& g, const juce::AffineTransform& imageToView) const
{
    juce::Graphics::ScopedSaveState state (g);

    // Only the rulers near the clip: a label stands right of and below its
    // ruler's middle, at most a label's width and a few lines away.
    const float reach = region_geometry::labelMaxWidth + 20.0f;
    const auto toImage = imageToView.inverted();
    const auto area = g.getClipBounds().toFloat().expanded (reach).transformedBy (toImage);
    syncRegions();

    for (auto* region : regionIndex.rulers())
    {
        if (! RegionGrid::meet (region->getOutlineBounds(), area))
            continue;
        const auto layerIdentity = regionIndex.layerIdentityOf (*region);
        const auto layer = std::find_if (layers.begin(), layers.end(),
                                         [layerIdentity] (const AnnotationLayer& l) { return l.getIdentity() == layerIdentity; });
        if (layer == layers.end())
            continue;
        // The type is kept with the region; the length is read from its
        // text only for a ruler.
        if (region->getType() != RegionType_Ruler || region->getOutline().isEmpty())
            continue;
        const auto a = region->getAnchorA();
        const auto b = region->getAnchorB();
        const std::string measure = ruler_label::text (micronsPerPixel, region->getLengthMicrons(), a.getDistanceFrom (b));
        if (measure.empty())
            continue;
        const auto text = juce::String (measure);

        juce::AttributedString attributed (text);
        attributed.setFont (juce::Font (region_geometry::labelFontHeight));
        attributed.setJustification (juce::Justification::centredLeft);
        attributed.setColour (juce::Colours::black);
        juce::TextLayout textLayout;
        textLayout.createLayout (attributed, region_geometry::labelMaxWidth);
        const float w = textLayout.getWidth(), h = textLayout.getHeight();
        const auto end = [&imageToView] (juce::Point<double> p)
        {
            const auto onView = p.toFloat().transformedBy (imageToView);
            return ruler_label::Point { onView.x, onView.y };
        };
        const auto placed = ruler_label::place (end (a), end (b), w, h, AnnotationPath::rulerEndReach());
        const juce::Point<float> position (placed.x, placed.y);

        g.setColour (layer->getColor());
        g.fillRect (position.x - 1.0f, position.y - 1.0f, w + 2.0f, h + 2.0f);
        g.setColour (juce::Colours::black);
        g.drawRect (juce::Rectangle<float> (position.x - 2.0f, position.y - 2.0f, w + 4.0f, h + 4.0f), 1.0f);
        const auto origin = position.roundToInt().toFloat();
        textLayout.draw (g, { origin.x, origin.y, w, h });
    }
}
