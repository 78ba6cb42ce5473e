/*
 * Manages virtual MIDI inputs and outputs and keeps each in step with an endpoint in the MIDI
 * backend. A port is listed first and gets its endpoint by activation, which needs a non-zero
 * clientRef(); deactivation takes the endpoint away but leaves the port listed. Creating, renaming
 * and removing end in persist(), which stores the whole list as JSON; restore() rebuilds inactive
 * ports from it and reactivateAll() then opens them. Received packets pass through the input's
 * chain callbacks and parser on the calling thread, and the parsed messages are posted to the main
 * loop for the message handler.
 */
#include "Quorvane/midi/VirtualPortManager.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <string_view>

#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MessageParser.h"
#include "Quorvane/midi/SharedSuiteDefaults.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/log/SystemLog.h"
#include "platform/midi/MidiBackend.h"
#include "platform/midi/MidiSystem.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

namespace {

constexpr std::string_view kVirtualPortsKey = "virtualPorts";
// Lists of port names in the shared suite; propagateRename() swaps an old name for the new one in
// each.
constexpr std::string_view kWatchedKeys[] = {"KSWatchedSources", "KSWatchedDestinations"};

const SystemLog& log() {
    static const SystemLog instance("com.velmorra.quorvane", "VirtualPorts");
    return instance;
}

// Observers that may be added and told from several threads. Told outside
// the lock, from a copy, so an observer may subscribe or unsubscribe.
template <typename T>
struct ObserverSet {
    using Fn = std::function<void(const T&)>;
    std::mutex mutex;
    std::uint64_t next = 1;
    // The functions are shared, so the copy made by tell() is light and an observer that
    // unsubscribes during a round stays alive until that round ends.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Fn>>> entries;

    static Subscription add(const std::shared_ptr<ObserverSet>& set, Fn fn) {
        std::uint64_t id;
        {
            std::lock_guard lock(set->mutex);
            id = set->next++;
            set->entries.emplace_back(id, std::make_shared<Fn>(std::move(fn)));
        }
        // Held weakly so that a subscription does not keep the set alive; cancelling after the set
        // is gone does nothing.
        std::weak_ptr<ObserverSet> weak = set;
        return Subscription([weak, id] {
            if (auto s = weak.lock()) {
                std::lock_guard lock(s->mutex);
                std::erase_if(s->entries, [id](const auto& e) { return e.first == id; });
            }
        });
    }
    void tell(const T& value) {
        decltype(entries) copy;
        {
            std::lock_guard lock(mutex);
            copy = entries;
        }
        // Works from the copy, so an observer removed after it was taken can still be called once
        // more, and one added meanwhile waits for the next round.
        for (const auto& [id, fn] : copy) (*fn)(value);
    }
};

struct PortEntry {
    std::string name;
    std::int32_t uniqueID = 0;
    bool isOutput = false;
};

std::optional<std::vector<PortEntry>> decodeEntries(const std::vector<std::uint8_t>& data) {
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
    std::vector<PortEntry> entries;
    for (const auto& element : *parsed) {
        auto name = json::require<std::string>(element, "name");
        auto uniqueID = json::require<std::int32_t>(element, "uniqueID");
        auto isOutput = json::require<bool>(element, "isOutput");
        // All or nothing: one element with a missing or mistyped field rejects the whole record,
        // so restore() never replaces the ports with a partial list.
        if (!name.ok() || !uniqueID.ok() || !isOutput.ok()) return std::nullopt;
        entries.push_back({*name, *uniqueID, *isOutput});
    }
    return entries;
}

std::string lowerASCII(std::string_view text) {
    std::string out(text);
    // Goes through unsigned char because tolower is undefined for negative values, which bytes of
    // UTF-8 text can be where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Outputs saved by early versions under these names were really inputs or
// stray system ports; they are not brought back.
bool isLegacyOutputName(const std::string& name) {
    // The first test ignores case and matches anywhere, so "My VIRTUAL INPUT 2" is caught; the
    // second needs this exact case at the start, so "MIDI Out 1" matches and "midi out 1" does
    // not.
    return lowerASCII(name).find("virtual input") != std::string::npos || name.starts_with("MIDI Out");
}

midi::UniqueID systemRandomUniqueID() {
    thread_local std::random_device device;
    // The whole positive 32-bit range; chooseUniqueID() rejects values below 1.
    std::uniform_int_distribution<std::int32_t> dist(1, 2147483647);
    return dist(device);
}

}  // namespace

struct VirtualPortManager::VirtualInput::ChainObservers : ObserverSet<ChainList> {};
struct VirtualPortManager::HandlerObservers : ObserverSet<MessageHandler> {};

// --- ports --------------------------------------------------------------------

VirtualPortManager::VirtualInput::VirtualInput(std::string name, midi::UniqueID uniqueID)
    : name_(std::move(name)),
      uniqueID_(uniqueID),
      parser_(std::make_shared<MessageParser>()),
      chain_(std::make_shared<const ChainList>()),
      chainObservers_(std::make_shared<ChainObservers>()) {}

// Copies the list, changes the copy and swaps the pointer. A published list is never altered, so
// the receiving code can walk the one it holds without a lock while callbacks are added or
// removed.
void VirtualPortManager::VirtualInput::addChainCallback(const UUID& id, ChainCallback callback) {
    std::shared_ptr<const ChainList> changed;
    {
        std::lock_guard lock(chainLock_);
        auto next = std::make_shared<ChainList>(*chain_);
        next->push_back({id, std::move(callback)});
        chain_ = changed = std::move(next);
    }
    // Told outside the lock: an observer may read or change the list itself.
    chainObservers_->tell(*changed);
}

void VirtualPortManager::VirtualInput::removeChainCallback(const UUID& id) {
    std::shared_ptr<const ChainList> changed;
    {
        std::lock_guard lock(chainLock_);
        auto next = std::make_shared<ChainList>(*chain_);
        std::erase_if(*next, [&](const ChainEntry& e) { return e.id == id; });
        chain_ = changed = std::move(next);
    }
    // Observers are told even when no entry had this id; they then get an equal list.
    chainObservers_->tell(*changed);
}

std::shared_ptr<const VirtualPortManager::ChainList> VirtualPortManager::VirtualInput::chainCallbacks() const {
    std::lock_guard lock(chainLock_);
    return chain_;
}

Subscription VirtualPortManager::VirtualInput::observeChainCallbacks(std::function<void(const ChainList&)> f) {
    return ObserverSet<ChainList>::add(chainObservers_, std::move(f));
}

VirtualPortManager::VirtualOutput::VirtualOutput(std::string name, midi::UniqueID uniqueID)
    : name_(std::move(name)), uniqueID_(uniqueID) {}

// --- manager ------------------------------------------------------------------

std::shared_ptr<VirtualPortManager> VirtualPortManager::create(Services services) {
    return std::shared_ptr<VirtualPortManager>(new VirtualPortManager(std::move(services)));
}

std::shared_ptr<VirtualPortManager> VirtualPortManager::create() {
    return create(Services{});
}

VirtualPortManager::VirtualPortManager(Services services)
    : services_(std::move(services)),
      inputsSnapshot_(std::make_shared<const std::vector<InputPtr>>()),
      handlerObservers_(std::make_shared<HandlerObservers>()) {
    // Fills in whatever the caller left empty, so a test can replace single services and the rest
    // of the class can call them without checking for absence.
    if (!services_.backend) services_.backend = midi::MidiSystem::shared();
    if (!services_.standardDefaults) services_.standardDefaults = Defaults::standard();
    if (!services_.sharedSuite) services_.sharedSuite = [] { return sharedSuiteDefaults(); };
    if (!services_.postSettingsChanged) services_.postSettingsChanged = [] { postSettingsChanged(); };
    if (!services_.mainLoop) services_.mainLoop = runtime::RunLoop::main();
    if (!services_.randomUniqueID) services_.randomUniqueID = systemRandomUniqueID;
    if (!services_.diagnosticLog) services_.diagnosticLog = &DiagnosticLog::shared();
}

// Releasing the manager leaves endpoints alone; only the deactivate operations dispose.
VirtualPortManager::~VirtualPortManager() = default;

std::shared_ptr<const std::vector<VirtualPortManager::InputPtr>> VirtualPortManager::inputsSnapshot() const {
    std::lock_guard lock(snapshotLock_);
    return inputsSnapshot_;
}

VirtualPortManager::InputPtr VirtualPortManager::findInput(midi::UniqueID uniqueID) const {
    for (const auto& input : *inputsSnapshot())
        if (input->uniqueID() == uniqueID) return input;
    return nullptr;
}

// Changes to the input list go through here so the locked snapshot and inputs_ stay equal. The
// snapshot is published first, so code reacting to inputs_.set() already finds the new list in
// inputsSnapshot().
void VirtualPortManager::setInputs(std::vector<InputPtr> inputs) {
    {
        std::lock_guard lock(snapshotLock_);
        inputsSnapshot_ = std::make_shared<const std::vector<InputPtr>>(inputs);
    }
    inputs_.set(std::move(inputs));
}

VirtualPortManager::MessageHandler VirtualPortManager::messageHandler() const {
    std::lock_guard lock(messageHandlerLock_);
    return storedMessageHandler_;
}

void VirtualPortManager::setMessageHandler(MessageHandler handler) {
    {
        std::lock_guard lock(messageHandlerLock_);
        storedMessageHandler_ = handler;
    }
    // Told after the lock is released, so an observer may call messageHandler() or set another
    // handler without deadlock.
    handlerObservers_->tell(handler);
}

Subscription VirtualPortManager::observeMessageHandler(std::function<void(const MessageHandler&)> f) {
    return ObserverSet<MessageHandler>::add(handlerObservers_, std::move(f));
}

// --- unique IDs -----------------------------------------------------------------

midi::UniqueID VirtualPortManager::candidateUniqueID(const std::string& name) {
    // 32-bit FNV-1a over the bytes of the name, so the same name gives the same candidate on each
    // run. For "a" the hash is 0xE40C292C; setting the low bit gives 0xE40C292D, which is
    // -468965075 as a signed number, and the result is 468965075.
    std::uint32_t hash = 2166136261u;
    for (unsigned char byte : name) {
        hash ^= byte;
        hash *= 16777619u;
    }
    std::int32_t value = static_cast<std::int32_t>(hash | 1u);
    // Odd, so never INT32_MIN: negating cannot overflow.
    return value < 0 ? -value : value;
}

// Looks at both kinds of port, because an ID must not be shared between an input and an output
// either.
bool VirtualPortManager::isPortUniqueID(midi::UniqueID id) const {
    return std::ranges::any_of(inputs(), [id](const InputPtr& p) { return p->uniqueID() == id; }) ||
           std::ranges::any_of(outputs(), [id](const OutputPtr& p) { return p->uniqueID() == id; });
}

midi::UniqueID VirtualPortManager::chooseUniqueID(const std::string& name) {
    const midi::UniqueID candidate = candidateUniqueID(name);
    // The name's own candidate is preferred. It is taken when no port here uses it and the backend
    // finds no endpoint with it, or when the endpoint found belongs to one of these ports.
    if (!isPortUniqueID(candidate)) {
        auto found = services_.backend->findByUniqueID(candidate);
        if (!found.ok()) return candidate;
        const midi::EndpointRef ref = found->ref;
        if (std::ranges::any_of(inputs(), [ref](const InputPtr& p) { return p->endpointRef() == ref; }) ||
            std::ranges::any_of(outputs(), [ref](const OutputPtr& p) { return p->endpointRef() == ref; }))
            return candidate;
    }
    // Draws until a value is positive, unused by these ports and unknown to the backend. There is
    // no limit on tries, so a supplied generator must sooner or later give a free value.
    for (;;) {
        const midi::UniqueID drawn = services_.randomUniqueID();
        if (drawn < 1 || isPortUniqueID(drawn)) continue;
        if (services_.backend->findByUniqueID(drawn).ok()) continue;
        return drawn;
    }
}

// --- create, rename, remove --------------------------------------------------------

namespace {

// The count plus one, or the next number above it that no port of the kind
// is named with: activity tabs watch virtual inputs by name, so a repeated
// default after a removal would tie two ports together.
template <typename Ports>
std::string freeDefaultPortName(const std::string& prefix, const Ports& ports) {
    // With "Virtual Input 2" and "Virtual Input 3" left after a removal, n starts at 3, which is
    // taken, and the result is "Virtual Input 4". The list is finite, so a free number is always
    // reached.
    for (std::size_t n = ports.size() + 1;; ++n) {
        std::string name = prefix + std::to_string(n);
        if (std::ranges::none_of(ports, [&](const auto& p) { return p->name() == name; })) return name;
    }
}

}  // namespace

VirtualPortManager::InputPtr VirtualPortManager::createInput(std::optional<std::string> name) {
    std::string fixed = name ? *name : freeDefaultPortName("Virtual Input ", inputs());
    // Chosen before the port is listed; otherwise the check against existing ports would meet the
    // new port itself. A name passed in is used as given, even if another port has it.
    const midi::UniqueID id = chooseUniqueID(fixed);
    auto input = std::make_shared<VirtualInput>(std::move(fixed), id);
    auto list = inputs();
    list.push_back(input);
    setInputs(std::move(list));
    // Without a MIDI client the port is only listed and stored; reactivateAll() can open it later.
    // A failed activation does not undo the creation either.
    if (clientRef() != 0) activateInput(input);
    persist();
    return input;
}

VirtualPortManager::OutputPtr VirtualPortManager::createOutput(std::optional<std::string> name) {
    std::string fixed = name ? *name : freeDefaultPortName("Virtual Output ", outputs());
    const midi::UniqueID id = chooseUniqueID(fixed);
    auto output = std::make_shared<VirtualOutput>(std::move(fixed), id);
    auto list = outputs();
    list.push_back(output);
    // Outputs have no locked snapshot as inputs do, so the value is set directly.
    outputs_.set(std::move(list));
    if (clientRef() != 0) activateOutput(output);
    persist();
    return output;
}

template <typename Port>
void VirtualPortManager::reportMismatch(Port& port, const char* kind, std::optional<midi::UniqueID> endpointID,
                                        std::optional<std::string> refusedName) {
    // Starts from the mismatch already recorded, so a refused name does not erase an earlier note
    // about the endpoint's ID, or the reverse.
    EndpointMismatch mismatch = port.mismatch_.get().value_or(EndpointMismatch{});
    if (endpointID) {
        mismatch.endpointUniqueID = endpointID;
        log().error(std::string("virtual ") + kind + " \"" + port.name() + "\" keeps unique ID " +
                    std::to_string(port.uniqueID()) + " but the MIDI layer gave its endpoint " +
                    std::to_string(*endpointID));
    }
    if (refusedName) {
        log().error(std::string("virtual ") + kind + " \"" + port.name() + "\" (unique ID " +
                    std::to_string(port.uniqueID()) + "): the MIDI layer refused the name \"" + *refusedName + "\"");
        // Moved only after the log line above has used the text.
        mismatch.refusedName = std::move(refusedName);
    }
    port.mismatch_.set(std::move(mismatch));
}

void VirtualPortManager::renameInput(const InputPtr& input, const std::string& newName) {
    if (!input) return;
    const std::string oldName = input->name();
    // The new name stands even if the MIDI layer refuses it; the refusal is recorded as a
    // mismatch. The unique ID is not derived again, so it stays the one chosen at creation.
    input->name_.set(newName);
    input->parser_->setOriginatingEndpointName(EndpointName(newName));
    // An inactive port has no endpoint to rename; activateInput() passes the current name when it
    // creates one.
    if (input->endpointRef() != 0) {
        auto status = services_.backend->setStringProperty(input->endpointRef(), midi::Property::name, newName);
        if (!status.ok()) reportMismatch(*input, "input", std::nullopt, newName);
    }
    propagateRename(oldName, newName);
    persist();
}

void VirtualPortManager::renameOutput(const OutputPtr& output, const std::string& newName) {
    if (!output) return;
    const std::string oldName = output->name();
    output->name_.set(newName);
    if (output->endpointRef() != 0) {
        auto status = services_.backend->setStringProperty(output->endpointRef(), midi::Property::name, newName);
        if (!status.ok()) reportMismatch(*output, "output", std::nullopt, newName);
    }
    propagateRename(oldName, newName);
    // Runs once the port, its endpoint and the shared lists have been handled, but before the
    // record is saved.
    if (const auto& renamed = onOutputRenamed_.get()) renamed(output);
    persist();
}

void VirtualPortManager::removeInput(const InputPtr& input) {
    if (!input) return;
    // The endpoint is disposed of while the port is still listed. Once the entry is erased,
    // deactivateAll() would no longer reach it.
    deactivateInput(*input);
    auto list = inputs();
    std::erase_if(list, [&](const InputPtr& p) { return p->id() == input->id(); });
    setInputs(std::move(list));
    persist();
}

void VirtualPortManager::removeOutput(const OutputPtr& output) {
    if (!output) return;
    // Called first, while the output is still listed and has any endpoint it had, so the callback
    // can still work with it.
    if (const auto& removed = onOutputRemoved_.get()) removed(output);
    deactivateOutput(*output);
    auto list = outputs();
    std::erase_if(list, [&](const OutputPtr& p) { return p->id() == output->id(); });
    outputs_.set(std::move(list));
    persist();
}

void VirtualPortManager::propagateRename(const std::string& oldName, const std::string& newName) {
    if (auto suite = services_.sharedSuite()) {
        for (std::string_view key : kWatchedKeys) {
            auto list = suite->stringList(key);
            if (!list) continue;
            auto it = std::ranges::find(*list, oldName);
            // A list that is missing or lacks the old name is not written. Only the first match
            // changes: renaming "A" to "C" turns A, B, A into C, B, A.
            if (it == list->end()) continue;
            *it = newName;
            if (auto status = suite->setStringList(key, *list); !status.ok())
                log().error("could not update " + std::string(key) + ": " + status.error().message);
        }
    }
    // Posted after the lists are written, so a listener that re-reads them on the notification
    // finds the new name. It is sent even when no list changed.
    services_.postSettingsChanged();
}

// --- activation ---------------------------------------------------------------

void VirtualPortManager::activateInput(const InputPtr& input) {
    // Makes repeated calls harmless: a port that already has an endpoint is left alone, so a
    // second one is never created for it.
    if (clientRef() == 0 || input->endpointRef() != 0) return;
    // Set before the endpoint exists, because packets may arrive as soon as it does and their
    // messages carry this name.
    input->parser_->setOriginatingEndpointName(EndpointName(input->name()));
    input->mismatch_.set(std::nullopt);
    // The backend keeps the receive callback, so it holds the manager and the port weakly and does
    // not prolong their lives. The parser is held strongly and lasts as long as the callback.
    std::weak_ptr<VirtualPortManager> weakManager = weak_from_this();
    std::weak_ptr<VirtualInput> weakInput = input;
    std::shared_ptr<MessageParser> parser = input->parser_;
    auto created = services_.backend->createVirtualDestination(
        clientRef(), input->name(),
        [weakManager, weakInput, parser](const midi::PacketListView& list) {
            handlePacketList(weakManager, weakInput, *parser, list);
        },
        input->uniqueID());
    // On failure the reference stays 0 and the port inactive, so a later reactivateAll() tries
    // again.
    if (!created.ok()) {
        services_.diagnosticLog->logVirtualPortFailure(false, created.error().code);
        return;
    }
    input->endpointRef_.set(created->ref);
    // The port keeps the ID it asked for, which is also the one stored; the ID the endpoint really
    // has goes into the mismatch.
    if (created->requestedIDRefused) reportMismatch(*input, "input", created->uniqueID, std::nullopt);
    input->isActive_.set(true);
}

void VirtualPortManager::activateOutput(const OutputPtr& output) {
    // Same steps as for an input, but a virtual source is created and no receive callback is
    // needed.
    if (clientRef() == 0 || output->endpointRef() != 0) return;
    output->mismatch_.set(std::nullopt);
    auto created = services_.backend->createVirtualSource(clientRef(), output->name(), output->uniqueID());
    if (!created.ok()) {
        services_.diagnosticLog->logVirtualPortFailure(true, created.error().code);
        return;
    }
    output->endpointRef_.set(created->ref);
    if (created->requestedIDRefused) reportMismatch(*output, "output", created->uniqueID, std::nullopt);
    output->isActive_.set(true);
}

void VirtualPortManager::deactivateInput(VirtualInput& input) {
    if (input.endpointRef() != 0) (void)services_.backend->disposeEndpoint(input.endpointRef());
    // Cleared whatever the disposal returned, since activation skips ports with a non-zero
    // reference and the port could not be opened again.
    input.endpointRef_.set(0);
    input.isActive_.set(false);
    input.mismatch_.set(std::nullopt);
}

void VirtualPortManager::deactivateOutput(VirtualOutput& output) {
    if (output.endpointRef() != 0) (void)services_.backend->disposeEndpoint(output.endpointRef());
    output.endpointRef_.set(0);
    output.isActive_.set(false);
    output.mismatch_.set(std::nullopt);
}

void VirtualPortManager::reactivateAll() {
    // Walks a copy, because activation sets port values and code reacting to them may change the
    // list.
    for (const auto& input : std::vector<InputPtr>(inputs()))
        if (input->endpointRef() == 0) activateInput(input);
    for (const auto& output : std::vector<OutputPtr>(outputs()))
        if (output->endpointRef() == 0) activateOutput(output);
}

void VirtualPortManager::deactivateAll() {
    for (const auto& input : std::vector<InputPtr>(inputs())) deactivateInput(*input);
    for (const auto& output : std::vector<OutputPtr>(outputs())) deactivateOutput(*output);
}

// --- receiving ------------------------------------------------------------------

void VirtualPortManager::handlePacketList(const std::weak_ptr<VirtualPortManager>& weakManager,
                                          const std::weak_ptr<VirtualInput>& weakInput, MessageParser& parser,
                                          const midi::PacketListView& list) {
    auto manager = weakManager.lock();
    auto input = weakInput.lock();
    // Packets that arrive after the manager or the port has gone are dropped. Otherwise both are
    // held until this call returns.
    if (!manager || !input) return;

    std::vector<MessagePtr> messages;
    const std::uint32_t n = list.count();
    std::uint32_t i = 0;
    for (const midi::Packet& packet : list) {
        // A zero time stamp is replaced by the current host time for the chain callbacks, while
        // the parser below gets the original stamp.
        const clock::HostTime t = packet.timeStamp != 0 ? packet.timeStamp : clock::hostTimeNow();
        if (!packet.data.empty()) {
            // Fetched anew for each packet, so a change to the chain takes effect from the next
            // packet. The last argument marks the end of the list: with n = 3 it is true only at i
            // = 2.
            const auto chain = input->chainCallbacks();
            for (const ChainEntry& entry : *chain)
                entry.callback(packet.data.data(), static_cast<std::int64_t>(packet.data.size()), t, i + 1 == n);
        }
        parser.parse(packet.data, packet.timeStamp, messages);
        ++i;
    }
    if (messages.empty()) return;

    // A stalled main thread must not let undelivered batches grow without
    // bound. The list is still parsed above so system-exclusive state stays
    // coherent; only the monitor loses it.
    auto backlog = input->backlog_;
    // Tested before the new batch is counted, so a batch that starts just under the limit is
    // accepted whole and may take the count past it.
    if (backlog->pending.load(std::memory_order_acquire) >= kMaxPendingMonitorMessages) {
        // exchange returns the earlier value, so only the first dropped batch of a stall is
        // logged; the store below arms the message again.
        if (!backlog->dropping.exchange(true))
            log().error("virtual input \"" + std::string(parser.originatingEndpointName().view()) +
                        "\": the monitor is behind by " + std::to_string(kMaxPendingMonitorMessages) +
                        " or more messages; dropping new ones until it catches up");
        return;
    }
    backlog->dropping.store(false, std::memory_order_relaxed);

    const auto count = static_cast<std::int64_t>(messages.size());
    // Counted before posting. The main loop could otherwise finish the task and subtract first.
    backlog->pending.fetch_add(count, std::memory_order_acq_rel);
    // The ticket gives the count back whether the task runs or is discarded.
    auto ticket = std::shared_ptr<void>(
        nullptr, [backlog, count](void*) { backlog->pending.fetch_sub(count, std::memory_order_acq_rel); });
    manager->services_.mainLoop->post(
        [handler = manager->messageHandler(), batch = std::move(messages), ticket = std::move(ticket)]() mutable {
            // The handler was copied when the batch was posted, so setting another one affects
            // later batches only. The ticket is released after the call, so messages count as
            // pending until they have been handled.
            if (handler) handler(batch);
            ticket.reset();
        });
}

// --- the stored record --------------------------------------------------------------

void VirtualPortManager::persist() {
    if (!services_.standardDefaults) return;
    json::Json array = json::Json::array();
    auto entry = [](const std::string& name, midi::UniqueID id, bool isOutput) {
        json::Json object = json::Json::object();
        object["name"] = name;
        object["uniqueID"] = id;
        object["isOutput"] = isOutput;
        return object;
    };
    // Inputs are written before outputs, each in list order, so restore() rebuilds both lists in
    // the same order.
    for (const auto& input : inputs()) array.push_back(entry(input->name(), input->uniqueID(), false));
    for (const auto& output : outputs()) array.push_back(entry(output->name(), output->uniqueID(), true));
    const std::string text = json::dump(array);
    if (auto status = services_.standardDefaults->setData(kVirtualPortsKey, {text.begin(), text.end()}); !status.ok())
        log().error("could not save the virtual ports: " + status.error().message);
}

void VirtualPortManager::restore() {
    if (!services_.standardDefaults) return;
    auto data = services_.standardDefaults->data(kVirtualPortsKey);
    if (!data) return;
    auto entries = decodeEntries(*data);
    // A missing or unreadable record returns before anything is touched, so the current ports stay
    // as they are.
    if (!entries) return;

    // Endpoints must be disposed of before the lists are emptied, since deactivateAll() finds the
    // ports through those lists.
    deactivateAll();
    setInputs({});
    outputs_.set({});

    std::vector<InputPtr> inputs;
    std::vector<OutputPtr> outputs;
    bool dropped = false;
    for (const PortEntry& e : *entries) {
        if (e.isOutput) {
            if (isLegacyOutputName(e.name)) {
                dropped = true;
                continue;
            }
            // Uses the stored ID instead of choosing one, so a port keeps its identity across
            // launches. Restored ports have no endpoint until they are activated.
            outputs.push_back(std::make_shared<VirtualOutput>(e.name, e.uniqueID));
        } else {
            inputs.push_back(std::make_shared<VirtualInput>(e.name, e.uniqueID));
        }
    }
    setInputs(std::move(inputs));
    outputs_.set(std::move(outputs));
    // Saves the list without the skipped names, so they are gone from the record at the next
    // restore.
    if (dropped) persist();
}

}  // namespace qv
