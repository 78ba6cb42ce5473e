// ProcessorChain: a node's entry and exit. It takes events into the node
// (applying the node's MIDI-learn bindings first), hands what the processor
// emits to the graph's exit handler, moves every call onto the studio's
// engine thread, and publishes display events for the node.
//
// The chain owns its processor; processors and scheduled blocks hold the
// chain weakly, so a removed node is freed and late blocks drop their event.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Quorvane/engine/DisplayEvent.h"
#include "Quorvane/engine/MIDIEvent.h"
#include "platform/base/UUID.h"
#include "platform/runtime/Task.h"

namespace qv {

class ToolProcessor;

class ProcessorChain : public std::enable_shared_from_this<ProcessorChain> {
public:
    // Whether the caller runs on the engine thread that owns this chain. It
    // must answer for this studio's engine only: a call made on another
    // studio's engine thread is a foreign call and hops.
    using IsOnEngineThread = std::function<bool()>;
    // Runs a block later on the owning engine thread.
    using ScheduleOnEngineThread = std::function<void(std::function<void()>)>;
    using MessageDidExit = std::function<void(const MIDIEvent&)>;
    // Hands a task to the owning engine thread, in the same order as blocks
    // given to ScheduleOnEngineThread.
    using PostTaskOnEngineThread = std::function<void(runtime::Task)>;

    static std::shared_ptr<ProcessorChain> create(UUID nodeID, std::shared_ptr<ToolProcessor> processor,
                                                  std::shared_ptr<DisplayBuffer> displayBuffer,
                                                  IsOnEngineThread isOnEngineThread,
                                                  ScheduleOnEngineThread scheduleOnEngineThread);

    ProcessorChain(UUID nodeID, std::shared_ptr<ToolProcessor> processor, std::shared_ptr<DisplayBuffer> displayBuffer,
                   IsOnEngineThread isOnEngineThread, ScheduleOnEngineThread scheduleOnEngineThread);
    ProcessorChain(const ProcessorChain&) = delete;
    ProcessorChain& operator=(const ProcessorChain&) = delete;

    // Takes an event into the node: MIDI learn first, then process or
    // processBypassed. Any thread.
    void receive(const MIDIEvent& event);
    // Passes an output event to the exit handler; an empty placeholder that
    // does not end a batch is dropped uncounted. Any thread.
    void emit(const MIDIEvent& event);
    // As emit, without the placeholder test. Any thread.
    void emitAlways(const MIDIEvent& event);

    // Whether the caller runs on the engine thread that owns this chain (true
    // for a chain made without a thread test, as in unit tests).
    bool isOnEngineThread() const { return onEngineThread(); }
    // Runs a block later on the owning engine thread; timer bodies use it so
    // that tool state is only ever touched there. A chain without a scheduler
    // runs the block at once. Any thread.
    void scheduleOnEngineThread(std::function<void()> block);
    // Runs the block now when on the engine thread, else schedules it.
    void runOnEngineThread(std::function<void()> block);

    // Engine thread only.
    void applyMIDILearnBindings(const MIDIEvent& event);
    void setNodeEnabledFromMIDILearn(bool enabled);

    // Set once by the graph before the chain is shared: events that hop onto
    // the engine thread then travel as tasks, without a heap closure each.
    void setPostTaskOnEngineThread(PostTaskOnEngineThread post) { postTask_ = std::move(post); }

    // Called after MIDI learn switched the node on or off, so the graph ends
    // the notes that left it; set by the graph. Engine thread only.
    void setEnabledDidChange(std::function<void()> handler) { enabledDidChange_ = std::move(handler); }

    // The graph's exit handler, replaced at every rebuild; engine thread only.
    void setMessageDidExit(MessageDidExit handler) { messageDidExit_ = std::move(handler); }

    // Pushes onto the studio's display ring, when the chain has one.
    void publish(DisplayEvent event) const;

    const UUID& nodeID() const { return nodeID_; }
    const std::shared_ptr<ToolProcessor>& processor() const { return processor_; }
    const std::string& nodeName() const { return nodeName_; }
    const std::shared_ptr<DisplayBuffer>& displayBuffer() const { return displayBuffer_; }

    // Events taken into the node and events that left it; they only grow.
    std::int64_t messagesIn() const { return messagesIn_.load(std::memory_order_relaxed); }
    std::int64_t messagesOut() const { return messagesOut_.load(std::memory_order_relaxed); }

private:
    bool onEngineThread() const { return !isOnEngineThread_ || isOnEngineThread_(); }
    template <typename Op>
    void hop(const MIDIEvent& event, Op op);
    void deliver(const MIDIEvent& event);

    const UUID nodeID_;
    const std::shared_ptr<ToolProcessor> processor_;
    const std::string nodeName_;
    const std::shared_ptr<DisplayBuffer> displayBuffer_;
    const IsOnEngineThread isOnEngineThread_;
    const ScheduleOnEngineThread scheduleOnEngineThread_;
    PostTaskOnEngineThread postTask_;
    MessageDidExit messageDidExit_;
    std::function<void()> enabledDidChange_;
    std::atomic<std::int64_t> messagesIn_{0};
    std::atomic<std::int64_t> messagesOut_{0};
    // The node's MIDI-learn bindings as last read from the process-wide store
    // (a const MIDILearnBindingMap), and the store's generation then: a
    // control change re-reads them only after the store changed, so an
    // unbound one takes no lock. Engine thread only.
    std::shared_ptr<const void> learnBindings_;
    std::uint64_t learnGeneration_ = 0;
    bool learnBindingsRead_ = false;
};

}  // namespace qv
