// Every tool kind's panel at its default size, as the canvas shows a new
// node: no label or control is cut by the card's edge or by a clipping
// parent, no text is shorter than it reads (truncated or clipped at the
// bottom), no two texts or rows overlap, and the port dots stand apart. Read
// from the layer tree's geometry; a PNG of each node is written to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Quorvane/canvas/view/NodeCALayer.h"
#include "Quorvane/canvas/view/NodeControlFactory.h"
#include "Quorvane/canvas/view/testing/CanvasMenusFixture.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "Quorvane/controls/StepperControl.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

constexpr double kSlack = 0.5;  // anti-aliasing and rounding
// What the card's border and rounded corners cover: nothing sits closer to its edge.
constexpr double kEdge = 2;
// A stepper's value squeezed below this reads smaller than its neighbours' (11 points).
constexpr double kSmallestText = 10;

ui::Rect inset(const ui::Rect& r, double by) {
    return {{r.minX() + by, r.minY() + by}, {r.size.width - 2 * by, r.size.height - 2 * by}};
}

bool overlaps(const ui::Rect& a, const ui::Rect& b) {
    return a.minX() < b.maxX() - kSlack && b.minX() < a.maxX() - kSlack && a.minY() < b.maxY() - kSlack &&
           b.minY() < a.maxY() - kSlack;
}

bool inside(const ui::Rect& inner, const ui::Rect& outer) {
    return inner.minX() >= outer.minX() - kSlack && inner.minY() >= outer.minY() - kSlack &&
           inner.maxX() <= outer.maxX() + kSlack && inner.maxY() <= outer.maxY() + kSlack;
}

std::string str(const ui::Rect& r) {
    std::ostringstream out;
    out << r.minX() << "," << r.minY() << " " << r.size.width << "x" << r.size.height;
    return out.str();
}

// A layer's bounds in `top`'s coordinates (transforms other than moves are
// rare here; the corners are mapped through each parent).
ui::Rect rectIn(const ui::Layer& layer, const ui::Layer& top) {
    ui::Point a = layer.bounds().origin;
    ui::Point b{layer.bounds().maxX(), layer.bounds().maxY()};
    for (const ui::Layer* l = &layer; l && l != &top; l = l->superlayer()) {
        a = l->convertToSuperlayer(a);
        b = l->convertToSuperlayer(b);
    }
    return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::abs(b.x - a.x), std::abs(b.y - a.y)}};
}

bool shown(const ui::Layer& layer, const ui::Layer& top) {
    for (const ui::Layer* l = &layer; l && l != &top; l = l->superlayer())
        if (l->isHidden() || l->opacity() <= 0.01) return false;
    return true;
}

// What a text layer's glyphs cover, from its alignment and font metrics.
ui::Rect ink(const ui::TextLayer& text, const ui::Rect& box) {
    const double width = std::min(box.size.width, ui::Fonts::textWidth(text.string(), text.font()));
    double x = box.minX();
    if (text.alignment() == ui::TextAlignment::center) x = box.midX() - width / 2;
    if (text.alignment() == ui::TextAlignment::right) x = box.maxX() - width;
    const double height = ui::Fonts::ascent(text.font()) + ui::Fonts::descent(text.font());
    return {{x, box.minY()}, {width, text.isWrapped() ? box.size.height : std::min(height, box.size.height)}};
}

struct Text {
    const ui::TextLayer* layer;
    ui::Rect ink;
    std::size_t row;  // which control row holds it
};

// Every fault of one node's layer tree, one line each.
std::vector<std::string> faults(const NodeCALayer& node) {
    std::vector<std::string> out;
    const ui::Rect card = inset(node.bounds(), kEdge);
    std::vector<Text> texts;
    const auto* host = node.controlHost();
    const auto& controls = host ? host->controls() : std::vector<std::shared_ptr<NodeControl>>{};
    const auto rowOf = [&](const ui::Layer& layer) {
        for (std::size_t i = 0; i < controls.size(); ++i)
            for (const ui::Layer* l = &layer; l; l = l->superlayer())
                if (l == controls[i]->layer().get()) return i;
        return controls.size();
    };

    std::vector<const ui::Layer*> stack{&node};
    while (!stack.empty()) {
        const ui::Layer* layer = stack.back();
        stack.pop_back();
        for (const auto& sub : layer->sublayers()) stack.push_back(sub.get());
        if (layer == &node || !shown(*layer, node)) continue;
        const auto* text = dynamic_cast<const ui::TextLayer*>(layer);
        const bool hasText = text && !text->string().empty() && text->foregroundColor().alpha > 0.01;
        // Whatever draws inside the controls' container: boxes, tracks, knobs, glyphs.
        if (!hasText && host && rowOf(*layer) < controls.size()) {
            const bool draws = layer->backgroundColor().alpha > 0.01 || layer->borderWidth() > 0 ||
                               layer->symbolContents().has_value() ||
                               dynamic_cast<const ui::ShapeLayer*>(layer) != nullptr;
            const ui::Rect box = rectIn(*layer, node);
            // A body flush with both sides (the monitor's list) is cut by the card on purpose.
            const bool fullBleed = box.minX() <= kSlack && box.maxX() >= node.bounds().maxX() - kSlack;
            if (draws && !fullBleed && box.size.width > 0 && box.size.height > 0) {
                const std::string what =
                    std::string(layer->typeName()) + " " + layer->name() + " of row " + std::to_string(rowOf(*layer));
                if (!inside(box, card)) out.push_back(what + " is cut by the card's edge: " + str(box));
                for (const ui::Layer* l = layer->superlayer(); l && l != &node; l = l->superlayer())
                    if (l->masksToBounds() && !inside(box, rectIn(*l, node)))
                        out.push_back(what + " is cut by " + l->name() + " at " + str(rectIn(*l, node)) + ": " +
                                      str(box));
            }
        }
        if (!hasText) continue;
        const ui::Rect box = rectIn(*text, node);
        const std::string what = "\"" + text->string() + "\" (" + text->name() + ")";
        // Cut by the card or a clipping parent.
        for (const ui::Layer* l = text->superlayer(); l && l != &node; l = l->superlayer())
            if (l->masksToBounds() && !inside(ink(*text, box), rectIn(*l, node)))
                out.push_back(what + " is cut by " + l->name() + " at " + str(rectIn(*l, node)));
        if (!inside(ink(*text, box), card)) out.push_back(what + " is cut by the card's edge: " + str(box));
        if (!text->isWrapped() && ui::Fonts::textWidth(text->string(), text->font()) > box.size.width + kSlack)
            out.push_back(what + " is truncated: " +
                          std::to_string(ui::Fonts::textWidth(text->string(), text->font())) + " wide in " + str(box));
        const std::size_t row = rowOf(*text);
        const bool stepperValue = row < controls.size() && dynamic_cast<const StepperControl*>(controls[row].get()) &&
                                  text->name() == "value";
        if (stepperValue && text->fontSize() < kSmallestText - 0.01)
            out.push_back(what + " is set in " + std::to_string(text->fontSize()) + " points");
        const double lineHeight = ui::Fonts::ascent(text->font()) + ui::Fonts::descent(text->font());
        if (!text->isWrapped() && lineHeight > box.size.height + 1)
            out.push_back(what + " is clipped at the bottom: " + std::to_string(lineHeight) + " high in " + str(box));
        texts.push_back({text, ink(*text, box), rowOf(*text)});
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
        for (std::size_t j = i + 1; j < texts.size(); ++j)
            if (overlaps(texts[i].ink, texts[j].ink))
                out.push_back("\"" + texts[i].layer->string() + "\" overlaps \"" + texts[j].layer->string() + "\"");

    // Rows stand one under another, inside the card.
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const auto& layer = *controls[i]->layer();
        if (!shown(layer, node)) continue;
        const ui::Rect box = rectIn(layer, node);
        if (!inside(box, node.bounds()))
            out.push_back("row " + std::to_string(i) + " (" + layer.name() + ") is cut: " + str(box));
        for (std::size_t j = i + 1; j < controls.size(); ++j)
            if (shown(*controls[j]->layer(), node) && overlaps(box, rectIn(*controls[j]->layer(), node)))
                out.push_back("rows " + std::to_string(i) + " and " + std::to_string(j) + " overlap");
    }

    // Port dots: apart from one another.
    std::vector<const ui::Layer*> dots;
    for (const auto& sub : node.sublayers())
        if (!sub->isHidden() && (sub->name() == "in" || sub->name() == "out" || sub->name().starts_with("value-")))
            dots.push_back(sub.get());
    for (std::size_t i = 0; i < dots.size(); ++i)
        for (std::size_t j = i + 1; j < dots.size(); ++j) {
            ui::Rect a = dots[i]->frame();
            ui::Rect b = dots[j]->frame();
            // A dot needs its own room to be told apart and hit: 8 points around it.
            a = {{a.minX() - 8, a.minY() - 8}, {a.size.width + 16, a.size.height + 16}};
            if (overlaps(a, b)) out.push_back("port dots " + dots[i]->name() + " and " + dots[j]->name() + " crowd");
        }
    return out;
}

class NodePanelsReadWhole : public testing::CanvasMenusFixture {};

TEST_F(NodePanelsReadWhole, EveryKindsPanelAtItsDefaultSizeShowsEveryLabelAndControlWhole) {
    factory.reset();
    view = std::make_unique<ModularCanvasNSView>(
        nullptr, ModularCanvasNSView::Services{&scheduler, [this] { return now; }, makeDefaultNodeControlFactory()});
    view->setMenuPresenter(&menus);
    view->resize(900, 700);
    showBound();
    std::vector<std::string> faulty;
    for (const ToolType type : allToolTypes()) {
        const auto node = addNode(type, {450, 350});
        tick();
        tick();
        const auto it = view->nodeLayers.find(node->id());
        ASSERT_NE(it, view->nodeLayers.end()) << rawValue(type);
        const auto found = faults(*it->second);
        std::string name(rawValue(type));
        ui::testing::grabPng(view.get(), "node-panel-" + name, QUORVANE_TEST_ARTIFACTS);
        if (!found.empty()) {
            faulty.push_back(name);
            std::string lines;
            for (const auto& f : found) lines += "\n  " + f;
            ADD_FAILURE() << name << ":" << lines;
        }
        state->removeNode(node->id());
        tick();
    }
    std::string list;
    for (const auto& k : faulty) list += " " + k;
    std::printf("kinds with faults (%zu of %zu):%s\n", faulty.size(), allToolTypes().size(), list.c_str());
}

}  // namespace
}  // namespace qv
