// Stack builders: widget trees written as nested initializer lists,
//
//     VStack{spacing(8), HStack{label, Stretch{}, button}, field}.attachTo(this);
//
// HStack and VStack lay their items out in a row or a column; ZStack puts them
// on top of each other (the first at the bottom). Items are widgets, texts
// (which become labels), nested stacks, Stretch and Space, and modifiers that
// change the stack itself (spacing, margins). Widgets given to a stack are
// owned by the widget the stack is attached to.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class QLayout;
class QWidget;

namespace qv::ui {

class Stack;
struct StackBuild;

struct Stretch {
    int factor = 1;
};

struct Space {
    int points = 8;
};

enum class Alignment { fill, leading, center, trailing };

class StackItem {
public:
    StackItem(QWidget* widget);                  // NOLINT: implicit, so widgets sit in the lists as they are
    StackItem(std::unique_ptr<QWidget> widget);  // NOLINT
    template <typename W>
    requires(!std::is_same_v<W, QWidget> && std::is_convertible_v<W*, QWidget*>)
        StackItem(std::unique_ptr<W> widget)  // NOLINT
        : StackItem(std::unique_ptr<QWidget>(std::move(widget))) {}
    StackItem(const char* text);    // NOLINT: a label
    StackItem(std::string text);    // NOLINT
    StackItem(Stretch stretch);     // NOLINT
    StackItem(Space space);         // NOLINT
    StackItem(const Stack& stack);  // NOLINT

    // For modifiers: applies something to the stack being built.
    explicit StackItem(std::function<void(StackBuild&)> apply);

    void applyTo(StackBuild& build) const { apply_(build); }

private:
    std::function<void(StackBuild&)> apply_;
};

class Stack {
public:
    enum class Axis { horizontal, vertical, depth };

    Stack(Axis axis, std::initializer_list<StackItem> items);

    // A new layout holding the items; its owner is the widget it is set on.
    std::unique_ptr<QLayout> build() const;
    // Sets the layout on `widget`, which must have none yet.
    void attachTo(QWidget* widget) const;
    // A new plain widget with this layout.
    std::unique_ptr<QWidget> emerge() const;

    Axis axis() const { return axis_; }

private:
    Axis axis_;
    std::vector<StackItem> items_;
};

struct HStack : Stack {
    HStack(std::initializer_list<StackItem> items) : Stack(Axis::horizontal, items) {}
};
struct VStack : Stack {
    VStack(std::initializer_list<StackItem> items) : Stack(Axis::vertical, items) {}
};
struct ZStack : Stack {
    ZStack(std::initializer_list<StackItem> items) : Stack(Axis::depth, items) {}
};

// Modifiers of the stack they appear in.
StackItem spacing(int points);
StackItem margins(int points);
StackItem margins(int left, int top, int right, int bottom);
// The alignment of the items that follow, across the stack's axis.
StackItem align(Alignment alignment);

// A widget with a stretch factor along the stack's axis.
StackItem stretched(QWidget* widget, int factor);

}  // namespace qv::ui
