// What the engine's command executor calls on the tools that generate MIDI on
// their own: timing clock, on-screen keyboard, computer-key input and HID.
// Each implements its interface; the executor finds it by cast.
#pragma once

#include <cstdint>
#include <memory>

namespace qv {

class ProcessorChain;

class TimingClockOperations {
public:
    virtual ~TimingClockOperations() = default;
    virtual std::shared_ptr<ProcessorChain> outputChain() const = 0;
    // Reads the saved "was running" flag and clears it, keeping the other
    // configuration fields.
    virtual bool takeWasRunning() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

class KeyboardOperations {
public:
    virtual ~KeyboardOperations() = default;
    virtual std::shared_ptr<ProcessorChain> outputChain() const = 0;
    virtual void setKeyboardNote(std::uint8_t note, bool isOn) = 0;
};

class KeyboardInputOperations {
public:
    virtual ~KeyboardInputOperations() = default;
    virtual std::shared_ptr<ProcessorChain> outputChain() const = 0;
    virtual void setKeyboardInputKey(std::uint16_t keyCode, bool isDown) = 0;
};

class HIDOperations {
public:
    virtual ~HIDOperations() = default;
    virtual std::shared_ptr<ProcessorChain> outputChain() const = 0;
    virtual void injectHIDValue(std::int64_t cookie, std::uint8_t midiValue, std::uint8_t status,
                                std::uint8_t data1) = 0;
};

}  // namespace qv
