// The two ends of a chain row. The input slot stands for the chain's MIDI In
// node with its optional channel filter, the output slot for its MIDI Out node
// with its optional channel router. Both are a ChainsEndpointSlotChrome: a
// coloured title, the endpoint button (which opens the endpoint picker) and a
// channel button (which opens the channel picker).
//
// An endpoint choice rewrites the node's configuration in the view and in the
// live processor (under its lock), posts it to the engine, asks the engine to
// rebind the node, sends a usage event and tells the row, in that order. A
// channel choice only goes to the row. The slots offer no renaming or removing
// of virtual ports. Main thread only.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"
#include "platform/base/Observable.h"
#include "platform/base/UUID.h"
#include "platform/ui/core/Color.h"

class QLabel;

namespace qv::ui {
class Popover;
}

namespace qv {

class ChannelFilterProcessor;
class ChannelRouterProcessor;
class EngineThread;
class MIDIEndpointButtonView;
class MIDIManager;
class VirtualPortManager;

class ChainsEndpointSlotChrome : public QWidget {
    Q_OBJECT
public:
    enum class Role { input, output };

    static constexpr int kWidth = 170;
    static constexpr int kPickerWidth = 150;

    static ui::Color roleColor(Role role);
    // "MIDI Input" / "MIDI Output", shown in capitals.
    static std::string title(Role role);
    // The title, the endpoint's label and its state, for accessibility.
    static std::string accessibilityText(Role role, const std::string& endpointLabel, bool isOnline);

    explicit ChainsEndpointSlotChrome(Role role, QWidget* parent = nullptr);

    Role role() const { return role_; }
    void setEndpoint(const std::string& endpointLabel, bool isOnline);
    void setChannel(const std::string& label, const std::string& icon);
    void setChannelAction(std::function<void()> action) { channelAction_ = std::move(action); }
    // Takes the picker, placed under the title; the previous one is deleted.
    void setEndpointPicker(QWidget* picker);

    QWidget* endpointPicker() const { return picker_; }
    QWidget* channelButton() const;
    const std::string& channelLabel() const { return channelLabel_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class ChannelButton;

    Role role_;
    QLabel* title_ = nullptr;
    QWidget* pickerSlot_ = nullptr;
    QWidget* picker_ = nullptr;
    ChannelButton* channelButton_ = nullptr;
    std::string channelLabel_;
    std::function<void()> channelAction_;
};

// What the two slots share: the chrome, the channel popover, the endpoint
// button (rebuilt when what it shows changes) and the watching of the lists
// the online state follows.
class ChainsEndpointSlot : public QWidget {
    Q_OBJECT
public:
    ~ChainsEndpointSlot() override;

    virtual std::string endpointLabel() const = 0;
    virtual bool isOnline() const = 0;
    virtual std::string channelLabel() const = 0;
    // Copies the processor's configuration into the view, when there is a processor.
    virtual void reloadConfig() = 0;

    bool showingChannelPicker() const { return showingChannelPicker_; }
    void setShowingChannelPicker(bool shown);
    // Re-reads labels and states; runs by itself when the lists change.
    void refresh();

    ChainsEndpointSlotChrome* chrome() const { return chrome_; }
    MIDIEndpointButtonView* endpointButton() const { return button_; }
    ui::Popover* channelPopover() const { return channelPopover_; }

protected:
    ChainsEndpointSlot(ChainsEndpointSlotChrome::Role role, UUID nodeID, std::shared_ptr<EngineThread> engine,
                       std::shared_ptr<MIDIManager> midiManager, std::shared_ptr<VirtualPortManager> virtualPortManager,
                       QWidget* parent);

    void showEvent(QShowEvent* event) override;

    // The button's picker values for the current configuration.
    virtual std::unique_ptr<MIDIEndpointButtonView> makeButton() = 0;
    virtual int channelSelection() const = 0;
    virtual void chooseChannel(int value) = 0;
    // Steps 3 to 5 of a choice: the rebinding command (when there is an
    // engine), the usage event, the row's callback.
    void finishChoice(std::optional<std::int32_t> endpointUniqueID, std::optional<std::string> virtualPortID,
                      const char* event, const char* endpointKind, const std::function<void()>& onEndpointChanged);
    void postConfig(std::optional<std::vector<std::uint8_t>> data);

    const UUID nodeID_;
    const std::shared_ptr<EngineThread> engine_;
    const std::shared_ptr<MIDIManager> midiManager_;
    const std::shared_ptr<VirtualPortManager> virtualPortManager_;

private:
    void watchLists();
    void scheduleRefresh();

    ChainsEndpointSlotChrome* chrome_ = nullptr;
    MIDIEndpointButtonView* button_ = nullptr;
    std::string buttonKey_;
    ui::Popover* channelPopover_ = nullptr;
    bool showingChannelPicker_ = false;
    std::vector<Subscription> subscriptions_;
    std::vector<Subscription> portSubscriptions_;
    bool refreshQueued_ = false;
};

class ChainsInputSlot final : public ChainsEndpointSlot {
    Q_OBJECT
public:
    struct Inputs {
        std::shared_ptr<MidiInProcessor> processor;
        std::shared_ptr<ChannelFilterProcessor> channelFilterProcessor;
        UUID nodeID;
        std::shared_ptr<EngineThread> engine;
        std::shared_ptr<MIDIManager> midiManager;
        std::shared_ptr<VirtualPortManager> virtualPortManager;
        std::function<void()> onEndpointChanged;
        std::function<void(std::uint16_t)> onChannelChanged;
        MidiInProcessorConfig config;
    };

    explicit ChainsInputSlot(Inputs inputs, QWidget* parent = nullptr);

    const MidiInProcessorConfig& config() const { return config_; }
    std::string endpointLabel() const override;
    bool isOnline() const override;
    std::string channelLabel() const override;
    void reloadConfig() override;

    void selectSource(std::int32_t uniqueID);
    void selectVirtualInput(std::int32_t uniqueID);
    void selectNone();
    void applyConfig(const MidiInProcessorConfig& config);

protected:
    std::unique_ptr<MIDIEndpointButtonView> makeButton() override;
    int channelSelection() const override;
    void chooseChannel(int value) override;

private:
    std::shared_ptr<MidiInProcessor> processor_;
    std::shared_ptr<ChannelFilterProcessor> channelFilterProcessor_;
    std::function<void()> onEndpointChanged_;
    std::function<void(std::uint16_t)> onChannelChanged_;
    MidiInProcessorConfig config_;
};

class ChainsOutputSlot final : public ChainsEndpointSlot {
    Q_OBJECT
public:
    struct Inputs {
        std::shared_ptr<MidiOutProcessor> processor;
        std::shared_ptr<ChannelRouterProcessor> channelRouterProcessor;
        UUID nodeID;
        std::shared_ptr<EngineThread> engine;
        std::shared_ptr<MIDIManager> midiManager;
        std::shared_ptr<VirtualPortManager> virtualPortManager;
        std::function<void()> onEndpointChanged;
        std::function<void(int)> onChannelChanged;  // 0: Thru, 1 to 16
        MidiOutProcessorConfig config;
    };

    explicit ChainsOutputSlot(Inputs inputs, QWidget* parent = nullptr);

    const MidiOutProcessorConfig& config() const { return config_; }
    std::string endpointLabel() const override;
    bool isOnline() const override;
    std::string channelLabel() const override;
    void reloadConfig() override;

    void selectDestination(std::int32_t uniqueID);
    void selectVirtualOutput(std::int32_t uniqueID);
    void selectNone();
    void applyConfig(const MidiOutProcessorConfig& config);

protected:
    std::unique_ptr<MIDIEndpointButtonView> makeButton() override;
    int channelSelection() const override;
    void chooseChannel(int value) override;

private:
    std::shared_ptr<MidiOutProcessor> processor_;
    std::shared_ptr<ChannelRouterProcessor> channelRouterProcessor_;
    std::function<void()> onEndpointChanged_;
    std::function<void(int)> onChannelChanged_;
    MidiOutProcessorConfig config_;
};

}  // namespace qv
