// Panel builders of the message filters and the clock divider: "Filter",
// "Voice Filter", "Sys Common Filter", "Real-Time Filter" and "Clock
// Divider". The filters are columns of switches, each owning one bit of a
// kind mask (a set bit lets that kind pass); every change is one
// configuration edit (needsRebuild false). None when the processor is not
// exactly the tool's class. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Quorvane/controls/messages/NodeControlBuilders_CC.h"

namespace qv {

// A switch of a kind mask: its bit (exactly one set) and its label.
struct MaskSwitch {
    std::uint8_t bit;
    const char* label;
};

// The switch tables, in bit order: channel-voice kinds, system-common kinds
// and real-time kinds. The filter panel and the two single-mask panels share
// them.
extern const std::array<MaskSwitch, 6> kVoiceKindSwitches;
extern const std::array<MaskSwitch, 4> kSystemCommonKindSwitches;
extern const std::array<MaskSwitch, 6> kRealTimeKindSwitches;

NodeControlList makeFilterControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                   const std::shared_ptr<EngineThread>& engine);
NodeControlList makeVoiceFilterControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                        const std::shared_ptr<EngineThread>& engine);
NodeControlList makeSysCommonFilterControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                            const std::shared_ptr<EngineThread>& engine);
NodeControlList makeRealTimeFilterControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                           const std::shared_ptr<EngineThread>& engine);
NodeControlList makeClockDividerControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                         const std::shared_ptr<EngineThread>& engine);

}  // namespace qv
