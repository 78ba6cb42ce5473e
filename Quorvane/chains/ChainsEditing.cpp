/*
 * Passes chain edits from the chains screen to the session's root model and reads two MIDI
 * managers back from it. The adapter holds the model weakly: a call locks it, forwards its
 * arguments unchanged and lets go, so the screen never prolongs the model's life between calls.
 * Once the model is gone, edits are dropped silently, and calls that return a value give an empty
 * one.
 */
#include "Quorvane/chains/ChainsEditing.h"

#include "Quorvane/session/PresetTemplate.h"
#include "Quorvane/session/root/ActivityViewModel.h"

namespace qv {
namespace {

// Kept in the unnamed namespace, so other code can only reach it as a ChainsEditing from
// makeChainsEditing.
class RootModelChainsEditing final : public ChainsEditing {
public:
    explicit RootModelChainsEditing(std::weak_ptr<ActivityViewModel> model) : model_(std::move(model)) {}

    void addChain(const std::shared_ptr<Modular>& modular) override {
        if (const auto m = model_.lock()) m->addChain(modular);
    }
    void deleteChain(const UUID& anchor, const std::shared_ptr<Modular>& modular) override {
        if (const auto m = model_.lock()) m->deleteChain(anchor, modular);
    }
    // An empty result may mean that the model is gone, not only that the model itself returned
    // none; callers can't tell the two apart.
    std::optional<UUID> insertChainTool(ToolType type, std::int64_t position, const UUID& anchor,
                                        const std::shared_ptr<Modular>& modular) override {
        const auto m = model_.lock();
        return m ? m->insertChainTool(type, position, anchor, modular) : std::nullopt;
    }
    void removeChainTool(const UUID& node, const UUID& anchor, const std::shared_ptr<Modular>& modular,
                         bool recordUndo) override {
        if (const auto m = model_.lock()) m->removeChainTool(node, anchor, modular, recordUndo);
    }
    void setChainInputChannelFilter(std::uint16_t mask, const UUID& anchor,
                                    const std::shared_ptr<Modular>& modular) override {
        if (const auto m = model_.lock()) m->setChainInputChannels(mask, anchor, modular);
    }
    void setChainOutputChannelRouter(std::int64_t channel, const UUID& anchor,
                                     const std::shared_ptr<Modular>& modular) override {
        if (const auto m = model_.lock()) m->setChainOutputChannel(channel, anchor, modular);
    }
    void setChainEnabled(const UUID& anchor, bool enabled, const std::shared_ptr<Modular>& modular) override {
        if (const auto m = model_.lock()) m->setChainEnabled(anchor, enabled, modular);
    }
    void syncChainsCanvas(const std::shared_ptr<Modular>& modular, bool rebuild) override {
        if (const auto m = model_.lock()) m->syncChainsCanvas(modular, rebuild);
    }
    void convertChainsToModular(const std::shared_ptr<Modular>& modular) override {
        if (const auto m = model_.lock()) m->switchChainsToModular(modular);
    }
    void applyChainTemplate(const PresetTemplate& preset, const std::shared_ptr<Modular>& modular) override {
        if (const auto m = model_.lock()) m->applyChainTemplate(preset, modular);
    }
    void markDirty() override {
        if (const auto m = model_.lock()) m->markDirty();
    }
    // The caller gets a shared pointer of its own, which stays valid after the local lock on the
    // model ends.
    std::shared_ptr<MIDIManager> midiManager() const override {
        const auto m = model_.lock();
        return m ? m->midiManager() : nullptr;
    }
    std::shared_ptr<VirtualPortManager> virtualPortManager() const override {
        const auto m = model_.lock();
        return m ? m->virtualPortManager() : nullptr;
    }

private:
    std::weak_ptr<ActivityViewModel> model_;
};

}  // namespace

// Takes a strong pointer but stores a weak one, so the caller must keep the model alive elsewhere.
// A null model gives an object whose edits do nothing.
std::shared_ptr<ChainsEditing> makeChainsEditing(const std::shared_ptr<ActivityViewModel>& model) {
    return std::make_shared<RootModelChainsEditing>(model);
}

}  // namespace qv
