// Task: a move-only callable with room for a small closure inside it, so that
// handing a short block to another thread (an event with its target, a
// std::function) does not reach the heap. Closures larger than the inline
// room, or whose move may throw, go to the heap as std::function would.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace qv::runtime {

class Task {
public:
    // Room for a weak pointer, a MIDI event and a member pointer, or a std::function.
    static constexpr std::size_t kInlineSize = 104;

    Task() noexcept = default;
    template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, Task> && std::is_invocable_v<std::decay_t<F>&>)
        Task(F&& f) {  // NOLINT: implicit, as std::function's
        using Fn = std::decay_t<F>;
        if constexpr (fitsInline<Fn>()) {
            ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
            ops_ = &inlineOps<Fn>;
        } else {
            ::new (static_cast<void*>(storage_)) Fn*(new Fn(std::forward<F>(f)));
            ops_ = &heapOps<Fn>;
        }
    }
    Task(Task&& other) noexcept : ops_(other.ops_) {
        if (ops_) ops_->move(storage_, other.storage_);
        other.ops_ = nullptr;
    }
    Task& operator=(Task&& other) noexcept {
        if (this == &other) return *this;
        reset();
        ops_ = other.ops_;
        if (ops_) ops_->move(storage_, other.storage_);
        other.ops_ = nullptr;
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    explicit operator bool() const { return ops_ != nullptr; }
    // Precondition: not empty.
    void operator()() { ops_->call(storage_); }

    // Whether a closure of type F is kept inside the task (for tests).
    template <typename F>
    static constexpr bool fitsInline() {
        return sizeof(F) <= kInlineSize && alignof(F) <= alignof(std::max_align_t) &&
               std::is_nothrow_move_constructible_v<F>;
    }

private:
    struct Ops {
        void (*call)(void*);
        void (*move)(void* to, void* from) noexcept;  // leaves `from` destroyed
        void (*destroy)(void*) noexcept;
    };
    template <typename Fn>
    static constexpr Ops inlineOps{
        [](void* p) { (*static_cast<Fn*>(p))(); },
        [](void* to, void* from) noexcept {
            ::new (to) Fn(std::move(*static_cast<Fn*>(from)));
            static_cast<Fn*>(from)->~Fn();
        },
        [](void* p) noexcept { static_cast<Fn*>(p)->~Fn(); },
    };
    template <typename Fn>
    static constexpr Ops heapOps{
        [](void* p) { (**static_cast<Fn**>(p))(); },
        [](void* to, void* from) noexcept { ::new (to) Fn*(*static_cast<Fn**>(from)); },
        [](void* p) noexcept { delete *static_cast<Fn**>(p); },
    };

    void reset() noexcept {
        if (ops_) ops_->destroy(storage_);
        ops_ = nullptr;
    }

    alignas(std::max_align_t) unsigned char storage_[kInlineSize];
    const Ops* ops_ = nullptr;
};

}  // namespace qv::runtime
