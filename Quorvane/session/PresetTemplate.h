// PresetTemplate: the built-in studio templates the template picker offers.
// A template is an ordered list of tools, each with a configure step that
// sets up the processor made for it ("Split at C4" arrives split at C4).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quorvane/engine/ToolType.h"
#include "platform/base/UUID.h"

namespace qv {

class ToolProcessor;

struct PresetTemplate {
    enum class Category { keyboard, producer, drums, soundDesign, live, utility };
    struct Color {
        double red = 0, green = 0, blue = 0, opacity = 1;
        bool operator==(const Color&) const = default;
    };

    // Adjusts the configuration of the processor made for a tool; runs on the
    // main thread. A processor of another class than the tool's is left
    // alone, and the step never talks to the engine.
    using Configure = std::function<void(ToolProcessor& processor, const UUID& nodeID)>;
    struct Tool {
        ToolType type;
        Configure configure;
    };

    std::string id;  // stable key, such as "split-c4"
    std::string name;
    std::string subtitle;
    std::string icon;  // symbol name; the picker maps it to an image
    Category category = Category::utility;
    std::vector<Tool> tools;  // in chain order; may be empty

    // Templates are identified by their id.
    bool operator==(const PresetTemplate& other) const { return id == other.id; }

    // The catalogue, made once on first use (thread-safe), keyboard first.
    static const std::vector<PresetTemplate>& builtIn();
    // Each category that has templates, in declaration order, with its
    // templates in catalogue order.
    static std::vector<std::pair<Category, std::vector<PresetTemplate>>> groupedByCategory();
};

// Every category, in declaration order.
inline constexpr std::array<PresetTemplate::Category, 6> kPresetTemplateCategories = {
    PresetTemplate::Category::keyboard, PresetTemplate::Category::producer,    PresetTemplate::Category::drums,
    PresetTemplate::Category::soundDesign, PresetTemplate::Category::live, PresetTemplate::Category::utility,
};

// The display name, which is also the category's raw value.
std::string_view rawValue(PresetTemplate::Category category);
// Exactly one of the six display names; any other text gives none.
std::optional<PresetTemplate::Category> presetTemplateCategoryFromRawValue(std::string_view text);
PresetTemplate::Color color(PresetTemplate::Category category);

}  // namespace qv
