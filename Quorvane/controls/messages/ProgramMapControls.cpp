/*
 * Lets a user edit a table that sends each program number to another, and remembers a
 * half-composed remap per node. The add row holds a From and To pair: a menu pick changes one
 * half, redraws the texts and reports the pair, and Add passes the pair to a callback and takes
 * back its answer. The table edits run as lambdas handed to postConfigEdit, where returning false
 * calls the edit off. Drafts live apart from the table in one mutex-guarded store, so changing a
 * draft never touches the configuration.
 */
#include "Quorvane/controls/messages/ProgramMapControls.h"

#include <algorithm>
#include <string>

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/messages/PNMapperProcessor.h"
#include "platform/ui/Layer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/core/Menu.h"

namespace qv {

namespace {

// Bounds the padding, the menu and the listing alike, so all three must agree on it; every index
// below it fits in a uint8_t.
constexpr std::size_t kProgramCount = 128;

// Makes entry `from` exist: a short table gets identity entries up to 128.
// False when `from` lies past even that.
bool padProgramTable(std::vector<std::uint8_t>& table, std::uint8_t from) {
    if (from < table.size()) return true;
    if (from >= kProgramCount) return false;
    // Only the missing tail is appended, and existing entries keep their values. With 10 entries
    // and `from` 40, entries 10 to 127 are added, each equal to its index, so filling the gap
    // introduces no remap of its own.
    for (std::size_t i = table.size(); i < kProgramCount; ++i) table.push_back(static_cast<std::uint8_t>(i));
    return true;
}

}  // namespace

// MARK: - Drafts

ProgramMapDraftStore& ProgramMapDraftStore::shared() {
    // A function-local static is built on first use, and the language makes that initialisation
    // safe when several threads arrive at once.
    static ProgramMapDraftStore store;
    return store;
}

// Returns a copy of the pair, so the caller holds nothing that points into the map once the lock
// is released.
std::optional<ProgramPair> ProgramMapDraftStore::draft(const UUID& nodeID) const {
    std::lock_guard guard(lock_);
    const auto it = drafts_.find(nodeID);
    if (it == drafts_.end()) return std::nullopt;
    return it->second;
}

// Takes no lock here because draft() does, and std::mutex must not be locked twice by one thread.
// The default applies only when no entry exists: a stored 0 and 0 comes back as it is.
ProgramPair ProgramMapDraftStore::draftOrDefault(const UUID& nodeID) const {
    return draft(nodeID).value_or(ProgramPair{0, 1});
}

void ProgramMapDraftStore::setDraft(const UUID& nodeID, ProgramPair draft) {
    std::lock_guard guard(lock_);
    drafts_[nodeID] = draft;
}

// MARK: - Rows

std::shared_ptr<ProgramMapRemapControl> ProgramMapRemapControl::make(std::uint8_t fromProgram, std::uint8_t toProgram,
                                                                     std::function<void()> onRemove) {
    return std::make_shared<ProgramMapRemapControl>(fromProgram, toProgram, std::move(onRemove));
}

// std::to_string widens the uint8_t to an integer, so program 65 reads "65" and not the character
// "A".
ProgramMapRemapControl::ProgramMapRemapControl(std::uint8_t fromProgram, std::uint8_t toProgram,
                                               std::function<void()> onRemove)
    : RouteRemapRow(std::to_string(fromProgram) + kRouteArrowSeparator + std::to_string(toProgram),
                    std::move(onRemove)) {
    layer()->setName("ProgramMapRemapControl");
    textLayer()->setFont(ui::Font::system(11));
}

ProgramMapDividerControl::ProgramMapDividerControl() {
    layer()->setName("ProgramMapDividerControl");
    lineLayer()->setBackgroundColor(ui::Color::white(0.08));
}

std::shared_ptr<ProgramMapHintControl> ProgramMapHintControl::make(std::string text) {
    return std::make_shared<ProgramMapHintControl>(std::move(text));
}

ProgramMapHintControl::ProgramMapHintControl(std::string text) : RouteHintRow(std::move(text), std::nullopt) {
    layer()->setName("ProgramMapHintControl");
}

std::shared_ptr<ProgramMapAddControl> ProgramMapAddControl::make(std::uint8_t fromProgram, std::uint8_t toProgram,
                                                                 DraftChanged onDraftChanged, Add onAdd) {
    return std::make_shared<ProgramMapAddControl>(fromProgram, toProgram, std::move(onDraftChanged), std::move(onAdd));
}

ProgramMapAddControl::ProgramMapAddControl(std::uint8_t fromProgram, std::uint8_t toProgram,
                                           DraftChanged onDraftChanged, Add onAdd)
    : fromProgram_(fromProgram),
      toProgram_(toProgram),
      onDraftChanged_(std::move(onDraftChanged)),
      onAdd_(std::move(onAdd)) {
    layer()->setName("ProgramMapAddControl");
    refreshTexts();
}

// Has to run after each change to either program, since the text layers hold strings and not
// references to the fields.
void ProgramMapAddControl::refreshTexts() {
    fromTextLayer()->setString(std::to_string(fromProgram_));
    toTextLayer()->setString(std::to_string(toProgram_));
}

std::shared_ptr<ui::Menu> ProgramMapAddControl::makeProgramMenu(std::uint8_t current,
                                                                const std::shared_ptr<ProgramMapMenuHandler>& handler) {
    auto menu = std::make_shared<ui::Menu>();
    for (int n = 0; n < static_cast<int>(kProgramCount); ++n) {
        ui::MenuItem item;
        item.id = std::to_string(n);
        item.title = item.id;
        item.checked = n == current;
        item.handler = [handler, n] { handler->pick(n); };
        menu->add(std::move(item));
    }
    return menu;
}

void ProgramMapAddControl::showMenu(Field field) {
    // A fresh handler for each opening means an earlier pick cannot leak into this one. `picked`
    // below points at the handler's field but shares ownership of the whole handler, so the field
    // stays valid for as long as `picked` is held.
    auto handler = std::make_shared<ProgramMapMenuHandler>();
    const auto menu = makeProgramMenu(field == Field::from ? fromProgram_ : toProgram_, handler);
    // The pick is read through the handler the menu keeps.
    const std::shared_ptr<std::optional<int>> picked(handler, &handler->pickedProgram);
    popUpMenu(field, menu, picked, [this, field](int tag) {
        // The clamp comes before the narrowing cast: a tag of 300 becomes 127, whereas the cast
        // alone would wrap it to 44.
        const auto program = static_cast<std::uint8_t>(std::clamp(tag, 0, 127));
        (field == Field::from ? fromProgram_ : toProgram_) = program;
        refreshTexts();
        if (onDraftChanged_) onDraftChanged_(fromProgram_, toProgram_);
    });
}

// The draft callback runs even when there is no add callback or the add posted nothing, so the
// reported pair matches the one on show.
void ProgramMapAddControl::add() {
    if (onAdd_) {
        auto onAdd = onAdd_;  // the edit may rebuild the rows
        std::tie(fromProgram_, toProgram_) = onAdd(fromProgram_, toProgram_);
    }
    refreshTexts();
    if (onDraftChanged_) onDraftChanged_(fromProgram_, toProgram_);
}

// MARK: - Edits

std::vector<ProgramPair> programMapRemaps(const std::vector<std::uint8_t>& mapTable) {
    std::vector<ProgramPair> remaps;
    // A table longer than 128 is cut here, and a shorter one is read only to its end; its absent
    // entries yield no remaps.
    const std::size_t listed = std::min(mapTable.size(), kProgramCount);
    for (std::size_t i = 0; i < listed; ++i)
        if (mapTable[i] != i) remaps.emplace_back(static_cast<std::uint8_t>(i), mapTable[i]);
    return remaps;
}

bool removeProgramMapRemap(const std::shared_ptr<PNMapperProcessor>& processor,
                           const std::shared_ptr<EngineThread>& engine, const UUID& nodeID, std::uint8_t from) {
    return postConfigEdit(
        processor, engine, nodeID,
        [from](PNMapperProcessorConfig& c) {
            // Padding must come first, as it makes the write below in range. An entry that already
            // maps to itself is still written and accepted, unlike in the add.
            if (!padProgramTable(c.mapTable, from)) return false;
            c.mapTable[from] = from;
            return true;
        },
        false);
}

bool resetProgramMap(const std::shared_ptr<PNMapperProcessor>& processor, const std::shared_ptr<EngineThread>& engine,
                     const UUID& nodeID) {
    // This lambda returns nothing, so it has no case in which it calls the edit off.
    return postConfigEdit(
        processor, engine, nodeID,
        [](PNMapperProcessorConfig& c) { c.mapTable = PNMapperProcessorConfig::identityTable(); }, false);
}

ProgramPair addProgramMapRemap(const std::shared_ptr<PNMapperProcessor>& processor,
                               const std::shared_ptr<EngineThread>& engine, const UUID& nodeID, std::uint8_t from,
                               std::uint8_t to, bool* posted) {
    const bool didPost = postConfigEdit(
        processor, engine, nodeID,
        [from, to](PNMapperProcessorConfig& c) {
            // The order matters: the comparison indexes the table, which is valid only once
            // padding has succeeded. With 10 entries and a remap of 40 to 40, padding makes entry
            // 40 equal 40, so the edit is called off.
            if (!padProgramTable(c.mapTable, from) || c.mapTable[from] == to) return false;
            c.mapTable[from] = to;
            return true;
        },
        false);
    // The return value is the pair, so whether anything was posted goes out through this optional
    // pointer.
    if (posted) *posted = didPost;
    return {from, to};
}

// Has the add row's draft callback shape once a node is bound; a later call for the same node
// replaces both halves.
void storeProgramMapDraft(const UUID& nodeID, std::uint8_t from, std::uint8_t to) {
    ProgramMapDraftStore::shared().setDraft(nodeID, {from, to});
}

}  // namespace qv
