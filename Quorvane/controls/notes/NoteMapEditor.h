// The parts of the key mapper's route editor, which the key mapper's panel
// stacks: note names, the per-node draft store, the route row, divider, hint
// (not exposed to accessibility) and add row with the 128-note menu, and the
// add and remove edits. Twin of the channel route editor, with notes in
// place of channels; routes show in stored order. Main thread only, but for
// the draft store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "Quorvane/controls/RouteEditorRows.h"
#include "Quorvane/processors/notes/KeyMapperProcessor.h"
#include "platform/base/UUID.h"

namespace qv {

class EngineThread;

// "C4" for 60, "C-1" for 0, "G9" for 127: the monitor's note names.
std::string midiNoteName(std::uint8_t note);

struct NoteMapDraft {
    std::uint8_t from = 60;  // C4
    std::uint8_t to = 62;    // D4
    bool operator==(const NoteMapDraft&) const = default;
};

// The add row's last pick per node; its lock is held for one lookup or assignment.
class NoteMapDraftStore final {
public:
    static NoteMapDraftStore& shared();

    std::optional<NoteMapDraft> draft(const UUID& nodeID) const;
    // The node's draft, or C4 → D4.
    NoteMapDraft draftOrDefault(const UUID& nodeID) const;
    void setDraft(const UUID& nodeID, NoteMapDraft draft);

private:
    mutable std::mutex lock_;
    std::unordered_map<UUID, NoteMapDraft> drafts_;
};

class NoteMapRemapControl final : public RouteRemapRow {
public:
    static std::shared_ptr<NoteMapRemapControl> make(std::uint8_t from, std::uint8_t to,
                                                     std::function<void()> onRemove);
    NoteMapRemapControl(std::uint8_t from, std::uint8_t to, std::function<void()> onRemove);
    NoteRoute route() const { return route_; }

private:
    NoteRoute route_;
};

class NoteMapDividerControl final : public RouteDividerRow {
public:
    static std::shared_ptr<NoteMapDividerControl> make() { return std::make_shared<NoteMapDividerControl>(); }
};

class NoteMapHintControl final : public RouteHintRow {
public:
    static std::shared_ptr<NoteMapHintControl> make(std::string text);
    explicit NoteMapHintControl(std::string text);
};

// The key mapper's hint text.
inline constexpr const char* kNoteMapHintText = "Create a remap below, then press Add.";

class NoteMapAddControl final : public RouteAddRow {
public:
    using DraftChanged = std::function<void(std::uint8_t, std::uint8_t)>;
    // The add; its answer becomes the new pick.
    using Add = std::function<std::pair<std::uint8_t, std::uint8_t>(std::uint8_t, std::uint8_t)>;

    static std::shared_ptr<NoteMapAddControl> make(std::uint8_t fromNote, std::uint8_t toNote,
                                                   DraftChanged onDraftChanged, Add onAdd);
    NoteMapAddControl(std::uint8_t fromNote, std::uint8_t toNote, DraftChanged onDraftChanged, Add onAdd);

    std::uint8_t fromNote() const { return fromNote_; }
    std::uint8_t toNote() const { return toNote_; }
    // The 128 notes, C-1 first, `current` checked; a pick sets `picked`.
    static std::shared_ptr<ui::Menu> makeNoteMenu(std::uint8_t current,
                                                  const std::shared_ptr<std::optional<int>>& picked);

private:
    void showMenu(Field field) override;
    void add() override;
    void refreshLabels();

    std::uint8_t fromNote_;
    std::uint8_t toNote_;
    DraftChanged onDraftChanged_;
    Add onAdd_;
};

// The edits: each replaces `routes` of the configuration as last set,
// keeps `octaveShift`, and posts with needsRebuild true; each answers
// whether it posted. A note mapped to itself posts nothing; a route that is
// there posts the list unchanged. The add answers its input pair.
std::pair<std::uint8_t, std::uint8_t> postNoteMapAdd(const std::shared_ptr<KeyMapperProcessor>& processor,
                                                     const std::shared_ptr<EngineThread>& engine, const UUID& nodeID,
                                                     std::uint8_t from, std::uint8_t to, bool* posted = nullptr);
// Removes every route equal to `route`.
bool postNoteMapRemove(const std::shared_ptr<KeyMapperProcessor>& processor,
                       const std::shared_ptr<EngineThread>& engine, const UUID& nodeID, const NoteRoute& route);

}  // namespace qv
