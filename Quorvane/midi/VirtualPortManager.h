// VirtualPortManager: the MIDI ports the user creates and names. A virtual
// input is a destination other programs send to; its traffic goes raw to the
// engines' chain callbacks and, parsed, to one message handler on the main
// thread. A virtual output is a source the studios' MIDI-out nodes announce
// packets on. Each port keeps its unique ID for life, so studios and other
// programs find it again after a restart; the list is saved as the
// "virtualPorts" record of the standard defaults.
//
// Every operation of the manager runs on the main thread, except where a
// member says otherwise. Observers of a field are told only when it changes;
// list and function fields tell on every write.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvaneCore/Message.h"
#include "platform/base/Observable.h"
#include "platform/base/UUID.h"
#include "platform/clock/HostClock.h"
#include "platform/midi/MidiTypes.h"

namespace qv {

class Defaults;
class DiagnosticLog;
class MessageParser;
namespace midi {
class MidiBackend;
}
namespace runtime {
class RunLoop;
}

// What the MIDI layer kept when it refused a port's own unique ID or name.
// The port's stored values stay as they are; this only shows the difference.
struct EndpointMismatch {
    std::optional<midi::UniqueID> endpointUniqueID;  // the ID the endpoint got instead
    std::optional<std::string> refusedName;          // a name the endpoint did not take
    bool operator==(const EndpointMismatch&) const = default;
};

class VirtualPortManager : public std::enable_shared_from_this<VirtualPortManager> {
public:
    // bytes (valid only during the call), count, host time stamp, last packet of the list.
    using ChainCallback = std::function<void(const std::uint8_t*, std::int64_t, clock::HostTime, bool)>;
    using MessageHandler = std::function<void(const std::vector<MessagePtr>&)>;

    // Monitor messages of one input waiting for the main thread beyond which
    // new packet lists no longer reach the message handler.
    static constexpr std::int64_t kMaxPendingMonitorMessages = 200'000;

    struct ChainEntry {
        UUID id;
        ChainCallback callback;
    };
    using ChainList = std::vector<ChainEntry>;

    class VirtualOutput;

    class VirtualInput {
    public:
        const UUID& id() const { return id_; }
        midi::UniqueID uniqueID() const { return uniqueID_; }
        // Main thread.
        const std::string& name() const { return name_.get(); }
        midi::EndpointRef endpointRef() const { return endpointRef_.get(); }
        bool isActive() const { return isActive_.get(); }
        const std::optional<EndpointMismatch>& mismatch() const { return mismatch_.get(); }
        [[nodiscard]] Subscription observeName(std::function<void(const std::string&)> f) {
            return name_.subscribe(std::move(f));
        }
        [[nodiscard]] Subscription observeEndpointRef(std::function<void(const midi::EndpointRef&)> f) {
            return endpointRef_.subscribe(std::move(f));
        }
        [[nodiscard]] Subscription observeIsActive(std::function<void(const bool&)> f) {
            return isActive_.subscribe(std::move(f));
        }
        [[nodiscard]] Subscription observeMismatch(std::function<void(const std::optional<EndpointMismatch>&)> f) {
            return mismatch_.subscribe(std::move(f));
        }
        const std::shared_ptr<MessageParser>& parser() const { return parser_; }

        // Any thread. Appends (duplicates allowed) / removes every pair with the id.
        void addChainCallback(const UUID& id, ChainCallback callback);
        void removeChainCallback(const UUID& id);
        // Any thread: the current callbacks, an immutable snapshot.
        std::shared_ptr<const ChainList> chainCallbacks() const;
        // Observers run on the changing thread, after the change and outside the lock.
        [[nodiscard]] Subscription observeChainCallbacks(std::function<void(const ChainList&)> f);

        // Any thread: parsed messages of this input not yet handed to the handler.
        std::int64_t pendingMonitorMessages() const { return backlog_->pending.load(std::memory_order_acquire); }

        VirtualInput(std::string name, midi::UniqueID uniqueID);  // use createInput
        VirtualInput(const VirtualInput&) = delete;
        VirtualInput& operator=(const VirtualInput&) = delete;

    private:
        friend class VirtualPortManager;
        struct Backlog {
            std::atomic<std::int64_t> pending{0};
            std::atomic<bool> dropping{false};
        };
        struct ChainObservers;

        UUID id_ = UUID::random();
        Observable<std::string> name_;
        const midi::UniqueID uniqueID_;
        Observable<midi::EndpointRef> endpointRef_{0};
        Observable<bool> isActive_{false};
        Observable<std::optional<EndpointMismatch>> mismatch_;
        std::shared_ptr<MessageParser> parser_;
        mutable std::mutex chainLock_;  // guards chain_
        std::shared_ptr<const ChainList> chain_;
        std::shared_ptr<ChainObservers> chainObservers_;
        std::shared_ptr<Backlog> backlog_ = std::make_shared<Backlog>();
    };

    class VirtualOutput {
    public:
        const UUID& id() const { return id_; }
        midi::UniqueID uniqueID() const { return uniqueID_; }
        const std::string& name() const { return name_.get(); }
        midi::EndpointRef endpointRef() const { return endpointRef_.get(); }
        bool isActive() const { return isActive_.get(); }
        const std::optional<EndpointMismatch>& mismatch() const { return mismatch_.get(); }
        [[nodiscard]] Subscription observeName(std::function<void(const std::string&)> f) {
            return name_.subscribe(std::move(f));
        }
        [[nodiscard]] Subscription observeEndpointRef(std::function<void(const midi::EndpointRef&)> f) {
            return endpointRef_.subscribe(std::move(f));
        }
        [[nodiscard]] Subscription observeIsActive(std::function<void(const bool&)> f) {
            return isActive_.subscribe(std::move(f));
        }
        [[nodiscard]] Subscription observeMismatch(std::function<void(const std::optional<EndpointMismatch>&)> f) {
            return mismatch_.subscribe(std::move(f));
        }

        VirtualOutput(std::string name, midi::UniqueID uniqueID);  // use createOutput
        VirtualOutput(const VirtualOutput&) = delete;
        VirtualOutput& operator=(const VirtualOutput&) = delete;

    private:
        friend class VirtualPortManager;
        UUID id_ = UUID::random();
        Observable<std::string> name_;
        const midi::UniqueID uniqueID_;
        Observable<midi::EndpointRef> endpointRef_{0};
        Observable<bool> isActive_{false};
        Observable<std::optional<EndpointMismatch>> mismatch_;
    };

    using InputPtr = std::shared_ptr<VirtualInput>;
    using OutputPtr = std::shared_ptr<VirtualOutput>;

    // Everything the manager reaches outside itself; unset members take the
    // process's own (shared MIDI back end, standard defaults, shared suite,
    // the distributed settings-changed post, main run loop, system random
    // source, shared diagnostic log).
    struct Services {
        std::shared_ptr<midi::MidiBackend> backend;
        std::shared_ptr<Defaults> standardDefaults;
        std::function<std::shared_ptr<Defaults>()> sharedSuite;
        std::function<void()> postSettingsChanged;
        std::shared_ptr<runtime::RunLoop> mainLoop;
        // A uniformly random ID from 1 to 2147483647.
        std::function<midi::UniqueID()> randomUniqueID;
        DiagnosticLog* diagnosticLog = nullptr;
    };

    static std::shared_ptr<VirtualPortManager> create(Services services);
    static std::shared_ptr<VirtualPortManager> create();
    ~VirtualPortManager();
    VirtualPortManager(const VirtualPortManager&) = delete;
    VirtualPortManager& operator=(const VirtualPortManager&) = delete;

    const std::vector<InputPtr>& inputs() const { return inputs_.get(); }
    const std::vector<OutputPtr>& outputs() const { return outputs_.get(); }
    [[nodiscard]] Subscription observeInputs(std::function<void(const std::vector<InputPtr>&)> f) {
        return inputs_.subscribe(std::move(f));
    }
    [[nodiscard]] Subscription observeOutputs(std::function<void(const std::vector<OutputPtr>&)> f) {
        return outputs_.subscribe(std::move(f));
    }
    // Any thread (the engines' hooks): the inputs as an immutable snapshot,
    // and the input with a unique ID, if any.
    std::shared_ptr<const std::vector<InputPtr>> inputsSnapshot() const;
    InputPtr findInput(midi::UniqueID uniqueID) const;

    // The client endpoints are created on; 0 while there is none.
    midi::ClientRef clientRef() const { return clientRef_.get(); }
    void setClientRef(midi::ClientRef client) { clientRef_.set(client); }
    [[nodiscard]] Subscription observeClientRef(std::function<void(const midi::ClientRef&)> f) {
        return clientRef_.subscribe(std::move(f));
    }

    // Any thread.
    MessageHandler messageHandler() const;
    void setMessageHandler(MessageHandler handler);
    [[nodiscard]] Subscription observeMessageHandler(std::function<void(const MessageHandler&)> f);

    ObservableFunction<void(const OutputPtr&)>& onOutputRemoved() { return onOutputRemoved_; }
    ObservableFunction<void(const OutputPtr&)>& onOutputRenamed() { return onOutputRenamed_; }

    InputPtr createInput(std::optional<std::string> name = std::nullopt);
    OutputPtr createOutput(std::optional<std::string> name = std::nullopt);
    void renameInput(const InputPtr& input, const std::string& newName);
    void renameOutput(const OutputPtr& output, const std::string& newName);
    void removeInput(const InputPtr& input);
    void removeOutput(const OutputPtr& output);
    // Replaces both lists from the stored record; creates no endpoints.
    void restore();
    // Creates the endpoint of every port that has none.
    void reactivateAll();
    // Disposes every endpoint; the lists stay.
    void deactivateAll();

    // The unique-ID candidate of a name: 32-bit FNV-1a of its UTF-8 bytes,
    // lowest bit set, made positive.
    static midi::UniqueID candidateUniqueID(const std::string& name);

private:
    explicit VirtualPortManager(Services services);

    midi::UniqueID chooseUniqueID(const std::string& name);
    bool isPortUniqueID(midi::UniqueID id) const;
    void activateInput(const InputPtr& input);
    void activateOutput(const OutputPtr& output);
    void deactivateInput(VirtualInput& input);
    void deactivateOutput(VirtualOutput& output);
    static void handlePacketList(const std::weak_ptr<VirtualPortManager>& manager,
                                 const std::weak_ptr<VirtualInput>& input, MessageParser& parser,
                                 const midi::PacketListView& list);
    void propagateRename(const std::string& oldName, const std::string& newName);
    void persist();
    void setInputs(std::vector<InputPtr> inputs);
    template <typename Port>
    void reportMismatch(Port& port, const char* kind, std::optional<midi::UniqueID> endpointID,
                        std::optional<std::string> refusedName);

    Services services_;
    ObservableList<InputPtr> inputs_;
    ObservableList<OutputPtr> outputs_;
    mutable std::mutex snapshotLock_;  // guards inputsSnapshot_
    std::shared_ptr<const std::vector<InputPtr>> inputsSnapshot_;
    mutable std::mutex messageHandlerLock_;  // guards storedMessageHandler_
    MessageHandler storedMessageHandler_;
    struct HandlerObservers;
    std::shared_ptr<HandlerObservers> handlerObservers_;
    Observable<midi::ClientRef> clientRef_{0};
    ObservableFunction<void(const OutputPtr&)> onOutputRemoved_;
    ObservableFunction<void(const OutputPtr&)> onOutputRenamed_;
};

}  // namespace qv
