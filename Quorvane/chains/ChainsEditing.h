// ChainsEditing: the session model's chain operations as the chains screen
// and its rows call them. The application's goes to the root model
// (ActivityViewModel); tests give a recording one. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/base/UUID.h"

namespace qv {

class ActivityViewModel;
class MIDIManager;
class Modular;
class VirtualPortManager;
struct PresetTemplate;
enum class ToolType : std::uint8_t;

class ChainsEditing {
public:
    virtual ~ChainsEditing() = default;

    virtual void addChain(const std::shared_ptr<Modular>& modular) = 0;
    virtual void deleteChain(const UUID& anchor, const std::shared_ptr<Modular>& modular) = 0;
    virtual std::optional<UUID> insertChainTool(ToolType type, std::int64_t position, const UUID& anchor,
                                                const std::shared_ptr<Modular>& modular) = 0;
    virtual void removeChainTool(const UUID& node, const UUID& anchor, const std::shared_ptr<Modular>& modular,
                                 bool recordUndo) = 0;
    // 0xFFFF: every channel, no filter.
    virtual void setChainInputChannelFilter(std::uint16_t mask, const UUID& anchor,
                                            const std::shared_ptr<Modular>& modular) = 0;
    // 0: no forced channel; 1 to 16 force that one.
    virtual void setChainOutputChannelRouter(std::int64_t channel, const UUID& anchor,
                                             const std::shared_ptr<Modular>& modular) = 0;
    virtual void setChainEnabled(const UUID& anchor, bool enabled, const std::shared_ptr<Modular>& modular) = 0;
    virtual void syncChainsCanvas(const std::shared_ptr<Modular>& modular, bool rebuild) = 0;
    virtual void convertChainsToModular(const std::shared_ptr<Modular>& modular) = 0;
    virtual void applyChainTemplate(const PresetTemplate& preset, const std::shared_ptr<Modular>& modular) = 0;
    // Sets the session's changed flag and saves it.
    virtual void markDirty() = 0;

    // What the endpoint slots list; null in tests without MIDI.
    virtual std::shared_ptr<MIDIManager> midiManager() const = 0;
    virtual std::shared_ptr<VirtualPortManager> virtualPortManager() const = 0;
};

// The root model's operations; each does nothing once the model is gone.
std::shared_ptr<ChainsEditing> makeChainsEditing(const std::shared_ptr<ActivityViewModel>& model);

}  // namespace qv
