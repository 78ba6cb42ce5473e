/*
 * Maps a tool kind to its header menu options and reads or flips them on a node's processor. The
 * public functions look up a row by the node's kind in one table, built on first use and constant
 * afterwards, and hand the work to it. The row casts the processor to its own class and reaches
 * the option through a pointer to a bool member of the configuration. Reading gives menu items,
 * toggling gives an encoded copy, and posting sends an edit to the engine; a missing row, wrong
 * class or unknown key ends in none or false.
 */
#include "Quorvane/canvas/view/NodeHeaderMenus.h"

// Processor headers before anything that may pull in Qt (its `emit` macro).
#include "Quorvane/processors/sequencers/BounceArpProcessor.h"
#include "Quorvane/processors/messages/CCMapProcessor.h"
#include "Quorvane/processors/sequencers/CCSequencerProcessor.h"
#include "Quorvane/processors/notes/ClockDividerProcessor.h"
#include "Quorvane/processors/messages/ControlSplitProcessor.h"
#include "Quorvane/processors/notes/DelayProcessor.h"
#include "Quorvane/processors/sequencers/LFOProcessor.h"
#include "Quorvane/processors/sequencers/LooperProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"
#include "Quorvane/processors/sequencers/NoteSequencerProcessor.h"
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"
#include "Quorvane/processors/notes/SplitProcessor.h"
#include "Quorvane/processors/messages/TimingClockProcessor.h"
#include "Quorvane/processors/messages/ToggleProcessor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/processors/notes/VelocityProcessor.h"

#include <utility>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/engine/EngineThread.h"

namespace qv {

namespace {

// Hides the configuration type, so that rows for different processor classes can share one table
// and be called without knowing the class.
class HeaderOptionRow {
public:
    virtual ~HeaderOptionRow() = default;
    virtual ToolType kind() const = 0;
    virtual std::optional<std::vector<NodeHeaderMenuItem>> items(const CanvasNode& node) const = 0;
    virtual std::optional<ConfigData> toggled(const CanvasNode& node, std::string_view key) const = 0;
    // The caller decides on rebuild, because the row itself holds nothing about which options
    // alter the chain.
    virtual bool post(const CanvasNode& node, std::string_view key, const std::shared_ptr<EngineThread>& engine,
                      bool rebuild) const = 0;
};

// One row, written once for all processor classes: only the class and the option list differ.
// Processor must offer ConfigType and encodeConfiguration, and the option fields must be plain
// bool members of that configuration.
template <typename Processor>
class TypedHeaderOptionRow final : public HeaderOptionRow {
public:
    using Config = typename Processor::ConfigType;
    // Ties the shown text and the lookup key to the member they switch. The two strings are held
    // as bare pointers, so they must outlive the table; string literals do.
    struct Option {
        const char* label;
        const char* key;
        bool Config::*field;
    };

    TypedHeaderOptionRow(ToolType kind, std::vector<Option> options) : kind_(kind), options_(std::move(options)) {}

    ToolType kind() const override { return kind_; }

    // Items come out in the order of the option list, so reordering a table entry reorders the
    // menu.
    std::optional<std::vector<NodeHeaderMenuItem>> items(const CanvasNode& node) const override {
        const auto processor = exact(node);
        if (!processor) return std::nullopt;
        // Read once, so the check marks of one menu all come from the same configuration.
        const Config config = configurationAsLastSet(*processor, node.id());
        std::vector<NodeHeaderMenuItem> out;
        for (const Option& option : options_) out.push_back({option.label, option.key, config.*(option.field)});
        return out;
    }

    // Works on a copy and posts nothing: the node keeps its configuration, and the caller gets the
    // flipped one in encoded form.
    std::optional<ConfigData> toggled(const CanvasNode& node, std::string_view key) const override {
        const auto processor = exact(node);
        const Option* option = find(key);
        if (!processor || !option) return std::nullopt;
        Config copy = configurationAsLastSet(*processor, node.id());
        copy.*(option->field) = !(copy.*(option->field));
        // The value may be taken out only after the check; a failed encoding becomes none.
        auto encoded = processor->encodeConfiguration(copy);
        if (!encoded) return std::nullopt;
        return std::move(encoded).value();
    }

    // Rejects a wrong class, an unknown key or a null engine before anything is posted; after that
    // the result is whatever postConfigEdit reports.
    bool post(const CanvasNode& node, std::string_view key, const std::shared_ptr<EngineThread>& engine,
              bool rebuild) const override {
        const auto processor = exact(node);
        const Option* option = find(key);
        if (!processor || !option || !engine) return false;
        // Copies the member pointer, so the edit does not depend on the option entry. The edit
        // flips whatever value the configuration passed to it holds, rather than writing a value
        // worked out beforehand.
        bool Config::*field = option->field;
        return postConfigEdit(
            processor, engine, node.id(), [field](Config& config) { config.*field = !(config.*field); }, rebuild);
    }

private:
    // The kinds' classes are final, so a successful cast is the exact class.
    static std::shared_ptr<Processor> exact(const CanvasNode& node) {
        // A node without a processor also gives null here, so callers need one check for both
        // cases. The result shares ownership and keeps the processor alive while the row uses it.
        return std::dynamic_pointer_cast<Processor>(node.processor());
    }
    // Compares text, not addresses, and case counts. The returned pointer stays valid because the
    // list does not change after construction.
    const Option* find(std::string_view key) const {
        for (const Option& option : options_)
            if (key == option.key) return &option;
        return nullptr;
    }

    ToolType kind_;
    std::vector<Option> options_;
};

// Processor has to be spelled out at the call, since it cannot be deduced from the nested Option
// type. In return the braces in the table convert straight to options, and a field of another
// configuration does not compile.
template <typename Processor>
std::unique_ptr<HeaderOptionRow> row(ToolType kind,
                                     std::vector<typename TypedHeaderOptionRow<Processor>::Option> options) {
    return std::make_unique<TypedHeaderOptionRow<Processor>>(kind, std::move(options));
}

// The labels are not derived from the keys; several read differently on purpose.
const std::vector<std::unique_ptr<HeaderOptionRow>>& headerOptionTable() {
    // Initialised once, on the first call, and never changed, so the row pointers handed out by
    // rowFor stay good until the program ends. Rows are pushed one by one because an initialiser
    // list would have to copy the unique pointers.
    static const auto table = [] {
        std::vector<std::unique_ptr<HeaderOptionRow>> t;
        using MidiOut = MidiOutProcessorConfig;
        t.push_back(row<MidiOutProcessor>(ToolType::midiOut,
                                          {{"Note Off Velocity", "noteOffVelocity", &MidiOut::noteOffVelocity},
                                           {"Pass Through", "passThrough", &MidiOut::passThrough}}));
        // Shares its key with a split option but not its label, so a key has meaning only together
        // with the kind.
        t.push_back(row<TransposeProcessor>(ToolType::transpose, {{"Limit To Channel", "fromChannelOnly",
                                                                   &TransposeProcessorConfig::fromChannelOnly}}));
        // Both keys are also spelled out in nodeHeaderToggleNeedsRebuild; renaming one here alone
        // would silently drop the rebuild.
        t.push_back(row<SplitProcessor>(
            ToolType::split, {{"From Channel Only", "fromChannelOnly", &SplitProcessorConfig::fromChannelOnly},
                              {"Transpose", "transposeMoved", &SplitProcessorConfig::transposeMoved}}));
        t.push_back(row<LooperProcessor>(ToolType::looper,
                                         {{"Forward Clock", "forwardClock", &LooperProcessorConfig::forwardClock},
                                          {"Forward In", "forwardIn", &LooperProcessorConfig::forwardIn}}));
        // The key is forwardIn as for the looper, while the sequencers below use forwardInput. The
        // editor entry is not an option and so has no place here; nodeHeaderMenuOpensEditor
        // answers for it.
        t.push_back(row<PlayheadsProcessor>(ToolType::playheads,
                                            {{"Forward Clock", "forwardClock", &PlayheadsProcessorConfig::forwardClock},
                                             {"Forward MIDI", "forwardIn", &PlayheadsProcessorConfig::forwardIn}}));
        using NoteSeq = NoteSequencerProcessorConfig;
        t.push_back(row<NoteSequencerProcessor>(ToolType::noteSequencer,
                                                {{"Forward Clock", "forwardClock", &NoteSeq::forwardClock},
                                                 {"Forward Input", "forwardInput", &NoteSeq::forwardInput},
                                                 {"Reset on Start", "resetOnStart", &NoteSeq::resetOnStart}}));
        using Bounce = BounceArpProcessorConfig;
        t.push_back(
            row<BounceArpProcessor>(ToolType::bounceArp, {{"Forward Clock", "forwardClock", &Bounce::forwardClock},
                                                          {"Forward Input", "forwardInput", &Bounce::forwardInput},
                                                          {"Reset on Start", "resetOnStart", &Bounce::resetOnStart}}));
        t.push_back(row<VelocityProcessor>(
            ToolType::velocityModifier,
            {{"Affect Off Vel", "affectOffVelocity", &VelocityProcessorConfig::affectOffVelocity}}));
        t.push_back(row<ClockDividerProcessor>(
            ToolType::clockDivider,
            {{"Forward Start/Stop", "forwardTransport", &ClockDividerProcessorConfig::forwardTransport},
             {"Reset on Start", "resetOnStart", &ClockDividerProcessorConfig::resetOnStart}}));
        t.push_back(row<ControlSplitProcessor>(
            ToolType::controlSplit,
            {{"Also Send Unmodified", "duplicateOriginal", &ControlSplitProcessorConfig::duplicateOriginal}}));
        t.push_back(row<ToggleProcessor>(
            ToolType::toggle, {{"Pass Trigger Through", "forwardOriginal", &ToggleProcessorConfig::forwardOriginal}}));
        t.push_back(row<CCMapProcessor>(ToolType::ccMap,
                                        {{"Pass Original", "passOriginal", &CCMapProcessorConfig::passOriginal}}));
        using CCSeq = CCSequencerProcessorConfig;
        t.push_back(row<CCSequencerProcessor>(ToolType::ccSequencer,
                                              {{"Forward Clock", "forwardClock", &CCSeq::forwardClock},
                                               {"Forward Input", "forwardInput", &CCSeq::forwardInput},
                                               {"Reset on Start", "resetOnStart", &CCSeq::resetOnStart}}));
        // Reset On Note switches triggeredMode, not a resetOnStart field as in the sequencers, so
        // look options up by key and not by label.
        t.push_back(
            row<LFOProcessor>(ToolType::lfo, {{"Forward Clock", "forwardClock", &LFOProcessorConfig::forwardClock},
                                              {"Reset On Note", "triggeredMode", &LFOProcessorConfig::triggeredMode}}));
        using Clock = TimingClockProcessorConfig;
        t.push_back(row<TimingClockProcessor>(ToolType::timingClock,
                                              {{"Send Start", "sendStart", &Clock::sendStart},
                                               {"Send Stop", "sendStop", &Clock::sendStop},
                                               {"Round Learned BPM", "roundLiveBpm", &Clock::roundLiveBpm}}));
        t.push_back(row<DelayProcessor>(ToolType::delay,
                                        {{"Forward Clock", "forwardClock", &DelayProcessorConfig::forwardClock}}));
        return t;
    }();
    return table;
}

// The first match wins, so a second row for the same kind would never be reached; extra options
// belong in the existing row. Null means the kind has no options.
const HeaderOptionRow* rowFor(ToolType kind) {
    for (const auto& r : headerOptionTable())
        if (r->kind() == kind) return r.get();
    return nullptr;
}

}  // namespace

// None differs from an empty list: it says that there is no option menu for this node at all.
std::optional<std::vector<NodeHeaderMenuItem>> nodeHeaderMenuItems(const CanvasNode& node) {
    if (!node.processor()) return std::nullopt;
    const HeaderOptionRow* r = rowFor(node.toolType());
    return r ? r->items(node) : std::nullopt;
}

// Checks the class as well as the kind, so a playheads node without a processor, or with one of
// another class, gives false.
bool nodeHeaderMenuOpensEditor(const CanvasNode& node) {
    return node.toolType() == ToolType::playheads && std::dynamic_pointer_cast<PlayheadsProcessor>(node.processor());
}

std::optional<ConfigData> toggledConfigData(const CanvasNode& node, std::string_view key) {
    const HeaderOptionRow* r = rowFor(node.toolType());
    return r ? r->toggled(node, key) : std::nullopt;
}

// Matches kind and key together: split with transposeMoved gives true, lfo with triggeredMode
// false. An option added to the table counts as needing no rebuild until it is named here.
bool nodeHeaderToggleNeedsRebuild(ToolType type, std::string_view key) {
    if (type == ToolType::split) return key == "fromChannelOnly" || key == "transposeMoved";
    if (type == ToolType::transpose) return key == "fromChannelOnly";
    return false;
}

// For a transpose node and fromChannelOnly, the lookup finds the transpose row, the rebuild check
// gives true, and the row posts the flip with that flag. An unknown key gets as far as the row,
// which then returns false.
bool postNodeHeaderToggle(const CanvasNode& node, std::string_view key, const std::shared_ptr<EngineThread>& engine) {
    const HeaderOptionRow* r = rowFor(node.toolType());
    if (!r || !engine) return false;
    return r->post(node, key, engine, nodeHeaderToggleNeedsRebuild(node.toolType(), key));
}

}  // namespace qv
