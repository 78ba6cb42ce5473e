/*
 * Watches attached HID devices, opens those that registered nodes have selected by name, and turns
 * their input into controller values for each node's engine. Changes to devices, nodes or
 * selections lead to refreshDevices, which brings the set of open devices in line with what the
 * nodes want. Input then runs from handleInputValue, which scales it to 7 bits, to
 * applyDeadzoneAndSend, which holds back readings inside the dead zone and repeats. Nodes are held
 * weakly and pruned once their processor or engine is gone. The maps are used without a lock, so
 * calls must not overlap.
 */
#include "Quorvane/processors/messages/HIDMonitor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineCommandSink.h"

namespace qv {
namespace {

constexpr std::uint8_t kControlChangeStatus = 0xB0;

// The command is queued before the wake-up, so the engine finds it when it runs.
void send(EngineCommandSink& engine, EngineCommand command) {
    engine.push(std::move(command));
    engine.wake();
}

}  // namespace

// Made on first call and kept by the static pointer, so it outlives every node that uses it.
std::shared_ptr<HIDMonitor> HIDMonitor::shared() {
    static const std::shared_ptr<HIDMonitor> monitor =
        create(runtime::RunLoop::main(), hid::makeHIDBackend(hid::HIDBackendChoice::evdev));
    return monitor;
}

// Starting is a separate step because start needs weak_from_this, which yields nothing until a
// shared pointer owns the object. It cannot move into the constructor.
std::shared_ptr<HIDMonitor> HIDMonitor::create(std::shared_ptr<runtime::RunLoop> loop,
                                               std::shared_ptr<hid::HIDBackend> backend) {
    auto monitor = std::make_shared<HIDMonitor>(Key{}, std::move(loop), std::move(backend));
    monitor->start();
    return monitor;
}

HIDMonitor::HIDMonitor(Key, std::shared_ptr<runtime::RunLoop> loop, std::shared_ptr<hid::HIDBackend> backend)
    : loop_(std::move(loop)), backend_(std::move(backend)) {}

HIDMonitor::~HIDMonitor() {
    // There is no manager if start never ran.
    if (manager_) manager_->stop();
}

// The result is the key of both device maps and the name a node's selection is compared with, so
// devices that give the same name are not told apart by it. A device without product or
// manufacturer has no name and is ignored.
std::optional<std::string> HIDMonitor::displayName(const hid::HIDDeviceProperties& p) {
    if (!p.product.empty()) return p.product;
    if (!p.manufacturer.empty()) return p.manufacturer;
    return std::nullopt;
}

// The comparison is exact, including case, which is why Bluetooth Low Energy is listed in two
// spellings.
bool HIDMonitor::isAllowedTransport(const std::string& transport) {
    return transport == "USB" || transport == "Bluetooth" || transport == "BluetoothLowEnergy" ||
           transport == "Bluetooth Low Energy";
}

void HIDMonitor::start() {
    // A second call changes nothing; otherwise it would replace the running manager.
    if (manager_) return;
    manager_ = hid::HIDManager::create(loop_, backend_);
    // Generic desktop: pointer, mouse, joystick, game pad, keyboard, keypad,
    // multi-axis controller.
    std::vector<hid::HIDUsage> matching;
    for (std::uint32_t usage : {1u, 2u, 4u, 5u, 6u, 7u, 8u}) matching.push_back({hid::kPageGenericDesktop, usage});
    manager_->setMatching(std::move(matching));
    // The manager belongs to this object and stores these callbacks, so a strong pointer in them
    // would form a cycle and keep the monitor alive for good.
    std::weak_ptr<HIDMonitor> weak = weak_from_this();
    manager_->setDeviceAddedCallback([weak](const hid::HIDDevice& d) {
        if (auto self = weak.lock()) self->deviceMatched(d);
    });
    manager_->setDeviceRemovedCallback([weak](const hid::HIDDevice& d) {
        if (auto self = weak.lock()) self->deviceRemoved(d);
    });
    manager_->start();
    // Takes in devices the manager already knows, then looks again on a later turn of the loop for
    // those found meanwhile. Seeing a device twice only rewrites its entry.
    scanDevices();
    loop_->post([weak] {
        if (auto self = weak.lock()) self->scanDevices();
    });
}

void HIDMonitor::scanDevices() {
    for (const auto& device : manager_->devices()) deviceMatched(device);
}

void HIDMonitor::deviceMatched(const hid::HIDDevice& device) {
    if (!isAllowedTransport(device.properties.transport)) return;
    const auto name = displayName(device.properties);
    if (!name) return;
    visibleDevices_.insert_or_assign(*name, device);  // a later device of the same name wins
    // A node may have selected this name before the device was attached; the refresh opens it now.
    refreshDevices();
}

// Transport is not checked here: a device turned away on arrival is in neither map, so the id
// comparisons leave everything alone.
void HIDMonitor::deviceRemoved(const hid::HIDDevice& device) {
    const auto name = displayName(device.properties);
    if (!name) return;
    // Only the entries of this very device: another attached device of the
    // same name stays visible, and stays tracked while it is open.
    if (auto it = visibleDevices_.find(*name); it != visibleDevices_.end() && it->second.id == device.id)
        visibleDevices_.erase(it);
    if (auto it = openedDevices_.find(*name); it != openedDevices_.end() && it->second.id == device.id) {
        openedDevices_.erase(it);
        closeDevice(device);
    }
}

void HIDMonitor::closeDevice(const hid::HIDDevice& device) {
    manager_->close(device.id);
}

// A binding is useful only while both its processor and its engine live. Bindings go first,
// because the second pass drops the state of every node that no longer has one. Never call this
// while iterating over bindings_, since it erases from it.
void HIDMonitor::pruneBindings() {
    std::erase_if(bindings_,
                  [](const auto& entry) { return entry.second.processor.expired() || entry.second.engine.expired(); });
    std::erase_if(nodeStates_, [this](const auto& entry) { return bindings_.count(entry.first) == 0; });
}

void HIDMonitor::registerNode(const UUID& node, std::weak_ptr<HIDProcessorConfigBox> processor,
                              std::weak_ptr<EngineCommandSink> engine) {
    bindings_.insert_or_assign(node, NodeBinding{std::move(processor), std::move(engine)});
    // Registering a node again replaces its binding but keeps its dead-zone state and last sent
    // values.
    nodeStates_.try_emplace(node);
    refreshDevices();
}

void HIDMonitor::unregisterNode(const UUID& node) {
    bindings_.erase(node);
    nodeStates_.erase(node);
    // Closes the device if no other node still wants it.
    refreshDevices();
}

// Stores the selection in the node's configuration, then sends the engine the encoded result. An
// unknown node, or one whose processor is gone, is left alone. If encoding fails or the engine is
// gone, the stored selection still stands.
void HIDMonitor::setDevice(const std::optional<std::string>& deviceName, const UUID& node) {
    auto it = bindings_.find(node);
    if (it == bindings_.end()) return;
    auto box = it->second.processor.lock();
    if (!box) return;
    HIDProcessorConfig written;
    box->modify([&](HIDProcessorConfig& config) {
        config.selectedDeviceName = deviceName;
        // Copied inside the modification, so what is encoded is exactly what was stored.
        written = config;
    });
    if (auto data = encodeHIDProcessorConfig(written); data.ok())
        if (auto engine = it->second.engine.lock())
            send(*engine, EngineCommand::ApplyToolConfigData{node, std::move(data).value(), false});
    // Cookies identify elements of one device, so the state gathered for the previous selection
    // means nothing for the new one.
    nodeStates_[node] = NodeCookieState{};
    refreshDevices();
}

// Compares wanted names with open ones, closing first and then opening. With A and B wanted and B
// and C open, C is closed, B is left alone and A is opened if visible. An unset or empty selection
// wants nothing.
void HIDMonitor::refreshDevices() {
    pruneBindings();
    std::set<std::string, std::less<>> wanted;
    for (const auto& [node, binding] : bindings_)
        if (auto box = binding.processor.lock())
            if (const auto config = box->snapshot(); config->selectedDeviceName && !config->selectedDeviceName->empty())
                wanted.insert(*config->selectedDeviceName);

    // Erasing returns the next position, so the iterator is advanced by hand only for entries that
    // stay.
    for (auto it = openedDevices_.begin(); it != openedDevices_.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        closeDevice(it->second);
        it = openedDevices_.erase(it);
    }

    std::weak_ptr<HIDMonitor> weak = weak_from_this();
    for (const auto& name : wanted) {
        // A name already open keeps its device, even if a later one of the same name has become
        // the visible entry.
        if (openedDevices_.count(name)) continue;
        auto visible = visibleDevices_.find(name);
        if (visible == visibleDevices_.end()) continue;  // opened once it is matched
        const auto status = manager_->open(visible->second.id, [weak](const hid::HIDDevice& d, const hid::HIDValue& v) {
            if (auto self = weak.lock()) self->handleInputValue(d, v);
        });
        // A device that cannot be opened is retried at the next refresh.
        if (status.ok()) openedDevices_.insert_or_assign(name, visible->second);
    }
}

void HIDMonitor::handleInputValue(const hid::HIDDevice& device, const hid::HIDValue& value) {
    const auto name = displayName(device.properties);
    if (!name) return;
    // Must come before the loop over bindings_ below, which erasing would invalidate.
    pruneBindings();
    // Skips empty values, those longer than 4 bytes, and usage pages in the vendor range.
    if (value.length == 0 || value.length > 4 || value.element.usagePage >= hid::kPageVendorFirst) return;

    // Tolerates an element whose limits are given in reverse order.
    const std::int64_t lo = std::min(value.element.logicalMin, value.element.logicalMax);
    const std::int64_t hi = std::max(value.element.logicalMin, value.element.logicalMax);
    // Clamping keeps the scaled result within 0 to 127 even when a reading lies outside its
    // declared limits. With limits 0 and 255, a reading of 128 gives 63.75 and so 64.
    const std::int64_t v = std::clamp(value.integerValue, lo, hi);
    // A span of 0 yields value 0 below instead of a division by zero.
    std::int64_t span = 0;
    if (__builtin_sub_overflow(hi, lo, &span)) return;  // a range no integer can measure
    // 0 to 127, halves away from zero.
    const auto value7 =
        span >= 1
            ? static_cast<std::uint8_t>(std::lround(static_cast<double>(v - lo) * 127.0 / static_cast<double>(span)))
            : std::uint8_t{0};
    const auto cookie = static_cast<std::int64_t>(value.element.cookie);

    for (const auto& [node, binding] : bindings_) {
        auto box = binding.processor.lock();
        auto engine = binding.engine.lock();
        if (!box || !engine) continue;
        // Read anew for each input, so a changed selection or dead zone applies from the next
        // reading. Several nodes may share one device, each with its own settings.
        const auto config = box->value();
        if (config.selectedDeviceName != *name) continue;
        applyDeadzoneAndSend(node, *engine, config, cookie, value7);
    }
}

// With centre 64 and range 10, readings 54 to 74 are inside. The sequence 70, 80, 72, 70, 80 sends
// nothing, 80, 64, nothing, 80: the centre goes out once on return, and later readings inside stay
// silent. State is kept by node and cookie, so controls do not affect each other.
void HIDMonitor::applyDeadzoneAndSend(const UUID& node, EngineCommandSink& engine, const HIDProcessorConfig& config,
                                      std::int64_t cookie, std::uint8_t value7) {
    auto& state = nodeStates_[node];
    // The data byte tops out at 255, so cookie 300 becomes 255 there; the full cookie travels
    // beside it in the command.
    const auto data1 = static_cast<std::uint8_t>(std::min<std::int64_t>(cookie, 255));
    auto inject = [&](std::uint8_t midiValue) {
        send(engine, EngineCommand::InjectHIDValue{node, cookie, midiValue, kControlChangeStatus, data1});
    };

    // A range below 1 turns the dead zone off.
    if (config.deadzoneRange >= 1) {
        std::int64_t difference = 0;
        // A centre so far off that the distance overflows has no valid result.
        if (__builtin_sub_overflow(static_cast<std::int64_t>(value7), config.deadzoneCenter, &difference) ||
            difference == std::numeric_limits<std::int64_t>::min())
            return;
        const bool inside = (difference < 0 ? -difference : difference) <= config.deadzoneRange;
        auto entry = state.outsideDeadzone.find(cookie);
        if (entry == state.outsideDeadzone.end()) {
            if (inside) return;  // has not yet left the zone
            state.outsideDeadzone[cookie] = true;
        } else if (!inside) {
            entry->second = true;
        } else if (!entry->second) {
            // Still inside, and the centre has already been sent.
            return;
        } else {
            // Just came back inside: send the centre once. It is limited to
            // 7 bits, since it becomes a controller value.
            entry->second = false;
            const auto center = static_cast<std::uint8_t>(std::clamp<std::int64_t>(config.deadzoneCenter, 0, 127));
            // Recorded as sent, so the repeat check below compares the next reading outside with
            // the centre.
            state.lastSentValue[cookie] = center;
            inject(center);
            return;
        }
    }

    // Different readings can scale to the same value: of 0 to 255, both 128 and 129 give 64, and
    // only the first is sent.
    auto last = state.lastSentValue.find(cookie);
    if (last != state.lastSentValue.end() && last->second == value7) return;
    state.lastSentValue[cookie] = value7;
    inject(value7);
}

// Returns a copy, or nothing for a node without state.
std::optional<HIDMonitor::NodeCookieState> HIDMonitor::nodeState(const UUID& node) const {
    auto it = nodeStates_.find(node);
    if (it == nodeStates_.end()) return std::nullopt;
    return it->second;
}

std::vector<HIDDeviceMenuItem> HIDMonitor::deviceMenu(const UUID& node) {
    std::optional<std::string> current;
    if (auto it = bindings_.find(node); it != bindings_.end())
        if (auto box = it->second.processor.lock()) current = box->value().selectedDeviceName;
    // Done after the current name is read, so a node whose engine has gone still shows its
    // selection this time.
    pruneBindings();
    std::vector<std::string> names;
    for (const auto& [name, device] : visibleDevices_) names.push_back(name);
    return makeHIDDeviceMenu(names, current);
}

void HIDMonitor::applyMenuChoice(const HIDMenuHandler& handler, const UUID& node) {
    // Going on would rewrite the configuration and discard the node's input state.
    if (!handler.selection) return;  // dismissed without a choice
    setDevice(handler.chosenDevice(), node);
}

}  // namespace qv
