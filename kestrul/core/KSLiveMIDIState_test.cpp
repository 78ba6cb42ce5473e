/*
 * Feeds hand-made rows to the live indicator and checks the text, symbol and fallback it would
 * show, together with the held-note counts behind them. Time is virtual, so the one-second flash
 * and the thirty-second idle timeout are checked on both sides of their limits without waiting.
 * Chord names are taken from the detector itself, not spelled out.
 */
#include "kestrul/core/KSLiveMIDIState.h"

#include <gtest/gtest.h>

#include "QuorvaneCore/ChordData.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv::kestrul {
namespace {

// The zero defaults allow rows that need only a status byte, such as clock.
KSMessage liveRow(std::uint8_t s0, std::uint8_t d1 = 0, std::uint8_t d2 = 0) {
    return KSMessage::make("Keys", s0, d1, d2);
}

class KSLiveMIDIStateTest : public ::testing::Test {
protected:
    // Must precede live, which fetches RunLoop::main() while it is constructed.
    runtime::VirtualTimeLoop time;
    std::shared_ptr<KSLiveMIDIState> live = KSLiveMIDIState::create();

    void expectLook(const std::string& text, std::optional<std::string> symbol, std::optional<std::string> fallback) {
        EXPECT_EQ(live->displayText().get(), text);
        EXPECT_EQ(live->symbolName().get(), symbol);
        EXPECT_EQ(live->symbolFallback().get(), fallback);
    }
};

TEST_F(KSLiveMIDIStateTest, StartsIdle) {
    expectLook("", "ear", std::nullopt);
    EXPECT_FALSE(live->isActive().get());
    EXPECT_FALSE(live->isConnected().get());
}

TEST_F(KSLiveMIDIStateTest, NoteAndControllerLooks) {
    live->handleMessages({liveRow(0x90, 60, 100)});
    expectLook("1 C4 100", "music.note", "\u266A");
    EXPECT_TRUE(live->isActive().get());
    live->handleMessages({liveRow(0x80, 60, 64)});
    expectLook("1 C4 64", "music.note.slash", "\u266A\u0338");
    live->handleMessages({liveRow(0x9F, 127, 0)});  // velocity 0, not held: the note-off look all the same
    expectLook("16 G9 0", "music.note.slash", "\u266A\u0338");
    // Both rows are in one batch: the controller comes last and supplies the text, while the
    // note-on before it still counts. Note 0 is a valid key in the map.
    live->handleMessages({liveRow(0x90, 0, 1), liveRow(0xB0, 7, 100)});
    expectLook("1 7 100", "slider.horizontal.3", "\u224B");
    EXPECT_EQ(live->activeNotes(), (std::map<std::uint8_t, int>{{0, 1}}));  // the note counts as held
}

TEST_F(KSLiveMIDIStateTest, HeldNotesCountPerNumber) {
    live->handleMessages({liveRow(0x90, 60, 100), liveRow(0x91, 60, 100), liveRow(0x80, 60, 0)});
    // Channels 1 and 2 share the count for note 60, so two presses and one release leave 1.
    EXPECT_EQ(live->activeNotes(), (std::map<std::uint8_t, int>{{60, 1}}));
    // The second release is for note 61, which was never pressed, and must not create an entry or
    // a negative count.
    live->handleMessages({liveRow(0x80, 60, 0), liveRow(0x80, 61, 0)});
    EXPECT_TRUE(live->activeNotes().empty());
}

TEST_F(KSLiveMIDIStateTest, ChordsOfHeldNotes) {
    live->handleMessages({liveRow(0x90, 60, 100), liveRow(0x90, 72, 100)});  // C4 and C5: one pitch class
    // Two notes are held, so the detector is asked, but with pitch classes 0 and 0 it finds no
    // chord and the last event is shown instead.
    EXPECT_EQ(live->chordText(), std::nullopt);
    expectLook("1 C5 100", "music.note", "\u266A");

    live->handleMessages({liveRow(0x90, 64, 90), liveRow(0x90, 67, 80)});
    // The same arguments chordText builds from held notes 60, 64, 67 and 72: each number modulo 12
    // in ascending order, then the lowest note.
    const auto chord = ChordData::detectChordName({0, 4, 7, 0}, 60);
    ASSERT_TRUE(chord);
    expectLook(*chord, std::nullopt, std::nullopt);
    // A controller while the chord is held: the chord stays, the look waits.
    live->handleMessages({liveRow(0xB0, 1, 5)});
    expectLook(*chord, std::nullopt, std::nullopt);
    EXPECT_EQ(live->lastEventText(), "1 1 5");
}

TEST_F(KSLiveMIDIStateTest, FlashesForASecondAndGoesIdleAfterThirtySeconds) {
    live->handleMessages({liveRow(0x90, 60, 100), liveRow(0x90, 64, 100)});
    time.advance(0.9);
    live->handleMessages({liveRow(0x90, 40, 100)});  // restarts both timers
    time.advance(0.9);
    EXPECT_TRUE(live->isActive().get());
    time.advance(0.2);
    EXPECT_FALSE(live->isActive().get());
    // The second batch came at 0.9 s, so the flash ends at 1.9 s and the idle look is due at 30.9
    // s. This step reaches 30.8 s, the next one 31.0 s.
    time.advance(28.8);
    EXPECT_FALSE(live->displayText().get().empty());
    time.advance(0.2);
    expectLook("", "ear", std::nullopt);  // even with notes still held
    EXPECT_TRUE(live->activeNotes().empty());
    // Going idle clears the display and the held notes but keeps the last event, unlike
    // disconnecting.
    EXPECT_EQ(live->lastEventText(), "1 E2 100");
}

TEST_F(KSLiveMIDIStateTest, ClockAndSystemRowsChangeNothing) {
    // Program change and pitch bend are channel messages too, yet they fall into the default case
    // just like the system rows.
    live->handleMessages({liveRow(0xF8), liveRow(0xF0), liveRow(0xC0, 5), liveRow(0xE0, 0, 0x40)});
    expectLook("", "ear", std::nullopt);
    EXPECT_FALSE(live->isActive().get());
    EXPECT_FALSE(live->hasActivityTimer());
    EXPECT_FALSE(live->hasInactivityTimer());
}

TEST_F(KSLiveMIDIStateTest, DisconnectingClearsConnectingKeeps) {
    live->handleMessages({liveRow(0x90, 60, 100)});
    live->setConnected(true);
    expectLook("1 C4 100", "music.note", "\u266A");
    // Leaves note 62 held and both timers running, so the disconnect has something of each kind to
    // clear.
    live->handleMessages({liveRow(0x80, 60, 0), liveRow(0x90, 62, 100)});
    live->setConnected(false);
    expectLook("", "ear", std::nullopt);
    EXPECT_FALSE(live->isConnected().get());
    EXPECT_FALSE(live->isActive().get());
    EXPECT_TRUE(live->activeNotes().empty());
    EXPECT_EQ(live->lastEventText(), "");
    EXPECT_EQ(live->lastEventSymbolName(), "music.note");
    EXPECT_FALSE(live->hasActivityTimer());
    EXPECT_FALSE(live->hasInactivityTimer());
    // Sixty seconds is past both timeouts, so a timer that survived the disconnect would have
    // fired by now.
    time.advance(60);
    EXPECT_FALSE(live->isActive().get());
}

TEST_F(KSLiveMIDIStateTest, ObserversHearEveryAssignment) {
    struct Seen {
        std::vector<std::string> texts;
    };
    auto seen = std::make_shared<Seen>();
    auto sub = observe<std::string, Seen>(live->displayText(), seen,
                                          [](Seen& s, const std::string& t) { s.texts.push_back(t); });
    live->handleMessages({liveRow(0xB0, 7, 100)});
    live->handleMessages({liveRow(0xB0, 7, 100)});  // the same text again
    // Observers are called through the loop, so the queued calls have to run before the texts are
    // compared.
    time.drain();
    // The first entry is the value at the time of subscribing. The repeated text shows that
    // setting an equal value still notifies.
    EXPECT_EQ(seen->texts, (std::vector<std::string>{"", "1 7 100", "1 7 100"}));
}

}  // namespace
}  // namespace qv::kestrul
