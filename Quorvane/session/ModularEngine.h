// ModularEngine: the session's studios in list order, which is also their
// order in saved documents. Observers of the list hear of every change.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/session/Modular.h"
#include "platform/base/Observable.h"

namespace qv {

class ModularEngine {
public:
    using List = std::vector<std::shared_ptr<Modular>>;

    const List& modulars() const { return modulars_.get(); }
    void setModulars(List modulars) { modulars_.set(std::move(modulars)); }
    [[nodiscard]] Subscription observeModulars(std::function<void(const List&)> f) {
        return modulars_.subscribe(std::move(f));
    }

    // Appends a studio with a fresh id. Without a name it is "Studio <count + 1>":
    // the count, not the first free number, so names may repeat.
    std::shared_ptr<Modular> addModular(std::optional<std::string> name = std::nullopt);
    // Drops every entry with this studio's id; the others keep their order.
    void removeModular(const Modular& modular);

private:
    ObservableList<std::shared_ptr<Modular>> modulars_;
};

}  // namespace qv
