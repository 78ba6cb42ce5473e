/*
 * Builds the rows and the configuration edits behind a note-to-note route list. A pick in an add
 * row's menu updates that row's note pair and labels, then goes out through the draft callback;
 * pressing add hands the pair to the add callback and adopts the pair it returns. The edit
 * functions pass a change to `postConfigEdit` as a lambda over the configuration. Rows reach the
 * draft store and the edits only through callbacks, so whoever builds a row does the wiring.
 */
#include "Quorvane/controls/notes/NoteMapEditor.h"

#include <algorithm>

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/midi/MessageFormatting.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/core/Menu.h"

namespace qv {

std::string midiNoteName(std::uint8_t note) {
    return noteNameText(note);
}

// MARK: - Drafts

NoteMapDraftStore& NoteMapDraftStore::shared() {
    // Built on the first call, which C++ makes thread-safe; drafts then last until the program
    // ends.
    static NoteMapDraftStore store;
    return store;
}

std::optional<NoteMapDraft> NoteMapDraftStore::draft(const UUID& nodeID) const {
    std::lock_guard guard(lock_);
    const auto it = drafts_.find(nodeID);
    if (it == drafts_.end()) return std::nullopt;
    // Copied out while the lock is held, so the caller keeps no reference into the map.
    return it->second;
}

NoteMapDraft NoteMapDraftStore::draftOrDefault(const UUID& nodeID) const {
    // Takes no lock itself: `draft` does, and `std::mutex` is not recursive. The default is
    // returned without being stored.
    return draft(nodeID).value_or(NoteMapDraft{});
}

void NoteMapDraftStore::setDraft(const UUID& nodeID, NoteMapDraft draft) {
    std::lock_guard guard(lock_);
    drafts_[nodeID] = draft;
}

// MARK: - Rows

std::shared_ptr<NoteMapRemapControl> NoteMapRemapControl::make(std::uint8_t from, std::uint8_t to,
                                                               std::function<void()> onRemove) {
    return std::make_shared<NoteMapRemapControl>(from, to, std::move(onRemove));
}

// The title is built from the parameters because the base is initialised before `route_`.
NoteMapRemapControl::NoteMapRemapControl(std::uint8_t from, std::uint8_t to, std::function<void()> onRemove)
    : RouteRemapRow(midiNoteName(from) + kRouteArrowSeparator + midiNoteName(to), std::move(onRemove)),
      route_{from, to} {}

std::shared_ptr<NoteMapHintControl> NoteMapHintControl::make(std::string text) {
    return std::make_shared<NoteMapHintControl>(std::move(text));
}

NoteMapHintControl::NoteMapHintControl(std::string text) : RouteHintRow(std::move(text), std::nullopt) {}

std::shared_ptr<NoteMapAddControl> NoteMapAddControl::make(std::uint8_t fromNote, std::uint8_t toNote,
                                                           DraftChanged onDraftChanged, Add onAdd) {
    return std::make_shared<NoteMapAddControl>(fromNote, toNote, std::move(onDraftChanged), std::move(onAdd));
}

NoteMapAddControl::NoteMapAddControl(std::uint8_t fromNote, std::uint8_t toNote, DraftChanged onDraftChanged, Add onAdd)
    : fromNote_(fromNote), toNote_(toNote), onDraftChanged_(std::move(onDraftChanged)), onAdd_(std::move(onAdd)) {
    refreshLabels();
}

void NoteMapAddControl::refreshLabels() {
    fromTextLayer()->setString(midiNoteName(fromNote_));
    toTextLayer()->setString(midiNoteName(toNote_));
}

std::shared_ptr<ui::Menu> NoteMapAddControl::makeNoteMenu(std::uint8_t current,
                                                          const std::shared_ptr<std::optional<int>>& picked) {
    auto menu = std::make_shared<ui::Menu>();
    for (int n = 0; n < 128; ++n) {
        ui::MenuItem item;
        item.id = std::to_string(n);
        item.title = midiNoteName(static_cast<std::uint8_t>(n));
        // The handler shares ownership of `picked`, so the slot outlives this call, and it copies
        // `n`, so each item keeps its own note.
        item.checked = n == current;
        item.handler = [picked, n] { *picked = n; };
        menu->add(std::move(item));
    }
    return menu;
}

void NoteMapAddControl::showMenu(Field field) {
    // A fresh slot for each opening; empty stays distinct from note 0, which is a valid pick.
    auto picked = std::make_shared<std::optional<int>>();
    const auto menu = makeNoteMenu(field == Field::from ? fromNote_ : toNote_, picked);
    popUpMenu(field, menu, picked, [this, field](int tag) {
        // Clamping must come before narrowing: 300 becomes 127, where a bare cast would wrap it to
        // 44, and -1 becomes 0 instead of 255.
        const auto note = static_cast<std::uint8_t>(std::clamp(tag, 0, 127));
        (field == Field::from ? fromNote_ : toNote_) = note;
        refreshLabels();
        if (onDraftChanged_) onDraftChanged_(fromNote_, toNote_);
    });
}

void NoteMapAddControl::add() {
    if (onAdd_) {
        auto onAdd = onAdd_;  // the edit may rebuild the rows
        std::tie(fromNote_, toNote_) = onAdd(fromNote_, toNote_);
    }
    // Runs even without an add callback; the pair is then unchanged but still reported as the
    // draft.
    refreshLabels();
    if (onDraftChanged_) onDraftChanged_(fromNote_, toNote_);
}

// MARK: - Edits

std::pair<std::uint8_t, std::uint8_t> postNoteMapAdd(const std::shared_ptr<KeyMapperProcessor>& processor,
                                                     const std::shared_ptr<EngineThread>& engine, const UUID& nodeID,
                                                     std::uint8_t from, std::uint8_t to, bool* posted) {
    bool didPost = false;
    if (from != to) {
        didPost = postConfigEdit(
            processor, engine, nodeID,
            [route = NoteRoute{from, to}](KeyMapperProcessorConfig& c) {
                // The duplicate check runs inside the edit, so it judges the list being changed.
                // New routes go last, which keeps the stored order the order of adding.
                if (std::find(c.routes.begin(), c.routes.end(), route) == c.routes.end()) c.routes.push_back(route);
            },
            true);
    }
    // Written on both paths, so equal notes report false; null means the caller doesn't need the
    // answer.
    if (posted) *posted = didPost;
    return {from, to};
}

bool postNoteMapRemove(const std::shared_ptr<KeyMapperProcessor>& processor,
                       const std::shared_ptr<EngineThread>& engine, const UUID& nodeID, const NoteRoute& route) {
    // The route is captured by value, so erasing can't disturb the value being compared even if
    // the caller's reference points into a list. Without a match the list stays as it was and the
    // edit still goes to `postConfigEdit`.
    return postConfigEdit(
        processor, engine, nodeID, [route](KeyMapperProcessorConfig& c) { std::erase(c.routes, route); }, true);
}

}  // namespace qv
