// EngineThread: one studio's engine. Owns the command queue, the display
// ring, the processor graph and the studio's MIDI binding, and runs the run
// loop on which everything in the graph happens: a timer on the 1 ms grid
// drains the command queue (armed by a post, parked by a fire that finds the
// queue empty, so an idle studio never wakes), and other threads hand work
// over as blocks that run later, in order. A MIDI In on ALSA is read on this
// loop itself (the back end's client for it is one of the loop's fd sources).
//
// Created, started, stopped and posted to from the owner's thread; blocks
// may be scheduled from any thread. Shared ownership: the thread, its timer
// and its blocks hold the object weakly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "Quorvane/engine/DisplayEvent.h"
#include "Quorvane/engine/EngineCommandSink.h"
#include "Quorvane/engine/SPSCQueue.h"
#include "platform/base/Result.h"
#include "platform/base/UUID.h"

namespace qv {

namespace runtime {
class RunLoop;
class Task;
}  // namespace runtime

class DiagnosticLog;
class EngineMidiBinding;
class ProcessorFactory;
class ProcessorGraph;
class ToolProcessor;
struct EngineCommand;

class EngineThread final : public EngineCommandSink, public std::enable_shared_from_this<EngineThread> {
public:
    static constexpr std::string_view kThreadName = "com.quorvane.engine";
    static constexpr std::size_t kDisplayCapacity = 4096;
    static constexpr double kDrainInterval = 0.001;
    // Depth-first delivery through long chains recurses deeply.
    static constexpr std::size_t kStackSize = 16 * 1024 * 1024;

    // `factory` makes the processors of added and loaded nodes; `log` null:
    // the shared diagnostic log.
    static std::shared_ptr<EngineThread> create(std::shared_ptr<const ProcessorFactory> factory,
                                                DiagnosticLog* log = nullptr);
    ~EngineThread() override;
    EngineThread(const EngineThread&) = delete;
    EngineThread& operator=(const EngineThread&) = delete;

    // Set by the creator before start.
    void setMidiBinding(std::shared_ptr<EngineMidiBinding> binding);

    // Starts the thread and returns once its run loop is ready. Fails when the
    // thread cannot be made, or when called a second time while running.
    Status start();
    // Shuts down (processors reset, MIDI-in nodes unbound, registry emptied),
    // stops the loop and returns once the thread has ended; commands not yet
    // carried out are dropped. Nothing when not
    // running. Refused on the engine thread itself, which cannot wait for itself.
    Status stop();
    bool isRunning() const;
    // Whether a stop is under way: the commands not yet run are being
    // dropped. Any thread.
    bool isStopping() const { return stopping_.load(); }

    // Queues the command and wakes the engine. Commands posted before start
    // run at the first fire; after stop they stay queued for good.
    void post(EngineCommand command);
    void push(EngineCommand command) override;
    void wake() override;

    // Runs the block later on this engine's thread, even when called there.
    // Dropped when the loop is not running. Any thread.
    void scheduleOnEngineThread(std::function<void()> block);
    // The same for a task: a closure that fits the task is handed over
    // without allocating, in the same order as scheduled blocks.
    void postTaskOnEngineThread(runtime::Task task);
    // Whether the calling thread is an engine thread (of any studio).
    static bool isOnEngineThread();
    // Whether the calling thread is this engine's thread.
    bool isOnThisEngineThread() const;

    // The message-list registry; the lock guards only the map.
    void registerMessageListProcessor(const UUID& nodeID, const std::shared_ptr<ToolProcessor>& processor);
    void unregisterMessageListProcessor(const UUID& nodeID);
    // The node's message-list processor, none when it has none. Any thread.
    std::shared_ptr<ToolProcessor> messageListProcessor(const UUID& nodeID) const;
    std::size_t messageListCount() const;

    const std::shared_ptr<DisplayBuffer>& displayBuffer() const { return displayBuffer_; }
    // The graph: absent before start. Engine thread only while running; any
    // thread after stop.
    ProcessorGraph* graph() const { return graph_.get(); }
    const std::shared_ptr<const ProcessorFactory>& processorFactory() const { return factory_; }
    EngineMidiBinding* midiBinding() const { return midiBinding_.get(); }
    DiagnosticLog& diagnosticLog() const { return *log_; }

    // Carries out one command on the engine thread (the executor).
    void execute(const EngineCommand& command);

    // How often the drain timer has fired since start: lets a benchmark show
    // the timer keeps its period. Any thread.
    std::uint64_t drainFireCount() const { return drainFires_.load(std::memory_order_relaxed); }

    // Tests only: takes every queued command, in post order, so a test can read
    // what an engine whose thread never started was asked to do.
    std::vector<EngineCommand> drainCommandQueueForTesting();

private:
    struct ThreadHandle;
    EngineThread(std::shared_ptr<const ProcessorFactory> factory, DiagnosticLog* log);

    struct StartSignal;
    static void threadBody(std::weak_ptr<EngineThread> weak, std::shared_ptr<StartSignal> started);
    void setUpOnThread(const std::shared_ptr<runtime::RunLoop>& loop);
    void tearDownOnThread();
    void drainCommands();
    void parkDrainTimer();
    // Rebuilds the chains once for the node and wire edits a drain held.
    void settleGraph();
    void shutdown();
    std::shared_ptr<runtime::RunLoop> runLoop() const;

    const std::shared_ptr<const ProcessorFactory> factory_;
    DiagnosticLog* const log_;
    SPSCQueue<EngineCommand> commandQueue_;
    const std::shared_ptr<DisplayBuffer> displayBuffer_;
    std::unique_ptr<ProcessorGraph> graph_;
    std::shared_ptr<EngineMidiBinding> midiBinding_;
    std::unique_ptr<ThreadHandle> thread_;
    std::atomic<std::thread::id> threadID_{};

    mutable std::mutex messageListLock_;
    std::map<UUID, std::shared_ptr<ToolProcessor>> messageListProcessors_;

    // Guards the run-loop fields, which posters on any thread read.
    mutable std::mutex loopLock_;
    std::shared_ptr<runtime::RunLoop> engineRunLoop_;
    std::atomic<std::uint64_t> drainTimer_{0};
    // Whether the drain timer has a fire coming: set by the post that arms
    // it, cleared by the fire that finds the queue empty and parks it.
    std::atomic<bool> drainArmed_{false};
    // The running loop for posters on the per-event path, without the lock.
    // Loops this engine ran are kept until it is destroyed, so a poster that
    // read the pointer just before a stop still posts into a live (stopped)
    // loop, which ignores it.
    std::atomic<runtime::RunLoop*> activeLoop_{nullptr};
    std::atomic<std::uint64_t> wakeSource_{0};
    std::vector<std::shared_ptr<runtime::RunLoop>> loopsRun_;
    // The drain's buffer, reused from fire to fire; engine thread only.
    std::vector<EngineCommand> drainedCommands_;
    std::atomic<std::uint64_t> drainFires_{0};
    // Set by stop: a drain running then drops the commands it has not run,
    // which nothing will see, so the stop does not wait for a backlog.
    std::atomic<bool> stopping_{false};
};

}  // namespace qv
