// The rows of the program map's panel (a remap with its remove box, the
// divider, the hint of an empty list, the row that composes a remap from two
// program menus), the per-node draft store, and the four edits behind them.
// Programs are 0-based and shown in decimal. Main thread only, but for the
// draft store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Quorvane/controls/RouteEditorRows.h"
#include "platform/base/UUID.h"

namespace qv {

class EngineThread;
class PNMapperProcessor;

using ProgramPair = std::pair<std::uint8_t, std::uint8_t>;

// The creation row's last From and To per node; kept for the process's
// life, never saved. Its lock is held for one lookup or assignment.
class ProgramMapDraftStore final {
public:
    static ProgramMapDraftStore& shared();

    std::optional<ProgramPair> draft(const UUID& nodeID) const;
    // The node's draft, or 0 → 1.
    ProgramPair draftOrDefault(const UUID& nodeID) const;
    void setDraft(const UUID& nodeID, ProgramPair draft);

private:
    mutable std::mutex lock_;
    std::unordered_map<UUID, ProgramPair> drafts_;
};

class ProgramMapRemapControl final : public RouteRemapRow {
public:
    static std::shared_ptr<ProgramMapRemapControl> make(std::uint8_t fromProgram, std::uint8_t toProgram,
                                                        std::function<void()> onRemove);
    ProgramMapRemapControl(std::uint8_t fromProgram, std::uint8_t toProgram, std::function<void()> onRemove);
};

class ProgramMapDividerControl final : public RouteDividerRow {
public:
    static std::shared_ptr<ProgramMapDividerControl> make() { return std::make_shared<ProgramMapDividerControl>(); }
    ProgramMapDividerControl();
};

class ProgramMapHintControl final : public RouteHintRow {
public:
    static std::shared_ptr<ProgramMapHintControl> make(std::string text);
    explicit ProgramMapHintControl(std::string text);
};

inline constexpr const char* kProgramMapHintText = "Create a remap below, then press Add.";

// The target of the program menu's items: the picked program, none until one is.
struct ProgramMapMenuHandler {
    std::optional<int> pickedProgram;
    void pick(int tag) { pickedProgram = tag; }
};

class ProgramMapAddControl final : public RouteAddRow {
public:
    using DraftChanged = std::function<void(std::uint8_t, std::uint8_t)>;
    // The add; its answer becomes the row's pair.
    using Add = std::function<ProgramPair(std::uint8_t, std::uint8_t)>;

    static std::shared_ptr<ProgramMapAddControl> make(std::uint8_t fromProgram, std::uint8_t toProgram,
                                                      DraftChanged onDraftChanged, Add onAdd);
    ProgramMapAddControl(std::uint8_t fromProgram, std::uint8_t toProgram, DraftChanged onDraftChanged, Add onAdd);

    std::uint8_t fromProgram() const { return fromProgram_; }
    std::uint8_t toProgram() const { return toProgram_; }
    // Items "0" to "127", tagged by their number, `current` checked; a pick
    // goes to `handler`, which the items keep alive.
    static std::shared_ptr<ui::Menu> makeProgramMenu(std::uint8_t current,
                                                     const std::shared_ptr<ProgramMapMenuHandler>& handler);

private:
    void showMenu(Field field) override;
    void add() override;
    void refreshTexts();

    std::uint8_t fromProgram_;
    std::uint8_t toProgram_;
    DraftChanged onDraftChanged_;
    Add onAdd_;
};

// The remaps of a table, by ascending From: every listed index whose entry
// differs from it. Entries past 127 are not listed.
std::vector<ProgramPair> programMapRemaps(const std::vector<std::uint8_t>& mapTable);

// The edits. Each starts from the table as last set and posts the whole
// configuration with needsRebuild false; each answers whether it posted. A
// table shorter than the From it edits is first filled up to 128 entries
// with programs mapped to themselves.
bool removeProgramMapRemap(const std::shared_ptr<PNMapperProcessor>& processor,
                           const std::shared_ptr<EngineThread>& engine, const UUID& nodeID, std::uint8_t from);
// The 128-entry identity table, whatever the old length.
bool resetProgramMap(const std::shared_ptr<PNMapperProcessor>& processor, const std::shared_ptr<EngineThread>& engine,
                     const UUID& nodeID);
// Entry From becomes To; nothing is posted when it is To already. Answers
// the pair unchanged.
ProgramPair addProgramMapRemap(const std::shared_ptr<PNMapperProcessor>& processor,
                               const std::shared_ptr<EngineThread>& engine, const UUID& nodeID, std::uint8_t from,
                               std::uint8_t to, bool* posted = nullptr);
void storeProgramMapDraft(const UUID& nodeID, std::uint8_t from, std::uint8_t to);

}  // namespace qv
