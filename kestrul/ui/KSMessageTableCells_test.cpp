/*
 * Checks what the table's row view and cells draw by comparing a RecordingPainter's list of calls
 * with expected call strings. Most tests send a message through drawData(), which returns the
 * calls of one data cell, and compare them with strings from rounded() or the labels picked out by
 * texts(). Expected positions are worked out again from the same font measurements the cells use,
 * so they hold whatever the font's real widths are. One test also paints through Qt and reads
 * pixels back.
 */
#include "kestrul/ui/KSMessageTableCells.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <filesystem>

#include "kestrul/ui/KSColors.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/LayerDump.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/RecordingPainter.h"
#include "platform/ui/TextPalette.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Contrast.h"

namespace qv::kestrul {
namespace {

// The shared suite (controller-name mode) and the time zone of this test
// binary, set before anything reads them.
struct TestEnvironment {
    std::string path;
    // mkdtemp() writes the directory's final name over the X's, so the pattern has to be a
    // writable array and not a literal. The fixed UTC zone is what lets the pool test expect an
    // exact clock time.
    TestEnvironment() {
        char pattern[] = "/tmp/qv-kestrul-ui-config-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) path = pattern;
        ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
        ::setenv("TZ", "UTC", 1);
    }
    ~TestEnvironment() {
        // Taking an error code selects the overload that reports a failed removal instead of
        // throwing, which a destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};
// At namespace scope it is built before main() starts the tests and destroyed after they end, so
// the directory lasts for the whole run.
const TestEnvironment environment;

// The height of 26 fixes the rows used below: a 6-point bar sits at y (26 - 6) / 2 = 10 and an
// 18-point pill at y 4.
constexpr ui::Size kCell{212, 26};

// Builds the line the recorder writes for a rounded fill, with the same describe() and
// dumpColor(), so numbers and colours are formatted alike on both sides.
std::string rounded(ui::Rect r, double radius, ui::Color c) {
    return "fillPath " + ui::Path().addRoundedRect(r, radius, radius).describe() + ' ' + ui::dumpColor(c);
}

bool has(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The prefix up to and including the opening quote is 6 characters long; the label runs from there
// to the next quote, so expected labels must not contain one.
std::vector<std::string> texts(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) {
        if (c.rfind("text \"", 0) == 0) out.push_back(c.substr(6, c.find('"', 6) - 6));
    }
    return out;
}

std::vector<std::string> drawData(std::uint8_t s0, std::uint8_t d1 = 0, std::uint8_t d2 = 0) {
    KSRichDataCell cell;
    cell.msg = KSMessage::make("Keys", s0, d1, d2);
    ui::RecordingPainter p;
    cell.draw(p, kCell);
    return p.drawingCalls();
}

TEST(KSMessageTableCells, RowsStripeAndSelectInTheirGreys) {
    ui::RecordingPainter p;
    KSMessageCellPool pool;
    const ui::Rect r{{0, 0}, {100, 26}};
    pool.rowView(0).drawBackground(p, r);
    pool.rowView(1).drawBackground(p, r);
    pool.rowView(1).drawSelection(p, r);
    EXPECT_EQ(p.drawingCalls(), (std::vector<std::string>{"fillRect 0 0 100 26 " + ui::dumpColor(grey(0.09)),
                                                          "fillRect 0 0 100 26 " + ui::dumpColor(grey(0.108)),
                                                          "fillRect 0 0 100 26 " + ui::dumpColor(grey(0.22))}));

    // The same fills through Qt, read back as pixels.
    QImage image(100, 52, QImage::Format_ARGB32);
    {
        // The inner scope ends the QPainter before the image is read.
        QPainter qp(&image);
        ui::QtPainter painter(qp);
        pool.rowView(0).drawBackground(painter, {{0, 0}, {100, 26}});
        pool.rowView(1).drawBackground(painter, {{0, 26}, {100, 26}});
    }
    // 0.09 * 255 = 22.95 rounds to 23 and 0.108 * 255 = 27.54 to 28. The second sample at y 40
    // falls in the second row, which covers 26 to 52.
    EXPECT_EQ(qRed(image.pixel(50, 10)), 23);  // 0.09 of 255
    EXPECT_EQ(qRed(image.pixel(50, 40)), 28);  // 0.108 of 255
}

TEST(KSMessageTableCells, BadgeIsCutToTheCellButItsTextIsNot) {
    KSTypeBadgeCell badge;
    ui::RecordingPainter empty;
    badge.draw(empty, {86, 26});
    EXPECT_TRUE(empty.drawingCalls().empty());

    badge.text = "Pitch Wheel";
    badge.color = roleColor(ActivityAccentRole::pitchBend);
    const ui::Font font = ui::Font::system(11, ui::FontWeight::semibold);
    const double tw = ui::Fonts::textWidth(badge.text, font), th = ui::Fonts::lineHeight(font);
    // Makes sure the badge really is too wide for the 30-point cell; with a narrower font the cut
    // to 26 below would not be exercised.
    ASSERT_GT(tw + 12, 30);
    ui::RecordingPainter p;
    badge.draw(p, {30, 26});
    const double y = (26 - (th + 4)) / 2;
    ASSERT_EQ(p.drawingCalls().size(), 2u);
    EXPECT_EQ(p.drawingCalls()[0], rounded({{2, y}, {26, th + 4}}, 4, badge.color.withAlpha(0.15)));
    EXPECT_NE(p.drawingCalls()[1].find("text \"Pitch Wheel\" 8 " + ui::dumpNumber(y + 2) + ' ' + ui::dumpNumber(tw)),
              std::string::npos);
}

TEST(KSMessageTableCells, VelocityBarsFillByLevel) {
    const double y = (26 - 6) / 2.0;
    const double pill = std::min(ui::Fonts::textWidth("C4", ui::Font::system(11, ui::FontWeight::semibold)) + 12, 70.0);
    const double barX = 4 + pill + 6;
    const ui::Color c = pitchClassColor(60);
    struct Case {
        int velocity;
        double fill;  // 0: no bar
    };
    // Velocity 127 fills all 44 points. Velocity 1 comes to 0.35, under the half point needed for
    // a fill, and velocity 2 to 0.69, just over it.
    for (const Case& k : {Case{127, 44}, Case{1, 0}, Case{2, 2 / 127.0 * 44}}) {
        SCOPED_TRACE(k.velocity);
        const auto calls = drawData(0x90, 60, static_cast<std::uint8_t>(k.velocity));
        EXPECT_TRUE(has(calls, rounded({{barX, y}, {44, 6}}, 3, ui::Theme::quaternaryLabel())));
        const std::string bar = rounded({{barX, y}, {k.fill, 6}}, 3, c.withAlpha(0.75));
        EXPECT_EQ(has(calls, bar), k.fill > 0);
        EXPECT_EQ(texts(calls).back(), "Vel " + std::to_string(k.velocity));
    }
    // Velocity 0 is a note-off: faded pill and an empty bar.
    const auto off = drawData(0x90, 60, 0);
    // The expected fill is the pitch colour at 0.18, not at half of that: the pill's 0.5 alpha is
    // replaced when the fill is made and fades just the label.
    EXPECT_TRUE(has(off, rounded({{4, 4}, {pill, 18}}, 4, c.withAlpha(0.18))));
    EXPECT_EQ(texts(off), (std::vector<std::string>{"C4", "Vel 0"}));
    EXPECT_EQ(off.size(), 5u);  // clear, pill, label, track, value
}

TEST(KSMessageTableCells, PitchBendGrowsFromTheCentreMark) {
    const ui::Color b = roleColor(ActivityAccentRole::pitchBend).withAlpha(0.7);
    const double y = 10;
    const auto centre = drawData(0xE0, 0, 64);
    EXPECT_EQ(texts(centre), std::vector<std::string>{"0"});
    EXPECT_TRUE(has(centre, "fillRect 25.5 9 1 8 " + ui::dumpColor(b.withAlpha(0.4))));
    EXPECT_EQ(centre.size(), 4u);  // clear, track, centre mark, value: no bar

    const auto highest = drawData(0xE0, 127, 127);
    EXPECT_EQ(texts(highest), std::vector<std::string>{"+8191"});
    // 127 / 127 is 16383, or 8191 above the centre, so the bar falls a hair short of the 22 points
    // to the right end.
    EXPECT_TRUE(has(highest, rounded({{26, y}, {22 * (8191 / 8192.0), 6}}, 3, b)));

    const auto lowest = drawData(0xE0, 0, 0);
    EXPECT_EQ(texts(lowest), std::vector<std::string>{"-8192"});
    // The downward side has one more step, so -8192 fills its half exactly, from 4 to the centre
    // at 26.
    EXPECT_TRUE(has(lowest, rounded({{4, y}, {22, 6}}, 3, b)));
}

TEST(KSMessageTableCells, PillsAreCappedAndCutAtTheTail) {
    const ui::Font font = ui::Font::system(11, ui::FontWeight::semibold);
    const std::string name = ccName(123, true);
    ASSERT_GT(ui::Fonts::textWidth(name, font) + 12, 130);
    const auto cc = drawData(0xB0, 123, 5);
    EXPECT_TRUE(has(cc, rounded({{4, 4}, {130, 18}}, 4, roleColor(ActivityAccentRole::cc).withAlpha(0.18))));
    const auto label =
        std::find_if(cc.begin(), cc.end(), [](const std::string& s) { return s.find("All Notes") != s.npos; });
    ASSERT_NE(label, cc.end());
    // The cap of 130 less 6 points of padding on each side leaves the label 118.
    EXPECT_NE(label->find(" 118 "), std::string::npos);
    EXPECT_NE(label->find("truncate=tail"), std::string::npos);

    for (int note : {1, 61, 127}) {
        const auto calls = drawData(0xA0, static_cast<std::uint8_t>(note), 9);
        const double w = std::min(ui::Fonts::textWidth(noteName(note), font) + 12, 70.0);
        EXPECT_LE(w, 70);
        EXPECT_TRUE(
            has(calls, rounded({{4, 4}, {w, 18}}, 4, roleColor(ActivityAccentRole::aftertouch).withAlpha(0.18))));
    }
}

// Pills and badges keep their faint fills; their texts read on them over
// every row grey, a note-off's half-strength pill included, and a colour
// that reads already stays as it is.
TEST(KSMessageTableCells, PillAndBadgeTextsReadOnTheirFills) {
    // Gathers 42 pairs: 12 pitch classes at full and half strength on the pill's 0.18 fill, and 9
    // roles on both the badge's 0.15 and the pill's 0.18.
    std::vector<std::pair<ui::Color, double>> drawn;  // a text colour, its fill's alpha
    for (int note = 0; note < 12; ++note)
        for (const double alpha : {1.0, 0.5}) drawn.push_back({pitchClassColor(note).withAlpha(alpha), 0.18});
    for (const auto role :
         {ActivityAccentRole::noteOn, ActivityAccentRole::noteOff, ActivityAccentRole::cc,
          ActivityAccentRole::aftertouch, ActivityAccentRole::pitchBend, ActivityAccentRole::programChange,
          ActivityAccentRole::sysEx, ActivityAccentRole::systemCommon, ActivityAccentRole::systemRealTime})
        for (const double fill : {0.15, 0.18}) drawn.push_back({roleColor(role), fill});
    for (const auto& [color, fillAlpha] : drawn) {
        const ui::Color fill = color.withAlpha(fillAlpha);
        const ui::Color text = textOnFill(color, fill);
        for (const double row : {0.09, 0.108, 0.22})
            EXPECT_GE(ui::contrastRatio(text, ui::composited(fill, grey(row))), ui::kReadableContrast)
                << ui::dumpColor(color) << " on " << row;
        // The lightest grey is the hardest background for a light text, so a colour that reads
        // there needs no lift and has to come back unchanged.
        if (ui::contrastRatio(color, ui::composited(fill, grey(0.22))) >= ui::kReadableContrast) {
            EXPECT_EQ(text, color);
        }
    }
    // Drawn so: a note-off's pill.
    const ui::Color off = pitchClassColor(60).withAlpha(0.5);
    const auto calls = drawData(0x80, 60, 0);
    const auto pill = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
        // Matching at the start of the call with the closing quote included picks the pill's label
        // and not the velocity text.
        return c.rfind("text \"" + noteName(60) + '"', 0) == 0;
    });
    ASSERT_NE(pill, calls.end());
    EXPECT_NE(pill->find(ui::dumpColor(textOnFill(off, off.withAlpha(0.18)))), std::string::npos) << *pill;
    // The plain half-strength colour must be absent, which shows that the label was in fact
    // lifted.
    EXPECT_EQ(pill->find(ui::dumpColor(off)), std::string::npos) << *pill;
}

TEST(KSMessageTableCells, SystemRowsShowSymbolsSysExAndData) {
    struct Case {
        std::uint8_t status;
        const char* text;
    };
    // 0xF9 and 0xFD have no symbol, so the separating space comes first and the type name falls
    // back to the status in hex.
    for (const Case& k : {Case{0xF8, "\u25CF Clock"}, Case{0xFA, "\u25B6 Start"}, Case{0xFB, "\u23E9 Continue"},
                          Case{0xFC, "\u25A0 Stop"}, Case{0xFE, "~ Act.Sense"}, Case{0xFF, "\u26A1 Reset"},
                          Case{0xF9, " 0xF9"}, Case{0xFD, " 0xFD"}}) {
        const auto calls = drawData(k.status);
        ASSERT_EQ(texts(calls), std::vector<std::string>{k.text});
        EXPECT_NE(calls.back().find(ui::dumpColor(ui::Theme::tertiaryLabel())), std::string::npos);
    }
    const auto sysex = drawData(0xF0);
    EXPECT_EQ(texts(sysex), std::vector<std::string>{"SysEx"});
    EXPECT_NE(sysex.back().find(ui::dumpColor(ui::Theme::systemBlue())), std::string::npos);
    const auto song = drawData(0xF2, 1, 2);
    EXPECT_EQ(texts(song), std::vector<std::string>{"F2 01 02"});
    EXPECT_NE(song.back().find(ui::dumpColor(ui::Theme::label())), std::string::npos);
}

TEST(KSMessageTableCells, PoolHandsOutCellsByColumnIdentifier) {
    KSMessageCellPool pool;
    std::vector<KSMessage> rows{KSMessage::make("Keys", 0x93, 60, 1), KSMessage::make("Keys", 0xF8)};
    rows[0].ts = 3600.25;
    std::string id;
    struct Case {
        const char* column;
        int row;
        const char* identifier;
        const char* text;
    };
    // The two "ch" cases share one cell instance, so "-" after "4" shows that it is refilled.
    // 3600.25 s is one hour and 250 ms past midnight UTC, 0x93 is channel 3 + 1 = 4, and note 60
    // is 3C in hex.
    for (const Case& k : {Case{"time", 0, "txt_time", "01:00:00.250"}, Case{"ch", 0, "txt_ch", "4"},
                          Case{"ch", 1, "txt_ch", "-"}, Case{"raw", 0, "txt_raw", "93 3C 01"},
                          Case{"type", 1, "badge", "Clock"}, Case{"data", 1, "rich_data", "\u25CF Clock"}}) {
        SCOPED_TRACE(std::string(k.column) + std::to_string(k.row));
        auto cell = pool.cell(k.column, rows, k.row, &id);
        ASSERT_TRUE(cell);
        EXPECT_EQ(id, k.identifier);
        ui::RecordingPainter p;
        KSMessageCellPool::draw(*cell, p, {100, 26});
        EXPECT_EQ(texts(p.drawingCalls()), std::vector<std::string>{k.text});
    }
    // Row 2 equals the list's size, the first index past the end.
    EXPECT_FALSE(pool.cell("time", rows, 2));
    EXPECT_FALSE(pool.cell("other", rows, 0));
}

}  // namespace
}  // namespace qv::kestrul
