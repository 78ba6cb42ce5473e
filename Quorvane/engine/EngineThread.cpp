#include "Quorvane/engine/EngineThread.h"

#include <pthread.h>

#include <semaphore>
#include <string>

#include "Quorvane/engine/CommandExecutor.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineMidiBinding.h"
#include "Quorvane/engine/MessageListCapture.h"
#include "Quorvane/engine/ProcessorGraph.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/DiagnosticWakeups.h"
#include "Quorvane/midi/MIDILearnCoordinator.h"
#include "platform/clock/HostClock.h"
#include "platform/log/SystemLog.h"
#include "platform/midi/ThreadPriority.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

namespace {

// The marker every engine thread carries.
thread_local bool tIsEngineThread = false;

const SystemLog& engineLog() {
    static const SystemLog log("com.quorvane", "engine");
    return log;
}

// Seconds from `now` to the next whole multiple of the drain interval (0 on one).
double delayToDrainGrid(clock::HostTime now) {
    const auto interval = clock::secondsToHostTime(EngineThread::kDrainInterval);
    const auto intoPeriod = now % interval;
    return intoPeriod == 0 ? 0.0 : clock::hostTimeToSeconds(interval - intoPeriod);
}

// The first whole multiple of the drain interval after `now`: the tick at
// which a command posted now runs (the tick at `now` itself has fired).
clock::HostTime nextDrainTick(clock::HostTime now) {
    const auto interval = clock::secondsToHostTime(EngineThread::kDrainInterval);
    return (now / interval + 1) * interval;
}

// The commands that only add or remove nodes and wires: they need no chain.
bool isGraphEdit(const EngineCommand& command) {
    using C = EngineCommand;
    return std::visit(
        [](const auto& c) {
            using Case = std::decay_t<decltype(c)>;
            return std::is_same_v<Case, C::AddNode> || std::is_same_v<Case, C::RemoveNode> ||
                   std::is_same_v<Case, C::AddConnection> || std::is_same_v<Case, C::RemoveConnection> ||
                   std::is_same_v<Case, C::AddValueConnection> || std::is_same_v<Case, C::RemoveValueConnection> ||
                   std::is_same_v<Case, C::LoadGraph>;
        },
        command.payload);
}

}  // namespace

struct EngineThread::StartSignal {
    std::binary_semaphore ready{0};
};

// A joinable pthread made with an explicit stack size.
struct EngineThread::ThreadHandle {
    pthread_t thread{};
    bool joinable = false;

    ~ThreadHandle() {
        if (!joinable) return;
        if (pthread_equal(thread, pthread_self()))
            pthread_detach(thread);
        else
            pthread_join(thread, nullptr);
    }
    void join() {
        if (!joinable) return;
        joinable = false;
        pthread_join(thread, nullptr);
    }
};

std::shared_ptr<EngineThread> EngineThread::create(std::shared_ptr<const ProcessorFactory> factory,
                                                   DiagnosticLog* log) {
    return std::shared_ptr<EngineThread>(new EngineThread(std::move(factory), log));
}

EngineThread::EngineThread(std::shared_ptr<const ProcessorFactory> factory, DiagnosticLog* log)
    : factory_(std::move(factory)),
      log_(log ? log : &DiagnosticLog::shared()),
      displayBuffer_(std::make_shared<DisplayBuffer>(kDisplayCapacity)) {}

EngineThread::~EngineThread() {
    // The owner should have stopped the engine; if not, end the loop rather
    // than leave a thread running against a destroyed object.
    if (auto loop = runLoop()) loop->stop();
    thread_.reset();
}

void EngineThread::setMidiBinding(std::shared_ptr<EngineMidiBinding> binding) {
    midiBinding_ = std::move(binding);
    if (midiBinding_) midiBinding_->attach(weak_from_this());
}

Status EngineThread::start() {
    if (runLoop()) return Error{"the engine thread is already running"};
    stopping_.store(false);
    struct Context {
        std::weak_ptr<EngineThread> weak;
        std::shared_ptr<StartSignal> started;
    };
    auto started = std::make_shared<StartSignal>();
    auto context = std::make_unique<Context>(Context{weak_from_this(), started});

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return Error{"cannot prepare the engine thread"};
    pthread_attr_setstacksize(&attr, kStackSize);
    auto handle = std::make_unique<ThreadHandle>();
    const int rc = pthread_create(
        &handle->thread, &attr,
        [](void* raw) -> void* {
            std::unique_ptr<Context> ctx(static_cast<Context*>(raw));
            threadBody(std::move(ctx->weak), std::move(ctx->started));
            return nullptr;
        },
        context.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        engineLog().error("cannot create the engine thread " + std::string(kThreadName) + ": error " +
                          std::to_string(rc));
        return Error{"cannot create the engine thread", rc};
    }
    context.release();  // the thread owns it now
    handle->joinable = true;
    // Linux thread names hold 15 characters; the full label stays in the log.
    const std::string shortName(kThreadName.substr(0, 15));
    pthread_setname_np(handle->thread, shortName.c_str());
    thread_ = std::move(handle);
    started->ready.acquire();
    engineLog().debug("started " + std::string(kThreadName));
    return {};
}

void EngineThread::threadBody(std::weak_ptr<EngineThread> weak, std::shared_ptr<StartSignal> started) {
    std::shared_ptr<runtime::RunLoop> loop;
    if (auto self = weak.lock()) {
        tIsEngineThread = true;
        // Events are logged on the way through; the log's queue is not woken per event.
        deferDiagnosticWakeupsOnThisThread();
        // Routing keeps up with live playing only above ordinary threads.
        (void)midi::raiseCurrentThreadPriority(kThreadName);
        loop = runtime::RunLoop::current();
        self->setUpOnThread(loop);
    }
    started->ready.release();
    if (!loop) return;
    loop->run();
    if (auto self = weak.lock()) self->tearDownOnThread();
}

void EngineThread::setUpOnThread(const std::shared_ptr<runtime::RunLoop>& loop) {
    threadID_.store(std::this_thread::get_id());
    const std::weak_ptr<EngineThread> weak = weak_from_this();
    // Chains answer for this engine only: one studio's routing never runs on another's thread.
    const auto id = std::this_thread::get_id();
    graph_ = std::make_unique<ProcessorGraph>(
        displayBuffer_,
        [weak](std::function<void()> block) {
            if (auto self = weak.lock()) self->scheduleOnEngineThread(std::move(block));
        },
        [id] { return std::this_thread::get_id() == id; }, log_);
    graph_->setPostTaskOnEngineThread([weak](runtime::Task task) {
        if (auto self = weak.lock()) self->postTaskOnEngineThread(std::move(task));
    });
    // MIDI learn hears the studio's traffic through the process's coordinator.
    graph_->setMIDILearnFeed({&MIDILearnCoordinator::learnTargetNodeID,
                              [](std::span<const std::uint8_t> bytes) {
                                  MIDILearnCoordinator::observeMessage(bytes.data(), static_cast<int>(bytes.size()));
                              },
                              &MIDILearnCoordinator::isLearningActive});
    const auto source = loop->addSource([] {});
    // Every studio's drain falls on the same 1 ms grid of the host clock, so
    // the kernel wakes all engine threads of the process in one timer
    // interrupt rather than one each. Armed now for what was posted before
    // start; the first fire that finds nothing parks it (see drainCommands).
    drainArmed_.store(true);
    const auto timer = loop->addTimer(delayToDrainGrid(clock::hostTimeNow()), kDrainInterval, [weak] {
        if (auto self = weak.lock()) self->drainCommands();
    });
    std::lock_guard lock(loopLock_);
    wakeSource_.store(source);
    engineRunLoop_ = loop;
    drainTimer_.store(timer);
    loopsRun_.push_back(loop);
    activeLoop_.store(loop.get(), std::memory_order_release);
}

void EngineThread::tearDownOnThread() {
    std::shared_ptr<runtime::RunLoop> loop;
    {
        std::lock_guard lock(loopLock_);
        loop.swap(engineRunLoop_);
        activeLoop_.store(nullptr, std::memory_order_release);
    }
    if (loop) {
        loop->cancelTimer(drainTimer_.load());
        loop->removeSource(wakeSource_.load());
    }
    drainTimer_.store(0);
    wakeSource_.store(0);
}

std::shared_ptr<runtime::RunLoop> EngineThread::runLoop() const {
    std::lock_guard lock(loopLock_);
    return engineRunLoop_;
}

bool EngineThread::isRunning() const {
    return static_cast<bool>(runLoop());
}

Status EngineThread::stop() {
    if (isOnThisEngineThread()) {
        engineLog().error(std::string(kThreadName) + ": stop called on the engine thread itself; refused");
        return Error{"stop cannot be called on the engine thread itself"};
    }
    auto loop = runLoop();
    if (!loop) {
        thread_.reset();
        return {};
    }
    stopping_.store(true);
    loop->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->shutdown();
    });
    loop->wake();
    if (thread_) thread_->join();
    thread_.reset();
    stopping_.store(false);
    return {};
}

void EngineThread::shutdown() {
    graph_->resetAll();
    const auto order = graph_->nodeOrder();
    for (const auto& id : order) {
        if (midiBinding_) midiBinding_->teardownMidiInput(*graph_, id);
        unregisterMessageListProcessor(id);
    }
    {
        std::lock_guard lock(messageListLock_);
        messageListProcessors_.clear();
    }
    if (auto loop = runLoop()) loop->stop();
}

void EngineThread::post(EngineCommand command) {
    push(std::move(command));
    wake();
}

void EngineThread::push(EngineCommand command) {
    commandQueue_.push(std::move(command));
}

void EngineThread::wake() {
    auto* loop = activeLoop_.load(std::memory_order_acquire);
    if (!loop) return;  // stays queued
    // While the drain timer is armed its next fire takes the command; only
    // the post that finds it parked moves it to the next tick of the grid,
    // which wakes the loop. Both sides exchange the flag (no plain load):
    // whichever comes second sees the other's write, and with it the push
    // or the park before it.
    if (drainArmed_.exchange(true)) return;
    loop->setTimerDeadline(drainTimer_.load(), nextDrainTick(clock::hostTimeNow()));
}

void EngineThread::scheduleOnEngineThread(std::function<void()> block) {
    if (!block) return;
    postTaskOnEngineThread(runtime::Task(std::move(block)));
}

void EngineThread::postTaskOnEngineThread(runtime::Task task) {
    // Posting wakes the loop, and makes no system call while it is awake.
    if (auto* loop = activeLoop_.load(std::memory_order_acquire)) loop->postTask(std::move(task));
}

bool EngineThread::isOnEngineThread() {
    return tIsEngineThread;
}

bool EngineThread::isOnThisEngineThread() const {
    return isOnEngineThread() && threadID_.load() == std::this_thread::get_id();
}

void EngineThread::drainCommands() {
    drainFires_.store(drainFires_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // A fire that finds nothing parks the timer, so an idle studio's thread
    // sleeps until the next post arms it again.
    if (!commandQueue_.mayHaveElements()) {
        parkDrainTimer();
        return;
    }
    // Everything queued when the fire began; what these post waits for the next.
    // A command that stops the engine may run the loop's teardown; the buffer
    // is swapped out so a nested drain never sees a half-run list.
    std::vector<EngineCommand> commands;
    commands.swap(drainedCommands_);
    commandQueue_.drainInto(commands);
    // Node and wire edits in a row (a document's load posts thousands) are
    // carried out with the chains rebuilt once after them, before any other
    // command, which may use the chains, and before the drain ends.
    graph_->holdRebuilds();
    for (const auto& command : commands) {
        if (stopping_.load(std::memory_order_relaxed)) break;
        if (!isGraphEdit(command)) settleGraph();
        execute(command);
    }
    settleGraph();
    graph_->releaseRebuilds();
    commands.clear();
    if (drainedCommands_.capacity() < commands.capacity()) drainedCommands_.swap(commands);
}

void EngineThread::parkDrainTimer() {
    auto loop = activeLoop_.load(std::memory_order_acquire);
    if (!loop) return;
    const auto timer = drainTimer_.load();
    loop->setTimerDeadline(timer, std::nullopt);
    (void)drainArmed_.exchange(false);
    // A post that came in meanwhile saw the timer armed and left it to us.
    if (!commandQueue_.mayHaveElements() || drainArmed_.exchange(true)) return;
    loop->setTimerDeadline(timer, nextDrainTick(clock::hostTimeNow()));
}

void EngineThread::settleGraph() {
    if (!graph_->rebuildDue()) return;
    graph_->rebuildChains();
    if (midiBinding_) midiBinding_->nodesChanged(*graph_);
}

void EngineThread::execute(const EngineCommand& command) {
    CommandExecutor(*this).execute(command);
}

std::vector<EngineCommand> EngineThread::drainCommandQueueForTesting() {
    return commandQueue_.drain();
}

void EngineThread::registerMessageListProcessor(const UUID& nodeID, const std::shared_ptr<ToolProcessor>& processor) {
    std::lock_guard lock(messageListLock_);
    if (dynamic_cast<MessageListCapture*>(processor.get()))
        messageListProcessors_[nodeID] = processor;
    else
        messageListProcessors_.erase(nodeID);
}

void EngineThread::unregisterMessageListProcessor(const UUID& nodeID) {
    std::lock_guard lock(messageListLock_);
    messageListProcessors_.erase(nodeID);
}

std::shared_ptr<ToolProcessor> EngineThread::messageListProcessor(const UUID& nodeID) const {
    std::lock_guard lock(messageListLock_);
    const auto it = messageListProcessors_.find(nodeID);
    return it == messageListProcessors_.end() ? nullptr : it->second;
}

std::size_t EngineThread::messageListCount() const {
    std::lock_guard lock(messageListLock_);
    return messageListProcessors_.size();
}

}  // namespace qv
