/*
 * Edits the studio list by copying it, changing the copy and setting it whole, so observers get
 * one finished list per edit.
 */
#include "Quorvane/session/ModularEngine.h"

#include <algorithm>

namespace qv {

std::shared_ptr<Modular> ModularEngine::addModular(std::optional<std::string> name) {
    std::string chosen = name ? std::move(*name) : "Studio " + std::to_string(modulars().size() + 1);
    auto studio = Modular::make(UUID::random(), std::move(chosen));
    List next = modulars();
    next.push_back(studio);
    modulars_.set(std::move(next));
    return studio;
}

void ModularEngine::removeModular(const Modular& modular) {
    List next = modulars();
    const auto removed = std::erase_if(next, [&](const auto& m) { return m->id() == modular.id(); });
    // An id that matches nothing leaves the list unset, so observers hear nothing.
    if (removed > 0) modulars_.set(std::move(next));
}

}  // namespace qv
