/*
 * Turns lists of StackItems into Qt layouts. Each item holds a function that acts on a StackBuild;
 * Stack::build() makes the layout for its axis, points the StackBuild at it and runs the items in
 * order. Labels and nested layouts are therefore created only during a build. attachTo() and
 * emerge() then give the result to a widget, which takes ownership.
 */
#include "platform/ui/Stacks.h"

#include <QBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QWidget>

namespace qv::ui {

// What a stack's items are added to while it is built.
struct StackBuild {
    Stack::Axis axis = Stack::Axis::vertical;
    // build() sets exactly one of box and depth, and the rest of the code tells the stack's kind
    // by which one is non-null.
    QBoxLayout* box = nullptr;        // row or column
    QStackedLayout* depth = nullptr;  // ZStack
    Qt::Alignment alignment = {};

    QLayout* layout() const { return box ? static_cast<QLayout*>(box) : depth; }

    void addWidget(QWidget* widget, int stretch = 0) {
        if (box) {
            box->addWidget(widget, stretch, alignment);
        } else {
            // A stacked layout takes neither stretch nor alignment, so both are dropped here.
            depth->addWidget(widget);
        }
    }
};

namespace {

// Maps to the direction across the axis: leading is the top in a row and the left in a column. The
// depth axis counts as a column, but addWidget() ignores its alignment. fill sets no flag, which
// lets Qt give the widget the full extent.
Qt::Alignment crossAlignment(Stack::Axis axis, Alignment a) {
    const bool row = axis == Stack::Axis::horizontal;
    switch (a) {
        case Alignment::fill:
            return {};
        case Alignment::leading:
            return row ? Qt::AlignTop : Qt::AlignLeft;
        case Alignment::center:
            return row ? Qt::AlignVCenter : Qt::AlignHCenter;
        case Alignment::trailing:
            return row ? Qt::AlignBottom : Qt::AlignRight;
    }
    return {};
}

QLabel* makeLabel(const std::string& text) {
    auto* label = new QLabel(QString::fromStdString(text));  // owned by the layout's widget once added
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

}  // namespace

StackItem::StackItem(QWidget* widget)
    : apply_([widget](StackBuild& b) {
          if (widget) b.addWidget(widget);
      }) {}

// std::function needs a copyable callable, and items are copied out of the initializer list, so
// the unique_ptr sits behind a shared_ptr common to the copies. A second build finds it empty and
// adds nothing.
StackItem::StackItem(std::unique_ptr<QWidget> widget)
    : apply_([held = std::make_shared<std::unique_ptr<QWidget>>(std::move(widget))](StackBuild& b) {
          // The first build takes the widget; an item never built deletes it.
          if (*held) b.addWidget(held->release());  // owned by the layout's widget now
      }) {}

// Null becomes an empty label, as std::string must not be built from a null pointer.
StackItem::StackItem(const char* text) : StackItem(std::string(text ? text : "")) {}

StackItem::StackItem(std::string text)
    : apply_([text = std::move(text)](StackBuild& b) { b.addWidget(makeLabel(text)); }) {}

StackItem::StackItem(Stretch stretch)
    : apply_([stretch](StackBuild& b) {
          if (b.box) b.box->addStretch(stretch.factor);
      }) {}

StackItem::StackItem(Space space)
    : apply_([space](StackBuild& b) {
          if (b.box) b.box->addSpacing(space.points);
      }) {}

// Keeps a copy, because the stack passed in is often a temporary in the outer list. Copying an
// HStack as a plain Stack loses nothing, since the axis is a member of the base.
StackItem::StackItem(const Stack& stack)
    : apply_([layout = std::make_shared<Stack>(stack)](StackBuild& b) {
          if (b.box) {
              b.box->addLayout(layout->build().release());  // owned by the box now
          } else {
              // A stacked layout holds widgets, so the nested stack gets a plain widget of its
              // own.
              b.depth->addWidget(layout->emerge().release());  // owned by the stacked layout's widget
          }
      }) {}

StackItem::StackItem(std::function<void(StackBuild&)> apply) : apply_(std::move(apply)) {}

Stack::Stack(Axis axis, std::initializer_list<StackItem> items) : axis_(axis), items_(items) {}

std::unique_ptr<QLayout> Stack::build() const {
    StackBuild b;
    b.axis = axis_;
    std::unique_ptr<QLayout> layout;
    if (axis_ == Axis::depth) {
        auto stacked = std::make_unique<QStackedLayout>();
        // The default mode would show only the current widget.
        stacked->setStackingMode(QStackedLayout::StackAll);
        b.depth = stacked.get();
        layout = std::move(stacked);
    } else {
        auto box =
            std::make_unique<QBoxLayout>(axis_ == Axis::horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        // Set before the items run, so that spacing() and margins() in the list can override these
        // defaults.
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(8);
        b.box = box.get();
        layout = std::move(box);
    }
    for (const auto& item : items_) item.applyTo(b);
    return layout;
}

void Stack::attachTo(QWidget* widget) const {
    if (!widget) return;
    widget->setLayout(build().release());  // the widget owns its layout
}

std::unique_ptr<QWidget> Stack::emerge() const {
    auto widget = std::make_unique<QWidget>();
    attachTo(widget.get());
    return widget;
}

StackItem spacing(int points) {
    // Applies to the whole stack wherever it stands in the list; with several, the last wins.
    return StackItem([points](StackBuild& b) { b.layout()->setSpacing(points); });
}

StackItem margins(int points) {
    return margins(points, points, points, points);
}

StackItem margins(int left, int top, int right, int bottom) {
    return StackItem([=](StackBuild& b) { b.layout()->setContentsMargins(left, top, right, bottom); });
}

// The axis is known only during the build, so the alignment is resolved then. It holds until the
// next align() in the same stack and does not reach into nested ones.
StackItem align(Alignment alignment) {
    return StackItem([alignment](StackBuild& b) { b.alignment = crossAlignment(b.axis, alignment); });
}

StackItem stretched(QWidget* widget, int factor) {
    return StackItem([widget, factor](StackBuild& b) {
        if (widget) b.addWidget(widget, factor);
    });
}

}  // namespace qv::ui
