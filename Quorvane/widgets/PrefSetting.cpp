/*
 * Implements the setting around a shared State that caches the last value read, and a store
 * observer that refreshes the cache. A write goes to the store and is then read back, so value()
 * reflects what the store answers and not the argument of set().
 */
#include "Quorvane/widgets/PrefSetting.h"

#include "platform/defaults/Defaults.h"
#include "platform/runtime/RunLoop.h"

namespace qv::widgets {
namespace {

// The unnamed pointer carries no data; its type picks the overload, so a null const bool* from
// read() leads to boolean().
std::optional<bool> readSetting(const Defaults& store, const std::string& key, const bool*) {
    return store.boolean(key);
}
std::optional<std::int64_t> readSetting(const Defaults& store, const std::string& key, const std::int64_t*) {
    return store.integer(key);
}
std::optional<std::string> readSetting(const Defaults& store, const std::string& key, const std::string*) {
    return store.string(key);
}

// The store's result is dropped here; after a failed write, the read-back in set() decides what
// value() returns.
void writeSetting(Defaults& store, const std::string& key, bool value) {
    (void)store.setBoolean(key, value);
}
void writeSetting(Defaults& store, const std::string& key, std::int64_t value) {
    (void)store.setInteger(key, value);
}
void writeSetting(Defaults& store, const std::string& key, const std::string& value) {
    (void)store.setString(key, value);
}

}  // namespace

template <typename T>
struct PrefSetting<T>::State {
    std::shared_ptr<Defaults> store;
    std::string key;
    T absent;
    // Must stay below store, key and absent: members are built in declaration order, and read()
    // uses all three to fill this one.
    Observable<T> current;
    Defaults::ObserverId observer = 0;

    State(std::shared_ptr<Defaults> s, std::string k, T a)
        : store(std::move(s)), key(std::move(k)), absent(std::move(a)), current(read()) {}

    T read() const { return readSetting(*store, key, static_cast<const T*>(nullptr)).value_or(absent); }
    // Observable only notifies when the value differs from the last one seen.
    void refresh() { current.set(read()); }
};

template <typename T>
PrefSetting<T>::PrefSetting(std::shared_ptr<Defaults> store, std::string key, T absent)
    : state_(std::make_shared<State>(std::move(store), std::move(key), std::move(absent))) {
    // State owns the store and the store keeps the callback, so a shared pointer in it would close
    // a cycle for as long as the observer is registered.
    std::weak_ptr<State> weak = state_;
    state_->observer = state_->store->addObserver([weak](const std::string& changed) {
        auto state = weak.lock();
        if (!state) return;
        // An empty key: another process rewrote the file, anything may differ.
        if (!changed.empty() && changed != state->key) return;
        if (runtime::RunLoop::isMainThread()) {
            state->refresh();
        } else {
            // The task also holds a weak pointer, so it does nothing if the setting is gone by
            // then. It reads the store when it runs: after two queued writes, the first task
            // already sees the latest value.
            runtime::RunLoop::main()->post([weak] {
                if (auto s = weak.lock()) s->refresh();
            });
        }
    });
}

template <typename T>
PrefSetting<T>::~PrefSetting() {
    state_->store->removeObserver(state_->observer);
}

template <typename T>
const T& PrefSetting<T>::value() const {
    return state_->current.get();
}

template <typename T>
void PrefSetting<T>::set(const T& value) {
    writeSetting(*state_->store, state_->key, value);
    // The store's observer already ran; this covers a store that did not notify.
    state_->refresh();
}

template <typename T>
Subscription PrefSetting<T>::subscribe(std::function<void(const T&)> observer) {
    return state_->current.subscribe(std::move(observer));
}

template <typename T>
const std::string& PrefSetting<T>::key() const {
    return state_->key;
}

template <typename T>
const std::shared_ptr<Defaults>& PrefSetting<T>::store() const {
    return state_->store;
}

// The member definitions live in this file, so each supported type is instantiated here. Another
// type also needs its readSetting and writeSetting overloads and an extern line in the header.
template class PrefSetting<bool>;
template class PrefSetting<std::int64_t>;
template class PrefSetting<std::string>;

}  // namespace qv::widgets
