/*
 * Checks the key table, the stored colours and the hex text form against fixed expectations. The
 * table and text tests need no store, while the ActivityColorStoreTest cases each get a Defaults
 * over a fresh temporary directory, so none sees values left by another. Colours compare by exact
 * double equality, which is why many expected values are built as n / 255.0 through rgb255.
 */
#include "Quorvane/monitor/ActivityColorKey.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "platform/defaults/Defaults.h"

namespace qv::monitor {
namespace {

namespace fs = std::filesystem;

// Opaque colour from 0...255 components, using the same division as Color::fromRawValue so that
// the results are equal bit for bit.
Color rgb255(int r, int g, int b) {
    return {r / 255.0, g / 255.0, b / 255.0, 1.0};
}

class ActivityColorStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array and not a pointer to a literal, because mkdtemp replaces the X
        // characters in place.
        char tmpl[] = "/tmp/qv-activity-colors-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        defaults_ = std::make_unique<Defaults>(root_.string(), "standard.json");
    }
    // Runs while defaults_ still exists, as the fixture's members are destroyed only after
    // TearDown.
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    std::unique_ptr<Defaults> defaults_;
};

// Spells the table out a second time, so an edit to a raw value, label or palette colour in the
// code has to be made here on purpose as well.
TEST(ActivityColorKeyTest, CasesRawValuesLabelsAndDefaultsFollowTheTable) {
    struct Row {
        ActivityColorKey key;
        const char* raw;
        const char* label;
        int r, g, b;
    };
    const Row rows[] = {
        {ActivityColorKey::noteOn, "activity.color.noteOn", "Note On", 120, 184, 216},
        {ActivityColorKey::noteOff, "activity.color.noteOff", "Note Off", 200, 136, 184},
        {ActivityColorKey::cc, "activity.color.cc", "Control Change", 136, 136, 200},
        {ActivityColorKey::programChange, "activity.color.programChange", "Program Change", 216, 104, 168},
        {ActivityColorKey::pitchBend, "activity.color.pitchBend", "Pitch Bend", 168, 120, 232},
        {ActivityColorKey::aftertouch, "activity.color.aftertouch", "Aftertouch", 232, 120, 136},
        {ActivityColorKey::sysEx, "activity.color.sysEx", "SysEx", 232, 72, 104},
        {ActivityColorKey::systemCommon, "activity.color.systemCommon", "System Common", 232, 216, 56},
        {ActivityColorKey::systemRealTime, "activity.color.systemRealTime", "System Real-Time", 136, 136, 136},
    };
    // Stops the test on a mismatch, since the loop below indexes the key list by row number.
    ASSERT_EQ(allActivityColorKeys().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        // Pins the order too: row i must be key i.
        EXPECT_EQ(allActivityColorKeys()[i], row.key);
        EXPECT_EQ(rawValue(row.key), row.raw);
        EXPECT_EQ(label(row.key), row.label);
        EXPECT_EQ(defaultColor(row.key), rgb255(row.r, row.g, row.b));
        EXPECT_EQ(activityColorKeyFromRawValue(row.raw), row.key);
    }
}

// Covers wrong case, a missing prefix, an unknown suffix, a leading space and empty text.
TEST(ActivityColorKeyTest, OnlyTheExactRawValueNamesAKey) {
    for (const char* text : {"activity.color.NoteOn", "noteOn", "activity.color.radar", " activity.color.noteOn", ""})
        EXPECT_EQ(activityColorKeyFromRawValue(text), std::nullopt) << text;
}

TEST_F(ActivityColorStoreTest, FreshStoreReadsDefaultsAndStoredColoursRoundTrip) {
    EXPECT_EQ(storedColor(ActivityColorKey::noteOn, *defaults_), rgb255(120, 184, 216));
    EXPECT_EQ(storedColor(ActivityColorKey::systemRealTime, *defaults_), rgb255(136, 136, 136));

    // Values that eight bits cannot hold: 0.1 * 255 is 25.5. The exact comparison below would fail
    // if the store rounded components as the hex form does.
    const Color picked{0.1, 0.2, 0.3, 0.4};
    storeColor(picked, ActivityColorKey::noteOn, *defaults_);
    EXPECT_EQ(storedColor(ActivityColorKey::noteOn, *defaults_), picked);
    EXPECT_EQ(storedColor(ActivityColorKey::noteOff, *defaults_), defaultColor(ActivityColorKey::noteOff));
    // The value is ours to read back, also by a later instance over the same file.
    Defaults reread(root_.string(), "standard.json");
    // Reads through a second instance, so the colour must have reached the file and not just the
    // first object's memory.
    EXPECT_EQ(storedColor(ActivityColorKey::noteOn, reread), picked);

    // Gives the reset a second stored key to clear besides noteOn.
    storeColor(picked, ActivityColorKey::sysEx, *defaults_);
    resetActivityColors(*defaults_);
    for (ActivityColorKey key : allActivityColorKeys()) {
        // Checked apart from the colour, because a bad value left in the store would also read as
        // the default.
        EXPECT_FALSE(defaults_->contains(rawValue(key)));
        EXPECT_EQ(storedColor(key, *defaults_), defaultColor(key));
    }
}

TEST_F(ActivityColorStoreTest, UndecodableValuesReadAsTheDefaultAndStayInPlace) {
    const std::string key(rawValue(ActivityColorKey::cc));
    const std::vector<std::uint8_t> noise{0x00, 0xFF, 0x7B, 0x22, 0x13, 0x80};
    // Valid JSON with the right member name, so it passes the parse and is refused only for having
    // two elements and not four.
    const std::string wrongShape = R"({"srgb":[1,0]})";
    struct Case {
        const char* name;
        std::function<void()> write;
    };
    // The first two cases store a value of another type under the key, and the last two store data
    // that decode() refuses. Each write replaces the one before it, so the order does not matter.
    const Case cases[] = {
        {"string", [&] { ASSERT_TRUE(defaults_->setString(key, "#FF0000FF")); }},
        {"number", [&] { ASSERT_TRUE(defaults_->setInteger(key, 42)); }},
        {"random bytes", [&] { ASSERT_TRUE(defaults_->setData(key, noise)); }},
        {"wrong shape",
         [&] {
             ASSERT_TRUE(defaults_->setData(key, std::vector<std::uint8_t>(wrongShape.begin(), wrongShape.end())));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        // Taken before the read and compared after it, to show that reading leaves the bad value
        // untouched.
        const auto before = defaults_->jsonText(key);
        EXPECT_EQ(storedColor(ActivityColorKey::cc, *defaults_), defaultColor(ActivityColorKey::cc));
        EXPECT_EQ(defaults_->jsonText(key), before);
    }
    // Storing a good colour replaces the bad value.
    storeColor(rgb255(1, 2, 3), ActivityColorKey::cc, *defaults_);
    EXPECT_EQ(storedColor(ActivityColorKey::cc, *defaults_), rgb255(1, 2, 3));
}

TEST_F(ActivityColorStoreTest, AColourThatCannotBeEncodedRemovesItsKey) {
    // A good colour goes in first, so the missing key afterwards proves a removal and not merely a
    // skipped write.
    storeColor(rgb255(1, 2, 3), ActivityColorKey::pitchBend, *defaults_);
    storeColor({std::nan(""), 0, 0, 1}, ActivityColorKey::pitchBend, *defaults_);
    EXPECT_FALSE(defaults_->contains(rawValue(ActivityColorKey::pitchBend)));
    // The key is already gone here, so this also covers removing an absent key.
    storeColor({0, std::numeric_limits<double>::infinity(), 0, 1}, ActivityColorKey::pitchBend, *defaults_);
    EXPECT_EQ(storedColor(ActivityColorKey::pitchBend, *defaults_), defaultColor(ActivityColorKey::pitchBend));
}

TEST(ColorTextFormTest, ReadsEightHexDigits) {
    const Color orange = rgb255(255, 128, 0);
    // One colour written with "#", with surrounding white space, and in lower case.
    for (const char* text : {"#FF8000FF", " FF8000FF\n", "ff8000ff"})
        EXPECT_EQ(Color::fromRawValue(text), orange) << text;
    // "+F8000FF" has the right length but a sign is no hex digit, and "FF 8000FF" keeps its inner
    // space and so counts nine characters. Six digits are refused because alpha is required.
    for (const char* text : {"FF8000", "#FF8000FF00", "GG8000FF", "", "#", "##FF8000FF", "+F8000FF", "FF 8000FF"})
        EXPECT_EQ(Color::fromRawValue(text), std::nullopt) << text;
    // Only the lowest byte is set, which shows that the last two digits are alpha: 0x80 is 128.
    EXPECT_EQ(Color::fromRawValue("00000080"), (Color{0, 0, 0, 128 / 255.0}));
}

TEST(ColorTextFormTest, WritesRoundedUpperCaseDigits) {
    // 0.5 * 255 is 127.5 and rounds up to 128, or 80 in hex; 0.25 * 255 is 63.75 and gives 64, or
    // 40.
    EXPECT_EQ((Color{0.5, 0.25, 0, 1}).rawValue(), "804000FF");
    EXPECT_EQ(rgb255(255, 128, 0).rawValue(), "FF8000FF");
    // Each byte must survive the division by 255 and the scaling back, with only the letter case
    // changed.
    EXPECT_EQ(Color::fromRawValue("1A2b3C4d")->rawValue(), "1A2B3C4D");
    // Out-of-range and NaN components clamp rather than overflow.
    EXPECT_EQ((Color{1.5, -0.2, std::nan(""), 1}).rawValue(), "FF0000FF");
}

}  // namespace
}  // namespace qv::monitor
