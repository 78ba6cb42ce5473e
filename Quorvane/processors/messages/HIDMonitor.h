// HIDMonitor: feeds HID game controllers, joysticks, mice and keyboards to
// the HID nodes of studios. It opens exactly the devices that some live HID
// node selects (by display name), turns each input value into a 7-bit value,
// applies the node's dead zone and repeat filter per element, and hands the
// result to the node's engine as an injectHIDValue command.
//
// Confined to its run loop's thread (the main thread): the public operations
// and every HID callback run there, and the monitor takes no lock. It reaches
// engines only through their command queues, and processors only through
// their lock-guarded configuration boxes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Quorvane/midi/HIDDeviceMenu.h"
#include "Quorvane/processors/messages/HIDProcessorConfig.h"
#include "platform/base/UUID.h"
#include "platform/hid/HIDBackend.h"
#include "platform/hid/HIDManager.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

class EngineCommandSink;

class HIDMonitor : public std::enable_shared_from_this<HIDMonitor> {
public:
    // A node's processor (its configuration box) and its studio's engine,
    // both held weakly: the binding is live while both resolve.
    struct NodeBinding {
        std::weak_ptr<HIDProcessorConfigBox> processor;
        std::weak_ptr<EngineCommandSink> engine;
    };
    // Per node, keyed by element cookie.
    struct NodeCookieState {
        std::map<std::int64_t, std::uint8_t> lastSentValue;
        std::map<std::int64_t, bool> outsideDeadzone;
        bool operator==(const NodeCookieState&) const = default;
    };

    // The process's monitor on the main run loop over the machine's devices,
    // created and started on first use. Main thread.
    static std::shared_ptr<HIDMonitor> shared();
    // A started monitor over the given back end, its callbacks on `loop`.
    static std::shared_ptr<HIDMonitor> create(std::shared_ptr<runtime::RunLoop> loop,
                                              std::shared_ptr<hid::HIDBackend> backend);

    ~HIDMonitor();
    HIDMonitor(const HIDMonitor&) = delete;
    HIDMonitor& operator=(const HIDMonitor&) = delete;

    // Binds a node (replacing an earlier binding of it), keeps its element
    // state if it has one, and refreshes the device set.
    void registerNode(const UUID& node, std::weak_ptr<HIDProcessorConfigBox> processor,
                      std::weak_ptr<EngineCommandSink> engine);
    void unregisterNode(const UUID& node);
    // Writes the node's selectedDeviceName, sends the engine the new
    // configuration, resets the node's element state and refreshes. Nothing
    // happens for a node without a binding or whose processor is gone.
    void setDevice(const std::optional<std::string>& deviceName, const UUID& node);
    // Opens and closes devices to match what the live bindings select.
    void refreshDevices();
    // Drops bindings whose processor or engine is gone, then orphaned states.
    void pruneBindings();

    // Every attached matching device of an allowed transport, by display name.
    const std::map<std::string, hid::HIDDevice>& visibleDevices() const { return visibleDevices_; }
    // The devices this monitor has open, by display name.
    const std::map<std::string, hid::HIDDevice>& openedDevices() const { return openedDevices_; }
    std::optional<NodeCookieState> nodeState(const UUID& node) const;
    bool hasBinding(const UUID& node) const { return bindings_.count(node) != 0; }

    // The device picker's menu for a node: reads its current device under the
    // box's lock and prunes first.
    std::vector<HIDDeviceMenuItem> deviceMenu(const UUID& node);
    // Applies a choice made in that menu, if the user made one.
    void applyMenuChoice(const HIDMenuHandler& handler, const UUID& node);

    // "Product" when non-empty, else "Manufacturer" when non-empty, else none.
    static std::optional<std::string> displayName(const hid::HIDDeviceProperties& properties);
    // USB and the Bluetooth transports.
    static bool isAllowedTransport(const std::string& transport);

private:
    struct Key {};

public:
    HIDMonitor(Key, std::shared_ptr<runtime::RunLoop> loop, std::shared_ptr<hid::HIDBackend> backend);

private:
    void start();
    void scanDevices();
    void deviceMatched(const hid::HIDDevice& device);
    void deviceRemoved(const hid::HIDDevice& device);
    void closeDevice(const hid::HIDDevice& device);
    void handleInputValue(const hid::HIDDevice& device, const hid::HIDValue& value);
    void applyDeadzoneAndSend(const UUID& node, EngineCommandSink& engine, const HIDProcessorConfig& config,
                              std::int64_t cookie, std::uint8_t value7);

    std::shared_ptr<runtime::RunLoop> loop_;
    std::shared_ptr<hid::HIDBackend> backend_;

    std::shared_ptr<hid::HIDManager> manager_;
    std::unordered_map<UUID, NodeBinding> bindings_;
    std::map<std::string, hid::HIDDevice> visibleDevices_;
    std::map<std::string, hid::HIDDevice> openedDevices_;
    std::unordered_map<UUID, NodeCookieState> nodeStates_;
};

}  // namespace qv
