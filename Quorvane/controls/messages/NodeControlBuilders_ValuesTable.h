// The panels of the value, distribution, MPE and input tools written as
// data: one row per entry (label, range, format, field, conversion), and one
// loop that makes the rows and gives each the panel's edit form. Included by
// those builders' sources only.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Quorvane/controls/PanelBuilderSupport.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/SliderControl.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/controls/ToggleControl.h"

namespace qv::panels::table {

// How a row's edit reaches the processor.
enum class Form {
    postOnly,        // posted; the engine's import stores it
    writeBack,       // stored at once and posted
    importThenPost,  // handed to the processor's own import here, then posted
};

template <typename C>
struct Row {
    enum class Kind { slider, stepper, picker, toggle, control };
    Kind kind = Kind::control;
    std::string label;
    double lower = 0, upper = 0, step = 1;
    std::string format;  // a slider's format, a stepper's suffix
    bool showPlus = false;
    std::vector<std::string> options;
    // The shown value, and the change of one field (false: nothing to post).
    std::function<double(const C&)> read;
    std::function<bool(C&, double)> write;
    std::shared_ptr<NodeControl> control;  // a row that is not a field's
    // The edit changes fields other rows show (a preset): the panel is then
    // rebuilt from the new record instead of keeping what it shows.
    bool changesOtherRows = false;
};

// A value into a field: integers truncated toward zero (saturating), NaN
// refused; Bool is "not zero".
template <typename F>
bool storeInto(F& field, double v) {
    if constexpr (std::is_same_v<F, bool>) {
        field = v != 0;
        return true;
    } else if constexpr (std::is_integral_v<F>) {
        const auto t = edit::truncated<F>(v);
        if (!t) return false;
        field = *t;
        return true;
    } else {
        if (std::isnan(v)) return false;
        field = static_cast<F>(v);
        return true;
    }
}

template <typename C, typename F>
std::function<double(const C&)> reads(F C::*field) {
    return [field](const C& c) { return static_cast<double>(c.*field); };
}
template <typename C, typename F>
std::function<bool(C&, double)> writes(F C::*field) {
    return [field](C& c, double v) { return storeInto(c.*field, v); };
}

template <typename C, typename F>
Row<C> slider(std::string label, double lower, double upper, double step, std::string format, F C::*field) {
    Row<C> r;
    r.kind = Row<C>::Kind::slider;
    r.label = std::move(label);
    r.lower = lower;
    r.upper = upper;
    r.step = step;
    r.format = std::move(format);
    r.read = reads(field);
    r.write = writes(field);
    return r;
}

// A 0...127 slider in whole steps.
template <typename C, typename F>
Row<C> midiSlider(std::string label, F C::*field) {
    return slider(std::move(label), 0, 127, 1, "%.0f", field);
}

template <typename C, typename F>
Row<C> stepper(std::string label, std::int64_t lower, std::int64_t upper, F C::*field, std::int64_t step = 1,
               std::string suffix = "", bool showPlus = false) {
    Row<C> r;
    r.kind = Row<C>::Kind::stepper;
    r.label = std::move(label);
    r.lower = static_cast<double>(lower);
    r.upper = static_cast<double>(upper);
    r.step = static_cast<double>(step);
    r.format = std::move(suffix);
    r.showPlus = showPlus;
    r.read = reads(field);
    r.write = writes(field);
    return r;
}

// The stored value is the option's index, unchecked.
template <typename C, typename F>
Row<C> picker(std::string label, std::vector<std::string> options, F C::*field) {
    Row<C> r;
    r.kind = Row<C>::Kind::picker;
    r.label = std::move(label);
    r.options = std::move(options);
    r.read = reads(field);
    r.write = writes(field);
    return r;
}

// An enumeration listed in declaration order: an index past the list changes nothing.
template <typename C, typename E>
Row<C> enumPicker(std::string label, std::vector<std::string> options, E C::*field) {
    Row<C> r;
    r.kind = Row<C>::Kind::picker;
    r.label = std::move(label);
    const double count = static_cast<double>(options.size());
    r.options = std::move(options);
    r.read = [field](const C& c) { return static_cast<double>(static_cast<int>(c.*field)); };
    r.write = [field, count](C& c, double index) {
        if (!(index >= 0 && index < count)) return false;
        c.*field = static_cast<E>(static_cast<int>(index));
        return true;
    };
    return r;
}

template <typename C>
Row<C> toggle(std::string label, bool C::*field) {
    Row<C> r;
    r.kind = Row<C>::Kind::toggle;
    r.label = std::move(label);
    r.read = reads(field);
    r.write = writes(field);
    return r;
}

template <typename C>
Row<C> control(std::shared_ptr<NodeControl> made) {
    Row<C> r;
    r.control = std::move(made);
    return r;
}

// One edit of the configuration through the panel's form. The counter's
// form: its own import decodes and stores the record on this thread (and
// moves a count the new range excludes), then the record is posted.
template <typename Processor>
void applyEdit(const NodeEditContext<Processor>& context, Form form,
               const std::function<bool(typename Processor::ConfigType&, double)>& write, double value) {
    using C = typename Processor::ConfigType;
    auto change = [&write, value](C& c) { return write(c, value); };
    switch (form) {
        case Form::postOnly:
            postConfigEdit(context, change);
            return;
        case Form::writeBack:
            postWriteBackConfigEdit(context, change);
            return;
        case Form::importThenPost: {
            if (!context.processor) return;
            C copy = context.processor->configuration();
            if (!change(copy)) return;
            auto encoded = context.processor->encodeConfiguration(copy);
            if (!encoded) return;
            noteOwnConfigEdit(context.nodeID, *encoded);
            context.processor->importConfig(*encoded);
            if (!context.engine) return;
            postEngineCommand(
                EngineCommand(EngineCommand::ApplyToolConfigData{context.nodeID, std::move(encoded).value(), false}),
                context.engine);
            return;
        }
    }
}

// A stored number as a row's whole value; NaN shows `fallback`.
inline std::int64_t wholeValue(double v, std::int64_t fallback) {
    const auto t = edit::truncated<std::int64_t>(v);
    return t ? *t : fallback;
}

// The rows of one panel, top to bottom, each showing `config` and editing
// through `form`. Each change handler holds its own copy of the context.
template <typename Processor>
Controls makeRows(const NodeEditContext<Processor>& context, const typename Processor::ConfigType& config,
                  const std::vector<Row<typename Processor::ConfigType>>& rows, Form form) {
    using R = Row<typename Processor::ConfigType>;
    Controls controls;
    controls.reserve(rows.size());
    for (const auto& row : rows) {
        if (row.kind == R::Kind::control) {
            controls.push_back(row.control);
            continue;
        }
        const double shown = row.read(config);
        auto write = row.write;
        switch (row.kind) {
            case R::Kind::slider:
                controls.push_back(SliderControl::make(
                    row.label, {row.lower, row.upper}, shown, row.step, row.format, [context, form, write](double v) {
                        callNodeConfigClosureWithDouble(
                            context, v, [&](const auto& p, const auto& e, const UUID& id, double x) {
                                applyEdit(NodeEditContext<Processor>{p, e, id}, form, write, x);
                            });
                    }));
                break;
            case R::Kind::stepper:
                controls.push_back(StepperControl::make(
                    row.label, {static_cast<std::int64_t>(row.lower), static_cast<std::int64_t>(row.upper)},
                    wholeValue(shown, static_cast<std::int64_t>(row.lower)), static_cast<std::int64_t>(row.step),
                    row.format, row.showPlus, [context, form, write](std::int64_t v) {
                        callNodeConfigClosureWithInt(
                            context, v, [&](std::int64_t x, const auto& p, const auto& e, const UUID& id) {
                                applyEdit(NodeEditContext<Processor>{p, e, id}, form, write, static_cast<double>(x));
                            });
                    }));
                break;
            case R::Kind::picker:
                controls.push_back(PickerControl::make(
                    row.label, row.options, pickerIndex(wholeValue(shown, -1)),
                    [context, form, write, others = row.changesOtherRows](int index) {
                        callNodeConfigClosureWithInt(
                            context, index, [&](std::int64_t x, const auto& p, const auto& e, const UUID& id) {
                                applyEdit(NodeEditContext<Processor>{p, e, id}, form, write, static_cast<double>(x));
                            });
                        if (others) forgetOwnConfigEdits(context.nodeID);
                    }));
                break;
            case R::Kind::toggle:
                controls.push_back(ToggleControl::make(row.label, shown != 0, [context, form, write](bool on) {
                    callNodeConfigClosureWithBool(
                        context, on, [&](bool x, const auto& p, const auto& e, const UUID& id) {
                            applyEdit(NodeEditContext<Processor>{p, e, id}, form, write, x ? 1.0 : 0.0);
                        });
                }));
                break;
            case R::Kind::control:
                break;
        }
    }
    return controls;
}

// "Ch 1" ... "Ch 16", or "1" ... "16" without the prefix.
inline std::vector<std::string> channelTitles(const std::string& prefix) {
    std::vector<std::string> titles;
    for (int ch = 1; ch <= 16; ++ch) titles.push_back(prefix + std::to_string(ch));
    return titles;
}

}  // namespace qv::panels::table
