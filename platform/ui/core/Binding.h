// A get/set pair through which a view reads and writes one value it does not
// own (a toggle's on/off, a popover's shown flag). Copyable; main thread only.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/base/Observable.h"

namespace qv::ui {

template <typename T>
class Binding {
public:
    Binding(std::function<T()> get, std::function<void(T)> set) : get_(std::move(get)), set_(std::move(set)) {}

    // Always reads `value`; writes are dropped (a preview, a disabled control).
    static Binding constant(T value) {
        return Binding([v = std::move(value)] { return v; }, [](T) {});
    }

    // Reads and writes an observable, whose observers see each change. The
    // observable must outlive the binding.
    static Binding over(Observable<T>& observable) {
        return Binding([o = &observable] { return o->get(); }, [o = &observable](T v) { o->set(std::move(v)); });
    }

    // As above, but a write after the observable is gone is dropped and a read
    // gives T{}.
    static Binding over(const std::shared_ptr<Observable<T>>& observable) {
        std::weak_ptr<Observable<T>> weak = observable;
        return Binding(
            [weak] {
                auto o = weak.lock();
                return o ? o->get() : T{};
            },
            [weak](T v) {
                if (auto o = weak.lock()) o->set(std::move(v));
            });
    }

    T get() const { return get_(); }
    void set(T value) const { set_(std::move(value)); }

private:
    std::function<T()> get_;
    std::function<void(T)> set_;
};

}  // namespace qv::ui
