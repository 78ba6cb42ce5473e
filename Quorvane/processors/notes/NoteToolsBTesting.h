// Test helpers for the note tools: a chain on the calling thread that records
// what leaves the node, and short message builders.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/ToolProcessor.h"

namespace qv::testing {

using Bytes = std::vector<std::uint8_t>;

// Drives one processor through a real chain; the calling thread is the engine thread.
struct ProcessorHarness {
    explicit ProcessorHarness(std::shared_ptr<ToolProcessor> p, bool withDisplay = true)
        : processor(std::move(p)),
          display(withDisplay ? DisplayBuffer::create(kDisplayBufferCapacity) : nullptr),
          chain(ProcessorChain::create(
              node, processor, display, [] { return true; }, [](std::function<void()>) {})) {
        chain->setMessageDidExit([this](const MIDIEvent& e) { out.push_back(e); });
    }

    // Sends one event in and returns what left the node for it.
    std::vector<MIDIEvent> send(const MIDIEvent& e) {
        out.clear();
        chain->receive(e);
        return out;
    }
    std::vector<MIDIEvent> send(Bytes bytes, std::uint64_t timeStamp = 7, bool isLast = true) {
        return send(MIDIEvent::fromBytes(std::move(bytes), timeStamp, isLast));
    }
    // Only the bytes of what left, one list per message; placeholders are left out.
    std::vector<Bytes> sendBytes(Bytes bytes) {
        std::vector<Bytes> result;
        for (const auto& e : send(std::move(bytes)))
            if (!e.isPlaceholder()) result.push_back(e.allBytes());
        return result;
    }
    void importJSON(std::string_view text) { processor->importConfig(ConfigData(text.begin(), text.end())); }
    std::string exportJSON() const {
        auto data = processor->exportConfig();
        return data ? std::string(data->begin(), data->end()) : std::string("<none>");
    }

    UUID node = UUID::random();
    std::shared_ptr<ToolProcessor> processor;
    std::shared_ptr<DisplayBuffer> display;
    std::shared_ptr<ProcessorChain> chain;
    std::vector<MIDIEvent> out;
};

inline Bytes on(int note, int velocity = 100, int channel = 0) {
    return {static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(note),
            static_cast<std::uint8_t>(velocity)};
}
inline Bytes off(int note, int velocity = 0, int channel = 0) {
    return {static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(note),
            static_cast<std::uint8_t>(velocity)};
}

// Hostile configuration texts every tool's import must survive unchanged.
inline const std::vector<std::string>& hostileJSON() {
    static const std::vector<std::string> texts{"",
                                                "null",
                                                "[]",
                                                "42",
                                                "\"x\"",
                                                "{",
                                                "{}",
                                                "{\"a\":1}",
                                                R"({"maxHistory":1e999})",
                                                std::string(1, '\0'),
                                                "\xff\xfe",
                                                R"({"mode":"1"})",
                                                R"({"mode":1.5})",
                                                R"({"poolSize":null})",
                                                R"({"tuningCents":[1,2],"bendRange":"2"})",
                                                R"({"zoneType":[],"memberCount":{}})",
                                                std::string(10000, '[')};
    return texts;
}

}  // namespace qv::testing
