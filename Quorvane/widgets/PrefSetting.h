// PrefSetting<T>: one preference bound to a key of a Defaults store (the
// standard defaults or the suite shared with the tray helper).
//
// value() is what the key reads as: the stored value, or `absent` when the key
// is missing or holds another type. set() writes at once. Subscribers hear of
// real changes only: a write that leaves the read value as it was is silent,
// and so is creating the setting; a change made elsewhere (another view,
// another process noticed by the store) is heard like our own. Notices that
// arrive on another thread are handed to the main run loop.
//
// Types: bool, std::int64_t, std::string. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/Observable.h"

namespace qv {
class Defaults;
}

namespace qv::widgets {

template <typename T>
class PrefSetting {
public:
    PrefSetting(std::shared_ptr<Defaults> store, std::string key, T absent);
    ~PrefSetting();
    PrefSetting(const PrefSetting&) = delete;
    PrefSetting& operator=(const PrefSetting&) = delete;

    const T& value() const;
    void set(const T& value);
    [[nodiscard]] Subscription subscribe(std::function<void(const T&)> observer);

    const std::string& key() const;
    const std::shared_ptr<Defaults>& store() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

extern template class PrefSetting<bool>;
extern template class PrefSetting<std::int64_t>;
extern template class PrefSetting<std::string>;

}  // namespace qv::widgets
