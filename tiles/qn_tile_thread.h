#pragma once
// The workers that read a file level's tiles: one "TileThread" per file
// level a view's chains use (shared by the view's main, thumbnail and
// magnifier chains), and up to two "SecondaryThread"s that work on the same
// queues with the same loader for the view's displayed level.
//
// Workers never call into views or layers: they fill the queue's results and
// the views poll. A worker keeps what it uses (queue, loader, its stop flag)
// alive through its own references, so a thread object can be released and
// destroyed while a read is still running: the read ends, its result is
// dropped with the queue, and nothing freed is touched. Threads are never
// killed; stops set a flag and wait a bounded time.

#include "core/imageContainer.h"
#include "core/qn_refcount.h"
#include "formats/qn_tileloader_base.h"
#include "tiles/qn_tile_queue.h"

#include <atomic>
#include <mutex>
#include <thread>

// The flags a worker and its owner share; the worker holds a reference.
struct qn_thread_control : public qn_refcount
{
    std::atomic<bool> stop { false };
    std::atomic<bool> alive { false };   // from the start until the run has returned
};

class qn_tile_secondary_thread;

class qn_tile_thread : public qn_refcount
{
public:
    qn_tile_thread();
    ~qn_tile_thread() override;

    // The stop sequence runs when the last reference goes.
    void onLastRelease() override;

    // Starts the worker unless it runs; a running one gets its stop flag
    // cleared. Safe from any thread but a worker of this thread.
    void start();

    // Whether the worker has been started and has not decided to end.
    bool isRunning();

    // How many of its secondary workers run: started and not yet ended by
    // their stop flags. One that no longer runs takes no more requests.
    int runningSecondaryWorkers();

    // Waits (polling) up to ms for the worker's run to return; true when it has.
    bool waitForEnd (int ms);

    void setStopFlag() { control->stop = true; }

    void setPixelType (int type) { pixelType = type; }
    int getPixelType() const { return pixelType; }
    int getFileLevel() const { return fileLevel; }
    int getImage() const { return image; }
    qn_tileloader_base* getLoader() const { return loader.get(); }
    qn_tile_queue& getQueue() { return *queue; }

    // Live thread objects, for tests that check every one is destroyed.
    static int liveInstances() { return instances.load(); }

private:
    friend void bindTileThread (qn_tileloader_base*, qn_tile_thread*, int, int);
    friend void startSecondaryThreads (qn_tile_thread*, bool, bool);
    friend void stopSecondaryThreads (qn_tile_thread*);
    friend void stopTileThread (qn_tile_thread*);

    // Starts a worker; the queue's lock is held.
    void startLocked();

    static void run (qn_ptr<qn_thread_control> control, qn_ptr<qn_tile_queue> queue,
                     qn_ptr<qn_tileloader_base> loader, int fileLevel, int image, int pixelType);

    std::atomic<int> pixelType { 1 };
    qn_ptr<qn_tileloader_base> loader;
    int fileLevel = 0;
    int image = 0;
    qn_ptr<qn_tile_queue> queue;
    qn_ptr<qn_thread_control> control;
    std::thread worker;
    qn_ptr<qn_tile_secondary_thread> secondary1, secondary2;

    static std::atomic<int> instances;
};

class qn_tile_secondary_thread : public qn_refcount
{
public:
    explicit qn_tile_secondary_thread (qn_tile_thread* owner);
    ~qn_tile_secondary_thread() override;

    // Sets the stop flag and waits for the worker to end.
    void onLastRelease() override;

    // Starts the worker unless it runs; a running one gets its stop flag cleared.
    void start();
    bool isRunning();
    bool waitForEnd (int ms);
    void setStopFlag() { control->stop = true; }

    void setPixelType (int type) { pixelType = type; }
    qn_tileloader_base* getLoader() const { return loader.get(); }

    static int liveInstances() { return instances.load(); }

private:
    friend void bindSecondaryThread (qn_tileloader_base*, qn_tile_secondary_thread*, int);

    struct RunState : public qn_refcount
    {
        std::mutex mutex;       // guards running
        bool running = false;
    };

    static void run (qn_ptr<qn_thread_control> control, qn_ptr<RunState> state, qn_ptr<qn_tile_queue> queue,
                     qn_ptr<qn_tileloader_base> loader, int fileLevel, int image, int pixelType);

    qn_tile_thread* owner;      // not counted: the owner holds this secondary
    qn_ptr<qn_thread_control> control;
    qn_ptr<RunState> state;
    qn_ptr<qn_tileloader_base> loader;
    std::atomic<int> pixelType { 1 };
    int fileLevel = 0;
    std::thread worker;

    static std::atomic<int> instances;
};

// Stores the loader (a reference of its own), file level and image a thread reads.
void bindTileThread (qn_tileloader_base* loader, qn_tile_thread* thread, int fileLevel, int image);
void bindSecondaryThread (qn_tileloader_base* loader, qn_tile_secondary_thread* secondary, int fileLevel);

// Queue operations for the message thread.
bool enqueueTileRequest (const TileKey& key, qn_tile_thread* thread, int bits);
bool takeFinishedTile (const TileKey& key, qn_tile_thread* thread, int bits, TileResult& out);
void trimResults (qn_tile_thread* thread, int bits, bool force);
void cancelRequester (qn_tile_thread* thread, int bits);

// A finished result for key, or a read on the calling thread (export, graph
// and preview threads). Out's bits are 1 for a fresh read.
bool readTileNow (qn_tile_thread* thread, const TileKey& key, TileResult& out);

// Stop flag, the loaders' abort, secondaries stopped, bounded waits.
void stopTileThread (qn_tile_thread* thread);

// Secondary workers of a thread: created when missing, bound to the
// thread's loader and level, started when start is set (both: two of them).
void startSecondaryThreads (qn_tile_thread* thread, bool both, bool start);
void stopSecondaryThreads (qn_tile_thread* thread);
