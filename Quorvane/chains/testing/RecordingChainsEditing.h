// Test helper: chain operations that write each call to a shared log (with
// its arguments) and then, when given one, pass it on to real operations.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Quorvane/chains/ChainsEditing.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/session/PresetTemplate.h"

namespace qv::testing {

// Logs before it forwards, so an outer call's entry precedes those of calls that the forwarded
// work makes back into this object. A test keeps its own share of the log and compares the entries
// as plain strings, so their exact wording, spacing and argument order matter. The Modular
// argument is not written to the log, so entries cannot tell two of them apart.
class RecordingChainsEditing final : public ChainsEditing {
public:
    // The log must not be null, since note() dereferences it unchecked. A null forward is fine:
    // calls are then just recorded.
    explicit RecordingChainsEditing(std::shared_ptr<std::vector<std::string>> log,
                                    std::shared_ptr<ChainsEditing> forward = nullptr)
        : log_(std::move(log)), forward_(std::move(forward)) {}

    void addChain(const std::shared_ptr<Modular>& m) override {
        note("addChain");
        if (forward_) forward_->addChain(m);
    }
    void deleteChain(const UUID& anchor, const std::shared_ptr<Modular>& m) override {
        note("deleteChain " + anchor.string());
        if (forward_) forward_->deleteChain(anchor, m);
    }
    std::optional<UUID> insertChainTool(ToolType type, std::int64_t position, const UUID& anchor,
                                        const std::shared_ptr<Modular>& m) override {
        // The type's raw value, the position in decimal and the anchor, separated by single
        // blanks; position 2 reads " 2 " in the middle.
        note("insertChainTool " + std::string(rawValue(type)) + " " + std::to_string(position) + " " + anchor.string());
        // Without a forward no id comes back, so the calling code goes down its path for an empty
        // result.
        return forward_ ? forward_->insertChainTool(type, position, anchor, m) : std::nullopt;
    }
    void removeChainTool(const UUID& node, const UUID& anchor, const std::shared_ptr<Modular>& m,
                         bool recordUndo) override {
        // The anchor is left out, and a call without undo ends right after the node's id, with no
        // word for false.
        note("removeChainTool " + node.string() + (recordUndo ? " undo" : ""));
        if (forward_) forward_->removeChainTool(node, anchor, m, recordUndo);
    }
    void setChainInputChannelFilter(std::uint16_t mask, const UUID& anchor,
                                    const std::shared_ptr<Modular>& m) override {
        // The mask is written in decimal: channels 0x0003 appear as 3.
        note("setChainInputChannelFilter " + std::to_string(mask));
        if (forward_) forward_->setChainInputChannelFilter(mask, anchor, m);
    }
    void setChainOutputChannelRouter(std::int64_t channel, const UUID& anchor,
                                     const std::shared_ptr<Modular>& m) override {
        note("setChainOutputChannelRouter " + std::to_string(channel));
        if (forward_) forward_->setChainOutputChannelRouter(channel, anchor, m);
    }
    void setChainEnabled(const UUID& anchor, bool enabled, const std::shared_ptr<Modular>& m) override {
        note(std::string("setChainEnabled ") + (enabled ? "true" : "false"));
        if (forward_) forward_->setChainEnabled(anchor, enabled, m);
    }
    void syncChainsCanvas(const std::shared_ptr<Modular>& m, bool rebuild) override {
        note(std::string("syncChainsCanvas ") + (rebuild ? "true" : "false"));
        if (forward_) forward_->syncChainsCanvas(m, rebuild);
    }
    void convertChainsToModular(const std::shared_ptr<Modular>& m) override {
        note("convertChainsToModular");
        if (forward_) forward_->convertChainsToModular(m);
    }
    void applyChainTemplate(const PresetTemplate& preset, const std::shared_ptr<Modular>& m) override {
        // Just the name is logged, so two presets that share a name give equal entries.
        note("applyChainTemplate " + preset.name);
        if (forward_) forward_->applyChainTemplate(preset, m);
    }
    void markDirty() override {
        note("markDirty");
        if (forward_) forward_->markDirty();
    }
    // The two manager getters leave no entry, so reading them does not disturb an expected log.
    std::shared_ptr<MIDIManager> midiManager() const override { return forward_ ? forward_->midiManager() : nullptr; }
    std::shared_ptr<VirtualPortManager> virtualPortManager() const override {
        return forward_ ? forward_->virtualPortManager() : nullptr;
    }

private:
    // Appends without a lock, so calls must not come from several threads at once.
    void note(std::string entry) { log_->push_back(std::move(entry)); }

    std::shared_ptr<std::vector<std::string>> log_;
    std::shared_ptr<ChainsEditing> forward_;
};

}  // namespace qv::testing
