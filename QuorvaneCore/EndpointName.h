// EndpointName: a pointer-sized handle to an endpoint display name.
//
// Every message carries the name of the endpoint it came from, and parsers
// stamp thousands of messages a second with the same one. Names are therefore
// interned: the handle points to a shared, counted copy of the text, so
// stamping a message copies a pointer and bumps a count, and equal texts are
// the same pointer. A name is kept only while some handle refers to it, so the
// names of programs that came and went do not pile up.
//
// AtomicEndpointName is the slot for a name that one thread may replace while
// others read it (a message's or a parser's name).
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

namespace detail {
struct InternedName {
    std::atomic<std::size_t> references;
    std::string text;
};
}  // namespace detail

class EndpointName {
public:
    // No name.
    constexpr EndpointName() = default;
    constexpr EndpointName(std::nullopt_t) {}  // NOLINT: reads like an absent optional
    // Interns text (takes the table's lock).
    EndpointName(std::string_view text);                                             // NOLINT: implicit by design
    EndpointName(const std::string& text) : EndpointName(std::string_view(text)) {}  // NOLINT
    EndpointName(const char* text) : EndpointName(std::string_view(text)) {}         // NOLINT
    EndpointName(const std::optional<std::string>& text);                            // NOLINT

    EndpointName(const EndpointName& other) noexcept : node_(other.node_) { retain(node_); }
    EndpointName(EndpointName&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    EndpointName& operator=(const EndpointName& other) noexcept {
        EndpointName(other).swap(*this);
        return *this;
    }
    EndpointName& operator=(EndpointName&& other) noexcept {
        EndpointName(std::move(other)).swap(*this);
        return *this;
    }
    ~EndpointName() {
        if (node_) release(node_);
    }
    void swap(EndpointName& other) noexcept { std::swap(node_, other.node_); }

    // True when a name is present.
    bool hasValue() const { return node_ != nullptr; }
    explicit operator bool() const { return hasValue(); }
    // The text, or empty when absent. Valid while this handle, or a copy of
    // it, lives.
    std::string_view view() const { return node_ ? std::string_view(node_->text) : std::string_view(); }
    // The text as an optional, valid as view() is.
    std::optional<std::string_view> get() const {
        return node_ ? std::optional<std::string_view>(node_->text) : std::nullopt;
    }

    // Equal texts intern to the same node, so identity is equality.
    friend bool operator==(const EndpointName& a, const EndpointName& b) { return a.node_ == b.node_; }

private:
    friend class AtomicEndpointName;
    static void retain(detail::InternedName* node) noexcept {
        if (node) node->references.fetch_add(1, std::memory_order_relaxed);
    }
    static void release(detail::InternedName* node) noexcept;

    detail::InternedName* node_ = nullptr;
};

// A name slot that one thread may replace while others read it. Readers take
// a handle (load), so the text they read stays alive even if the slot is
// replaced meanwhile; a short lock, shared by slots at hashed addresses, keeps
// a replacement from freeing a name between a reader's read and its count.
// Asking whether the slot holds a name needs no lock: the asker's handle
// keeps that name's node alive, so an equal pointer is that very name.
class AtomicEndpointName {
public:
    AtomicEndpointName(EndpointName name = {}) noexcept : node_(name.node_) { name.node_ = nullptr; }  // NOLINT
    AtomicEndpointName(const AtomicEndpointName&) = delete;
    AtomicEndpointName& operator=(const AtomicEndpointName&) = delete;
    ~AtomicEndpointName() {
        if (auto* node = node_.load(std::memory_order_relaxed)) EndpointName::release(node);
    }

    EndpointName load() const noexcept;
    void store(EndpointName name) noexcept;
    // Whether the slot holds this name, without taking a handle of it: a
    // pointer comparison, cheap enough for every message of a flood.
    bool holds(const EndpointName& name) const noexcept { return node_.load(std::memory_order_relaxed) == name.node_; }

private:
    std::atomic<detail::InternedName*> node_;
};

// Names currently interned (for tests of the table's trimming).
std::size_t internedEndpointNameCount();

}  // namespace qv
