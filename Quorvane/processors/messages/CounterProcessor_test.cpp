// The value producers: constant, counter, data reader, logic, manipulator.
#include "Quorvane/processors/messages/CounterProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Quorvane/processors/messages/ConstantProcessor.h"
#include "Quorvane/processors/messages/DataReaderProcessor.h"
#include "Quorvane/processors/messages/LogicProcessor.h"
#include "Quorvane/processors/messages/ManipulatorProcessor.h"
#include "Quorvane/processors/ToolTestHarness.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::SyncToolHarness;

const double kInf = std::numeric_limits<double>::infinity();

// Records every notification of a producer.
template <typename Tool>
struct Producer : SyncToolHarness<Tool> {
    // The callback holds a pointer to this object, so a Producer has to stay where it was built; a
    // copy or a move would leave the tool writing into the old one.
    Producer() {
        this->tool->setOnValueChanged([this](double v) { notified.push_back(v); });
    }
    // Sends an event, checks it passed unchanged, returns the notifications.
    std::vector<double> feed(Bytes bytes) {
        // Cleared first, so the returned list covers this event alone; notifications from an
        // earlier configure or setValue are dropped here.
        notified.clear();
        // Comparing with a one-element list checks two things: the bytes are the same, and exactly
        // one event came out.
        EXPECT_EQ(this->bytesFor(bytes), std::vector<Bytes>{bytes});
        return notified;
    }
    // Kept in order of arrival, including notifications raised outside feed.
    std::vector<double> notified;
};

using V = std::vector<double>;

// Setting 100 and then clearing it gives two notifications, the second with the stored 64. An
// unknown port adds none, NaN acts like a clear, and infinity is kept as a real value. A passing
// event does not notify.
TEST(ConstantProcessor, LiveValueOverridesUntilCleared) {
    Producer<ConstantProcessor> p;
    EXPECT_EQ(p.tool->currentValue(), 64);
    p.tool->setValue(100, "value");
    EXPECT_EQ(p.notified, V{100});
    p.tool->setValue(std::nullopt, "value");
    EXPECT_EQ(p.notified, (V{100, 64}));
    p.tool->setValue(5, "other");
    EXPECT_EQ(p.notified.size(), 2u);
    p.tool->setValue(std::nan(""), "value");  // unset
    EXPECT_EQ(p.tool->currentValue(), 64);
    p.tool->setValue(kInf, "value");
    EXPECT_EQ(p.tool->currentValue(), kInf);
    EXPECT_EQ(p.feed({0x90, 1, 1}), V{});
}

// Each stage below starts from the count the previous one left, since an import keeps a count that
// still fits the new range. Moving or removing a stage changes the numbers expected later.
TEST(CounterProcessor, CountsWrapsClampsAndResets) {
    Producer<CounterProcessor> p;
    EXPECT_EQ(p.feed({0x90, 60, 100}), V{1});
    EXPECT_EQ(p.feed({0x90, 60, 100}), V{2});
    // A note-on with velocity 0 is a release, so trigger type 1 does not count it, nor the
    // note-off, controller and clock that follow.
    EXPECT_EQ(p.feed({0x90, 60, 0}), V{});
    EXPECT_EQ(p.feed({0x80, 60, 0}), V{});
    EXPECT_EQ(p.feed({0xB0, 1, 127}), V{});
    EXPECT_EQ(p.feed({0xF8}), V{});

    // The count is 2 here and fits 0 to 3, so the import keeps it. After the reset four events
    // give 1, 2, 3 and then 0; without it they would end at 2.
    p.configure(R"({"minValue":0,"maxValue":3,"step":1,"triggerType":0})");
    p.tool->reset();
    p.notified.clear();
    for (int i = 0; i < 4; ++i) p.feed({0xB0, 1, 1});
    EXPECT_EQ(p.tool->currentValue(), 0);

    // From 0 a step of -1 falls below the minimum and comes back in at the maximum, 10.
    p.configure(R"({"minValue":0,"maxValue":10,"step":-1,"triggerType":0})");
    EXPECT_EQ(p.feed({0xB0, 1, 1}), V{10});

    // The count climbs from 10 in steps of 5 to 125, and the next step, 130, is held at 127. The
    // loop relies on that clamp to end.
    p.configure(R"({"minValue":0,"maxValue":127,"step":5,"wrapMode":false,"triggerType":0})");
    p.feed({0xB0, 1, 1});
    while (p.tool->currentValue() < 127) p.feed({0xB0, 1, 1});
    EXPECT_EQ(p.feed({0xB0, 1, 1}), V{127});  // notifies although unchanged

    // Note 36 both resets and counts: its note-on sets 0 with a single notification, and its
    // note-off, the chosen trigger, then gives 1.
    p.configure(R"({"resetEnabled":true,"resetNote":36,"triggerType":2})");
    EXPECT_EQ(p.feed({0x90, 36, 100}), V{0});
    EXPECT_EQ(p.feed({0x80, 36, 0}), V{1});

    // The threshold is inclusive and tests the level, not a crossing: 64 counts, and 127 counts
    // again although the value did not drop below 64 in between.
    p.configure(R"({"triggerType":3,"triggerCC":64,"triggerThreshold":64})");
    p.tool->reset();
    EXPECT_EQ(p.feed({0xB0, 64, 63}), V{});
    EXPECT_EQ(p.feed({0xB0, 64, 64}), V{1});
    EXPECT_EQ(p.feed({0xB0, 64, 127}), V{2});
}

TEST(CounterProcessor, ImportClampsTheCountAndReadsTextTriggerTypes) {
    Producer<CounterProcessor> p;
    // Two events at step 50 bring the count to 100, which the next import keeps and the one after
    // that excludes.
    p.configure(R"({"minValue":0,"maxValue":127,"step":50,"triggerType":0})");
    p.feed({0xB0, 1, 1});
    p.feed({0xB0, 1, 1});
    p.notified.clear();
    p.configure(R"({"minValue":0,"maxValue":127,"triggerType":0})");  // 100 still inside
    EXPECT_EQ(p.notified, V{});
    // 100 lies above the new range, yet the count goes to the minimum 10 and not to the nearer end
    // 20, and listeners are told.
    p.configure(R"({"minValue":10,"maxValue":20,"triggerType":0})");
    EXPECT_EQ(p.notified, V{10});
    EXPECT_EQ(p.tool->currentValue(), 10);

    // The raw strings carry their own quotes, so they reach the config as JSON text, while 0 and
    // true go in bare. An unknown name ends as 1, the default.
    for (auto [stored, code] : {std::pair{R"("noteOff")", 2}, std::pair{R"("cc")", 3}, std::pair{R"("bogus")", 1},
                                std::pair{"0", 0}, std::pair{"true", 1}}) {
        p.configure(std::string(R"({"triggerType":)") + stored + "}");
        EXPECT_EQ(p.tool->configuration().triggerType, code) << stored;
    }
    // Keys left out take their defaults and not the values of the previous config.
    p.configure(R"({"maxValue":50})");
    CounterProcessorConfig expected;
    expected.maxValue = 50;
    EXPECT_EQ(p.tool->configuration(), expected);
    // A wrong type rejects the whole import: the maximum stays at 50 instead of falling back to
    // the default 127.
    p.configure(R"({"maxValue":"high"})");
    EXPECT_EQ(p.tool->configuration(), expected);
    // Pins the key order and number format: doubles are written with a decimal point, integers
    // without.
    EXPECT_EQ(p.exported(), R"({"minValue":0.0,"maxValue":50.0,"step":1.0,"wrapMode":true,"triggerType":1,)"
                            R"("triggerCC":1,"triggerThreshold":64,"resetEnabled":false,"resetNote":0})");
}

// The channel comes from the low half of the status byte, so 0x93 reads as 3.
TEST(DataReaderProcessor, ReadsFieldsOfMatchingMessages) {
    Producer<DataReaderProcessor> p;
    p.configure(R"({"field":"channel","filter":"any"})");
    EXPECT_EQ(p.feed({0x93, 60, 100}), V{3});
    EXPECT_EQ(p.feed({0xC0, 5}), V{0});
    p.configure(R"({"field":1,"filter":0})");
    // A program change has no second data byte; it still matches and notifies, with 0.
    EXPECT_EQ(p.feed({0xC0, 5}), V{0});
    p.configure(R"({"field":1,"filter":4,"specificCC":7})");
    EXPECT_EQ(p.feed({0xB0, 7, 90}), V{90});
    // Controller 10 is not the chosen one, so there is no notification and the earlier 90 stays
    // readable.
    EXPECT_EQ(p.feed({0xB0, 10, 20}), V{});
    EXPECT_EQ(p.tool->currentValue(), 90);
    EXPECT_EQ(p.feed({0xF8}), V{});
    // An unknown field number is kept as it is and reads 0; had it fallen back to field 0, the
    // reading would be 60. The velocity-0 note-on matches as a release.
    p.configure(R"({"field":9,"filter":"noteOff"})");
    EXPECT_EQ(p.feed({0x90, 60, 0}), V{0});
    // Filter 5 is outside the table and matches nothing, but survives into the export below.
    p.configure(R"({"field":0,"filter":5})");
    EXPECT_EQ(p.feed({0x90, 60, 1}), V{});
    p.tool->reset();
    EXPECT_EQ(p.tool->currentValue(), 0);
    EXPECT_EQ(p.exported(), R"({"field":0,"filter":5,"specificCC":1})");
}

// Five calls give four notifications: inputD notifies although the default test does not use it,
// and inputE is no port. 64 fails against the default threshold because the test is strict.
TEST(LogicProcessor, TestsInputsAndNotifiesEveryInput) {
    Producer<LogicProcessor> p;
    p.tool->setValue(64, "inputA");
    p.tool->setValue(65, "inputA");
    p.tool->setValue(66, "inputA");
    p.tool->setValue(1, "inputD");
    p.tool->setValue(1, "inputE");
    EXPECT_EQ(p.notified, (V{0, 127, 127, 127}));
    // Operations are given by key or by display label. Equality allows a difference of 0.5
    // inclusive, so 64.5 equals 64 and 64.6 does not. Range ends are inclusive, and reversed
    // bounds such as 20 to 10 contain nothing.
    struct Case {
        const char* operation;
        double a, b, c;
        bool holds;
    } cases[] = {
        {"equalsThreshold", 64.5, 0, 0, true},   {"A = Threshold", 64.6, 0, 0, false},
        {"inRange", 10, 10, 20, true},           {"B \u2264 A \u2264 C", 20, 10, 20, true},
        {"inRange", 9.9, 10, 20, false},         {"inRange", 15, 20, 10, false},
        {"outOfRange", 5, 10, 20, true},         {"outOfRange", 25, 10, 20, true},
        {"outOfRange", 15, 10, 20, false},       {"A \u2260 B", 1, 2, 0, true},
        {"aEqualsB", 1, 1.5, 0, true},           {"lessThanThreshold", 63, 0, 0, true},
        {"aGreaterThanB", kInf, 1e300, 0, true}, {"greaterThanThreshold", std::nan(""), 0, 0, false},
    };
    for (const auto& k : cases) {
        p.configure(std::string(R"({"operation":")") + k.operation + R"("})");
        // A goes in last, so the final notification is computed from all three inputs of this case
        // and not from leftovers.
        p.tool->setValue(k.b, "inputB");
        p.tool->setValue(k.c, "inputC");
        p.tool->setValue(k.a, "inputA");
        EXPECT_EQ(p.notified.back(), k.holds ? 127 : 0) << k.operation << " " << k.a;
    }
    // The total is the 4 from the start, 3 for each case and 1 for this clear; configure itself
    // adds none.
    p.tool->setValue(std::nullopt, "inputB");
    EXPECT_EQ(p.notified.size(), 4u + 3 * std::size(cases) + 1);

    // An unknown name falls back to the default operation while the threshold is still read. A
    // number in its place, as in the next import, rejects the whole record, so threshold 1
    // remains.
    p.configure(R"({"operation":"nonsense","threshold":1})");
    EXPECT_EQ(p.tool->configuration(), (LogicProcessorConfig{LogicOperation::greaterThanThreshold, 1, 127, 0}));
    p.configure(R"({"operation":3})");
    EXPECT_EQ(p.tool->configuration().threshold, 1);
    EXPECT_EQ(p.exported(), R"({"operation":"greaterThanThreshold","threshold":1.0,"trueValue":127.0,"falseValue":0.0})");
}

TEST(ManipulatorProcessor, FormulasKeepFullPrecision) {
    // Products are divided by 127, so 127 and 64 give 64, and lerp takes C / 127 as its weight, so
    // 63.5 is halfway. Results are not held to 0 to 127, as -73 shows. With crossed limits the
    // lower one wins: 7 between 100 and 50 gives 100.
    struct Case {
        const char* config;
        ValueInputs::Values in;
        double out;
    } cases[] = {
        {R"({"operation":"multiply"})", {127, 64, 0, 0}, 64},
        {R"({"operation":"127 \u2212 A"})", {200, 0, 0, 0}, -73},
        {R"({"operation":"clampFixed","clampMin":100,"clampMax":50})", {7, 0, 0, 0}, 100},
        {R"({"operation":"lerp"})", {0, 127, 0, 0}, 0},
        {R"({"operation":"lerp"})", {0, 127, 127, 0}, 127},
        {R"({"operation":"lerp"})", {0, 127, 63.5, 0}, 63.5},
        {R"({"operation":"scaleClamp"})", {127, 127, 10, 100}, 100},
        {R"({"operation":"Clamp A to B\u2013C"})", {5, 10, 20, 0}, 10},
        {R"({"operation":"scale","scaleFactor":2})", {3, 0, 0, 0}, 6},
        {R"({"operation":"A + Offset","offsetValue":-5})", {3, 0, 0, 0}, -2},
        {R"({"operation":"average"})", {3, 4, 0, 0}, 3.5},
        {R"({"operation":"A\u00D7B\u00F7127 + C"})", {127, 2, 1, 0}, 3},
        {R"({"operation":"subtract"})", {kInf, kInf, 0, 0}, 0},  // no number: 0
        {R"({"operation":"add"})", {1e300, 1e300, 0, 0}, 2e300},
        {R"({"operation":"bogus"})", {9, 0, 0, 0}, 9},
    };
    for (const auto& k : cases) {
        // A new tool for each case, so inputs set by one formula cannot leak into the next.
        Producer<ManipulatorProcessor> p;
        p.configure(k.config);
        p.tool->setValue(k.in.b, "inputB");
        p.tool->setValue(k.in.c, "inputC");
        p.tool->setValue(k.in.d, "inputD");
        p.tool->setValue(k.in.a, "inputA");
        EXPECT_EQ(p.notified.back(), k.out) << k.config;
    }
    Producer<ManipulatorProcessor> p;
    p.tool->setValue(std::nan(""), "inputA");  // NaN counts as no value: 0
    EXPECT_EQ(p.notified, V{0});
    // The second import has the wrong type for the operation and is rejected, which leaves invert
    // in place.
    p.configure(R"({"operation":"invert"})");
    p.configure(R"({"operation":7})");
    EXPECT_EQ(p.tool->configuration().operation, ManipulatorOperation::invert);
    EXPECT_EQ(p.exported(),
              R"({"operation":"invert","scaleFactor":1.0,"offsetValue":0.0,"clampMin":0.0,"clampMax":127.0})");
    EXPECT_TRUE(p.tool->acceptsMultipleValueInputs());
    EXPECT_EQ(p.tool->valuePorts().size(), 4u);
}

}  // namespace
}  // namespace qv
