/*
 * Runs the message table's cells against a recording painter and checks the rectangles, colours
 * and texts they ask for, along with the column widths those texts need. The voice and nrpn
 * helpers build messages, drawData puts one through a fresh RichDataCell, and UpRecorder keeps the
 * resulting calls in drawing order. The tests pick records by kind and index, so they rely on that
 * order: for a message with a value bar the rounded shapes come as badge, track, then fill. A cell
 * that draws the same shapes in another order fails here even if it looks the same.
 */
#include "Quorvane/monitor/view/MessageTableCells.h"
#include "Quorvane/monitor/view/MessageTableColumns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "QuorvaneCore/Messages.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/TextPalette.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Contrast.h"

namespace qv {
namespace {

using ui::Color;
using ui::Rect;
using ui::Size;

// Keeps what a cell draws as records, with rectangles turned back into the
// cell's y-up coordinates.
class UpRecorder : public ui::Painter {
public:
    // Shapes leave text and options at their defaults. The font passed to drawText is not kept, so
    // a test that needs text metrics must measure with the font it expects.
    struct Call {
        std::string kind;  // "rect", "rounded", "text"
        Rect rect;
        Color color;
        std::string text;
        ui::TextOptions options;
    };
    // The height must be that of the bounds the cell draws into, since it is what the flip is
    // measured from. A wrong height shifts each recorded y but leaves x, width and height right.
    explicit UpRecorder(double height) : height_(height) {}

    // State, transforms and clips are ignored, so rectangles are recorded as the cell passed them.
    // Text that runs past the cell therefore keeps its full width in the record, where a clip
    // would hide it on screen.
    void save() override {}
    void restore() override {}
    void concat(const ui::AffineTransform&) override {}
    void multiplyOpacity(double) override {}
    void clipRect(Rect) override {}
    void clipPath(const ui::Path&) override {}
    void fillRect(Rect r, Color c) override { calls.push_back({"rect", up(r), c, {}, {}}); }
    // A path is reduced to the bounds of its control points. For a rounded rectangle these lie on
    // its edges and corners, so the bounds are the rectangle itself; the corner radius is lost.
    void fillPath(const ui::Path& p, Color c) override {
        calls.push_back({"rounded", up(p.controlPointBounds()), c, {}, {}});
    }
    // Strokes, gradients and symbols leave no record, so the call counts in the tests say nothing
    // about them.
    void strokePath(const ui::Path&, const ui::StrokeStyle&) override {}
    void fillLinearGradient(const ui::Path&, ui::Point, ui::Point, const std::vector<ui::GradientStop>&) override {}
    void drawText(const std::string& utf8, Rect r, const ui::Font&, Color c, const ui::TextOptions& o) override {
        calls.push_back({"text", up(r), c, utf8, o});
    }
    void drawSymbol(const std::string&, Rect, Color) override {}

    // Returns copies in drawing order. An index into the result counts within that kind only:
    // of("rounded")[1] is the second rounded shape, whatever rectangles or texts came between.
    std::vector<Call> of(const std::string& kind) const {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.kind == kind) out.push_back(c);
        return out;
    }
    std::vector<Call> calls;

private:
    // Mirrors the rectangle about the recorder's height, using its far edge as the new origin: at
    // height 30, a y-down origin of 4 with a height of 8 becomes 30 - 4 - 8 = 18. Applying it
    // twice gives the first rectangle back.
    Rect up(Rect r) const { return {{r.origin.x, height_ - r.origin.y - r.size.height}, r.size}; }
    double height_;
};

// As tall as a table row, and wider than the Data column's default of 270.
constexpr Size kCell{290, 30};

// The cell is new on each call, so nothing carries over from an earlier message and the surface is
// the default even row. The recorder takes its height from the same bounds, which keeps the flip
// right for other sizes.
UpRecorder drawData(const MessagePtr& m, Size bounds = kCell) {
    UpRecorder rec(bounds.height);
    RichDataCell cell;
    cell.setMessage(m);
    cell.draw(rec, bounds);
    return rec;
}

// The high half of the status byte is the MIDI message kind and the low half the channel, so 0x90
// is a note-on and 0x80 a note-off, both on the first channel.
MessagePtr voice(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    return VoiceMessage::create(1, status, d1, d2);
}

// The number of raw messages matters more than their content: the value bar tests expect a scale
// of 127 with three of them and of 16383 with four. The raw messages are all alike, since the
// value is passed on its own.
std::shared_ptr<const NRPNMessage> nrpn(int value, std::size_t rawCount) {
    std::vector<std::shared_ptr<const VoiceMessage>> raw;
    for (std::size_t i = 0; i < rawCount; ++i) raw.push_back(VoiceMessage::create(1, 0xB0, 99, 0));
    return NRPNMessage::create(1, 300, value, raw, false, 1);
}

// The badge gets a colour but no text, so it can only be the empty text that keeps it from
// drawing.
TEST(MessageTableCells, EmptyTextDrawsNothingNotEvenTheBadge) {
    UpRecorder rec(30);
    CenteredTextCell text;
    text.draw(rec, kCell);
    TypeBadgeCell badge;
    badge.color = roleColor(ActivityAccentRole::cc);
    badge.draw(rec, kCell);
    EXPECT_TRUE(rec.calls.empty());
}

TEST(MessageTableCells, CenteredTextSitsOnOneLineCutAtTheTail) {
    CenteredTextCell cell;
    const ui::Font font = ui::Font::monospaced(13);
    EXPECT_TRUE(cell.configure("A long source name that cannot fit", font, ui::Theme::secondaryLabel()));
    // The same three values again must report no change, or a table would redraw cells whose
    // content stayed as it was.
    EXPECT_FALSE(cell.configure("A long source name that cannot fit", font, ui::Theme::secondaryLabel()));
    UpRecorder rec(30);
    // 80 points wide leaves 80 - 2 * 4 = 72 for the text, too little for this name.
    cell.draw(rec, {80, 30});
    ASSERT_EQ(rec.calls.size(), 1u);
    const auto& t = rec.calls[0];
    const double lh = ui::Fonts::lineHeight(font);
    // Given y-down, the line sits the descent below the middle (y-up, as
    // recorded here), inset 4 from each side as the header's titles are.
    EXPECT_EQ(t.rect, (Rect{{4, (30 - lh) / 2 - ui::Fonts::descent(font)}, {72, lh}}));
    EXPECT_EQ(t.options.truncation, ui::Truncation::tail);
    EXPECT_FALSE(t.options.wrapped);
    // The cell hands over the whole string and leaves the cutting to the painter, so the cut is
    // made here with the same font and width. The ellipsis takes three bytes in UTF-8, hence the
    // last three bytes of the result.
    const std::string shown = ui::Fonts::truncated(t.text, font, 72, ui::Truncation::tail);
    EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
    // The attributes are built once per font and colour.
    EXPECT_EQ(&CenteredTextCell::attributes({font, ui::Theme::secondaryLabel()}),
              &CenteredTextCell::attributes({font, ui::Theme::secondaryLabel()}));
}

// In a cell of 40 points the badge keeps a margin of 2 on each side, giving 40 - 4 = 36, and its
// text starts 8 further in, at 10. The text's rectangle keeps its full width, so it is the table's
// clip that has to hold it in the cell.
TEST(MessageTableCells, ABadgeInANarrowColumnIsCutButItsTextIsNot) {
    TypeBadgeCell cell;
    cell.text = "Note On";
    cell.color = roleColor(ActivityAccentRole::noteOn);
    UpRecorder rec(30);
    cell.draw(rec, {40, 30});
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].rect.origin.x, 2);
    EXPECT_EQ(rec.calls[0].rect.size.width, 36);
    EXPECT_EQ(rec.calls[0].color, cell.color.withAlpha(0.12));
    EXPECT_EQ(rec.calls[1].rect.origin.x, 10);
    EXPECT_GT(rec.calls[1].rect.size.width, 30);  // the whole text, past the cell
    // In y-up terms the text's lower edge lies 2 above the badge's.
    EXPECT_EQ(rec.calls[1].rect.origin.y, rec.calls[0].rect.origin.y + 2);
}

TEST(MessageTableCells, TimeStampsAndTheChannelTitleReadWholeInTheirNarrowestColumns) {
    // The identifier must be one of the table's. An unknown one gives -1, which the cast turns
    // into a huge index past the end of the array.
    auto column = [](const char* id) {
        return messageTableColumns()[static_cast<std::size_t>(messageTableColumnIndex(id))];
    };
    // A cell's text and a header's title each have an inset of 4 on both sides.
    const double stamp = ui::Fonts::textWidth("00:00:00.000", ui::Font::monospaced(13));
    EXPECT_LE(stamp + 2 * CenteredTextCell::kTextInset, column("time").minWidth);
    const double title = ui::Fonts::textWidth("Ch", ui::Font::system(13, ui::FontWeight::semibold));
    // The 8 is the header's inset of 4 on both sides, as kTextInset gives for the cells below. The
    // title is measured in semibold, the cells in monospaced, so either may decide the minimum.
    EXPECT_LE(title + 8, column("ch").minWidth);
    EXPECT_LE(ui::Fonts::textWidth("16", ui::Font::monospaced(13)) + 2 * CenteredTextCell::kTextInset,
              column("ch").minWidth);
}

// The program's own ports are what a new user watches first: their names read
// whole in the Source column as it opens, whose width comes from Data's spare.
TEST(MessageTableCells, TheOwnPortsNamesReadWholeInTheSourceColumn) {
    const auto& columns = messageTableColumns();
    const auto& source = columns[static_cast<std::size_t>(messageTableColumnIndex("source"))];
    for (const char* name : {"Virtual Output 1", "Virtual Input 1 →"})
        EXPECT_LE(ui::Fonts::textWidth(name, ui::Font::system(13)) + 2 * CenteredTextCell::kTextInset, source.width)
            << name;
    // The sum is 112 + 130 + 122 + 34 + 270 + 150 = 818. Widening one column's default means
    // taking the same amount from another.
    double total = 0;
    for (const auto& column : columns) total += column.width;
    EXPECT_EQ(total, 818) << "the table opens as wide as before";
}

// Both edges are checked at the minimum width: the text must end inside the badge, and the badge
// inside the cell. A new type name belongs in this list, and a longer one may need a larger
// minimum for the column.
TEST(MessageTableCells, EveryTypeReadsWholeInTheTypeColumn) {
    const auto& column = messageTableColumns()[static_cast<std::size_t>(messageTableColumnIndex("type"))];
    for (const char* type : {"Note On",     "Note Off", "Aftertouch", "Control",       "Program",      "Ch Pressure",
                             "Pitch Wheel", "SysEx",    "Time Code",  "Song Position", "Song Select",  "Tune Request",
                             "Clock",       "Start",    "Continue",   "Stop",          "Active Sense", "System Reset",
                             "NRPN",        "RPN",      "Bright (Y)", "Press (Z)",     "Slide (X)",    "Invalid"}) {
        SCOPED_TRACE(type);
        TypeBadgeCell cell;
        cell.text = type;
        cell.color = roleColor(ActivityAccentRole::noteOn);
        // The narrowest the user can make the column, with the fonts tests use.
        UpRecorder rec(30);
        cell.draw(rec, {column.minWidth, 30});
        ASSERT_EQ(rec.calls.size(), 2u);
        const auto& badge = rec.calls[0].rect;
        const auto& text = rec.calls[1].rect;
        // The measured width is used, not that of the recorded rectangle, so the check is about
        // the glyphs and not about how much room the cell asked for.
        const double width = ui::Fonts::textWidth(type, ui::Font::system(13, ui::FontWeight::semibold));
        EXPECT_LE(text.origin.x + width, badge.origin.x + badge.size.width) << "the badge holds the text";
        EXPECT_LE(badge.origin.x + badge.size.width, column.minWidth) << "the cell holds the badge";
    }
}

TEST(MessageTableCells, ANoteOnOfVelocityZeroDrawsAsANoteOff) {
    const auto on0 = drawData(voice(0x90, 60, 0));
    const auto off0 = drawData(voice(0x80, 60, 0));
    // Asserted before the loop, which indexes both lists by the same number.
    ASSERT_EQ(on0.calls.size(), off0.calls.size());
    for (std::size_t i = 0; i < on0.calls.size(); ++i) {
        EXPECT_EQ(on0.calls[i].rect, off0.calls[i].rect);
        EXPECT_EQ(on0.calls[i].color, off0.calls[i].color);
        EXPECT_EQ(on0.calls[i].text, off0.calls[i].text);
    }
    // Velocity 0: the track, no fill.
    EXPECT_EQ(on0.of("rounded").size(), 2u);  // badge and track

    const auto off = drawData(voice(0x80, 60, 64));
    const Color note = noteColor(60);
    EXPECT_EQ(off.of("text")[0].text, "C4");
    // Index 0 is the badge, 1 the track and 2 the fill. The fill exists only because the velocity
    // is 64; with velocity 0 there would be no third shape to read.
    EXPECT_EQ(off.of("rounded")[0].color, note.withAlpha(0.15));  // the badge, fainter than a note-on's text
    EXPECT_EQ(off.of("rounded")[2].color, note.withAlpha(0.3));
    EXPECT_EQ(off.of("text")[1].text, "Vel 64");
    const auto on = drawData(voice(0x90, 60, 64));
    EXPECT_EQ(on.of("rounded")[2].color, note.withAlpha(0.75));
}

// The track is 56 points wide and the fill is value / scale * 56. On the 7-bit scale a value of 2
// gives 0.88 points and is drawn, while 1 gives 0.44 and is left out. An NRPN value of 200 on that
// scale would come to 88 points, so the fill stops at the track's width.
TEST(MessageTableCells, ValueBarsFillByValueAndNeverAtHalfAPointOrLess) {
    struct Case {
        MessagePtr message;
        double fill;  // 0: none
    };
    const std::vector<Case> cases = {
        {voice(0xB0, 7, 0), 0},
        {voice(0xB0, 7, 1), 0},  // 56 / 127 = 0.44 points
        {voice(0xB0, 7, 2), 2 * 56 / 127.0},
        {voice(0xB0, 7, 127), 56},
        {nrpn(127, 3), 56},
        {nrpn(200, 3), 56},  // 7-bit scale from few raw messages: a full bar
        {nrpn(8192, 4), 8192 * 56 / 16383.0},
        {nrpn(16383, 4), 56},
    };
    for (const auto& c : cases) {
        const auto fills = drawData(c.message).of("rounded");
        ASSERT_GE(fills.size(), 2u);
        EXPECT_EQ(fills[1].rect.size.width, 56);  // the track
        // No fill means that the shape is absent, not that it is drawn with zero width, so the
        // count is checked instead of a rectangle.
        if (c.fill == 0) {
            EXPECT_EQ(fills.size(), 2u) << fills.size();
        } else {
            ASSERT_EQ(fills.size(), 3u);
            EXPECT_NEAR(fills[2].rect.size.width, c.fill, 1e-9);
            EXPECT_EQ(fills[2].rect.origin.x, fills[1].rect.origin.x);
        }
    }
}

// The bend is d2 * 128 + d1 - 8192, with d1 the low seven bits. 0x60 and 0x00 give 12288 - 8192 =
// 4096, half of the range, so the fill covers half of the 28 points on one side of the centre at x
// = 32. A negative bend grows to the left: -8192 starts at 32 - 28 = 4, the track's own left end.
TEST(MessageTableCells, ThePitchBendGaugeGrowsFromTheCentreTick) {
    struct Case {
        std::uint8_t d1, d2;
        std::string text;
        double x, width;  // width 0: no fill
    };
    const std::vector<Case> cases = {
        {0x00, 0x40, "0", 0, 0},       {0x01, 0x40, "+1", 0, 0},  // 28 / 8192 points: no fill
        {0x00, 0x00, "-8192", 4, 28},  {0x7F, 0x7F, "+8191", 32, 8191.0 / 8192 * 28},
        {0x00, 0x60, "+4096", 32, 14},
    };
    const Color color = roleColor(ActivityAccentRole::pitchBend);
    for (const auto& c : cases) {
        const auto rec = drawData(voice(0xE0, c.d1, c.d2));
        const auto rounded = rec.of("rounded");
        // This kind has no badge, so the first rounded shape is the track. It spans 4 to 60, which
        // puts the centre at 32 and the tick, 1 wide, at 31.5.
        EXPECT_EQ(rounded[0].rect, (Rect{{4, 11}, {56, 8}}));
        EXPECT_EQ(rounded[0].color, color.withAlpha(0.15));
        const auto rects = rec.of("rect");
        ASSERT_EQ(rects.size(), 2u);  // the clear fill, then the tick
        EXPECT_EQ(rects[1].rect, (Rect{{31.5, 10}, {1, 10}}));
        if (c.width == 0) {
            // Only the track is left when the fill is too short. The text still shows the exact
            // value, so +1 can be read although the gauge looks centred.
            EXPECT_EQ(rounded.size(), 1u) << c.text;
        } else {
            ASSERT_EQ(rounded.size(), 2u) << c.text;
            EXPECT_DOUBLE_EQ(rounded[1].rect.origin.x, c.x);
            EXPECT_DOUBLE_EQ(rounded[1].rect.size.width, c.width);
            EXPECT_EQ(rounded[1].color, color.withAlpha(0.7));
        }
        ASSERT_EQ(rec.of("text").size(), 1u);
        EXPECT_EQ(rec.of("text")[0].text, c.text);
        // The text starts 6 points after the track's end at 60.
        EXPECT_EQ(rec.of("text")[0].rect.origin.x, 66);
    }
}

TEST(MessageTableCells, EachKindDrawsItsOwnTexts) {
    struct Case {
        MessagePtr message;
        std::vector<std::string> texts;
    };
    // The text of a NaN, and whether it carries a sign, depends on the C library, so the expected
    // string is printed at run time and not written out.
    char nan[32];
    std::snprintf(nan, sizeof nan, "%.1f", std::numeric_limits<double>::quiet_NaN());
    const double inf = std::numeric_limits<double>::infinity();
    // Whole numbers lose their decimals (2.0 reads "2") while others keep one. The SysEx message
    // is given three bytes but reads "5 bytes", two more than were passed. The 0xF0 voice status
    // matches no kind with a summary and must give no text.
    const std::vector<Case> cases = {
        {voice(0xC0, 5, 0), {"Pgm 5"}},
        {voice(0xD0, 90, 0), {"90"}},
        {voice(0xA0, 61, 33), {"C#4", "33"}},
        {voice(0xF0, 0, 0), {}},
        {SystemExclusiveMessage::create(1, {0x43, 0x10, 0x4C}, true), {"Yamaha", "5 bytes"}},
        {SystemRealTimeMessage::create(1, SystemRealTimeType::clock), {"\u25CF Clock"}},
        {SystemRealTimeMessage::create(1, SystemRealTimeType::systemReset), {"\u26A1 System Reset"}},
        {SystemCommonMessage::create(1, 0xF3, SystemCommonType::songSelect, 4, std::nullopt), {"Song 4"}},
        {InvalidMessage::create(1, {0xF4, 0x01}), {"F4 01"}},
        {ValueUpdateMessage::create(1, 2.0, "lfo"), {"2"}},
        {ValueUpdateMessage::create(1, -3.0, "lfo"), {"-3"}},
        {ValueUpdateMessage::create(1, 2.5, "lfo"), {"2.5"}},
        {ValueUpdateMessage::create(1, std::nan(""), "lfo"), {nan}},
        {ValueUpdateMessage::create(1, inf, "lfo"), {"inf"}},
        {ValueUpdateMessage::create(1, -inf, "lfo"), {"-inf"}},
    };
    for (const auto& c : cases) {
        const auto rec = drawData(c.message);
        std::vector<std::string> texts;
        // The whole list is compared, so an extra text fails as well as a missing one, and so does
        // a different order.
        for (const auto& t : rec.of("text")) texts.push_back(t.text);
        EXPECT_EQ(texts, c.texts);
    }
    // A program change draws only its badge.
    EXPECT_EQ(drawData(voice(0xC0, 5, 0)).of("rounded").size(), 1u);
    EXPECT_EQ(drawData(SystemRealTimeMessage::create(1, SystemRealTimeType::clock)).of("text")[0].color,
              ui::Theme::tertiaryLabel());
    // With no message only the clear fill.
    RichDataCell empty;
    // The cell still makes one call without a message, a fill with a clear colour, so an empty
    // list of calls would be wrong here.
    UpRecorder rec(30);
    empty.draw(rec, kCell);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_TRUE(rec.calls[0].color.isClear());
}

// Every text of every column reads on what lies under it: the row, plain or
// selected, and the translucent badge drawn over it, whatever the kind.
TEST(MessageTableCells, EveryTextReadsOnItsRowAndItsBadge) {
    // One message for each way a cell can choose its colours. The note messages are added below,
    // since their colour depends on the pitch.
    std::vector<MessagePtr> messages = {
        voice(0xA0, 61, 33),
        voice(0xB0, 7, 100),
        voice(0xC0, 5, 0),
        voice(0xD0, 90, 0),
        voice(0xE0, 0, 64),
        nrpn(1, 1),
        NRPNMessage::create(1, 0, 0, {}, true, 1),
        SystemExclusiveMessage::create(1, {0x43, 0x10, 0x4C}, true),
        SystemRealTimeMessage::create(1, SystemRealTimeType::clock),
        SystemCommonMessage::create(1, 0xF3, SystemCommonType::songSelect, 4, std::nullopt),
        InvalidMessage::create(1, {0xF4, 0x01}),
        ValueUpdateMessage::create(1, 2.0, "lfo"),
    };
    // Note colours repeat every twelve numbers, so 60 to 71 covers each once. The three pairs are
    // a note-on, a note-off and a note-on of velocity 0. With the 12 messages above this makes 48,
    // each drawn in six columns on four surfaces.
    for (std::uint8_t note = 60; note < 72; ++note)
        for (const auto& [status, velocity] : {std::pair{0x90, 100}, std::pair{0x80, 64}, std::pair{0x90, 0}})
            messages.push_back(voice(static_cast<std::uint8_t>(status), note, static_cast<std::uint8_t>(velocity)));
    // One set serves all the draws, as it does in a table. A colour or text left over from the
    // message before would show up as a failure here.
    MessageTableCellSet cells;
    for (const bool selected : {false, true})
        for (const bool odd : {false, true}) {
            const Color surface = ui::monitorText::rowSurface(odd, selected);
            for (const auto& m : messages)
                for (int column = 0; column < 6; ++column) {
                    UpRecorder rec(kCell.height);
                    ASSERT_TRUE(cells.draw(column, m, std::nullopt, std::nullopt, rec, kCell, surface));
                    for (std::size_t i = 0; i < rec.calls.size(); ++i) {
                        const auto& text = rec.calls[i];
                        if (text.kind != "text") continue;
                        // What was filled under the text's first line so far.
                        Color under = surface;
                        // A point just inside the text's left edge, at half its height, stands for
                        // what lies behind the text. The text's right end is not sampled, so a
                        // background that changes along the line goes unseen.
                        const ui::Point at{text.rect.origin.x + 1, text.rect.origin.y + text.rect.size.height / 2};
                        // Only shapes drawn before the text count, and they are blended in drawing
                        // order, because a translucent badge takes on the colour of what is
                        // already under it.
                        for (std::size_t j = 0; j < i; ++j)
                            if (rec.calls[j].kind != "text" && rec.calls[j].rect.contains(at))
                                under = ui::composited(rec.calls[j].color, under);
                        EXPECT_GE(ui::contrastRatio(text.color, under), ui::kReadableContrast)
                            << "\"" << text.text << "\" in column " << column << (selected ? ", selected" : "")
                            << (odd ? " odd" : " even") << " row";
                    }
                }
        }
}

// A note-on of velocity 0 gets the note-off colour, as a real note-off does. The two NRPN messages
// differ in their fifth argument, which chooses between the pitch bend and the controller colour.
// A plain Message, of no more specific class, falls back to the label colour.
TEST(MessageTableCells, BadgeColoursFollowTheExactClass) {
    struct Case {
        MessagePtr message;
        Color color;
    };
    const std::vector<Case> cases = {
        {voice(0x90, 60, 1), roleColor(ActivityAccentRole::noteOn)},
        {voice(0x90, 60, 0), roleColor(ActivityAccentRole::noteOff).withAlpha(0.6)},
        {voice(0x80, 60, 9), roleColor(ActivityAccentRole::noteOff).withAlpha(0.6)},
        {voice(0xD0, 1, 0), roleColor(ActivityAccentRole::aftertouch)},
        {voice(0xE0, 0, 64), roleColor(ActivityAccentRole::pitchBend)},
        {NRPNMessage::create(1, 0, 0, {}, true, 1), roleColor(ActivityAccentRole::pitchBend)},
        {nrpn(1, 1), roleColor(ActivityAccentRole::cc)},
        {InvalidMessage::create(1, {0xF4}), ui::Theme::systemRed().withAlpha(0.5)},
        {ValueUpdateMessage::create(1, 1, "x"), ui::Theme::systemBlue()},
        {Message::create(1, 0x00), ui::Theme::label()},
    };
    for (const auto& c : cases) EXPECT_EQ(typeBadgeColor(*c.message), c.color);
}

TEST(MessageTableCells, TheDarkHeaderCellFillsItsFrameAndInsetsTheTitle) {
    // The header is checked only for colour, x and width, none of which the flip touches, so the
    // recorder's height can be 0. The frame starts at 100 to show that the title is inset from the
    // frame and not from the painter's origin: 100 + 4 = 104, and 110 - 8 = 102 wide.
    UpRecorder rec(0);
    const ui::Font font = ui::Font::system(13, ui::FontWeight::semibold);
    DarkHeaderCell::draw(rec, {{100, 0}, {110, 28}}, "Source", font, ui::Theme::secondaryLabel());
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].color, Color::rgb(0.11, 0.11, 0.11));
    EXPECT_EQ(rec.calls[1].rect.origin.x, 104);
    EXPECT_EQ(rec.calls[1].rect.size.width, 102);
}

}  // namespace
}  // namespace qv
