#include "Quorvane/engine/MIDIEventReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An event as its bytes, with "|" for the end of a batch.
std::vector<std::string> read(const Bytes& bytes) {
    std::vector<std::string> out;
    readMIDIEvents(bytes, 7, true, [&](MIDIEvent&& e) {
        std::string text;
        for (const auto b : e.allBytes()) {
            static const char* digits = "0123456789ABCDEF";
            text += std::string(text.empty() ? "" : " ") + digits[b >> 4] + digits[b & 15];
        }
        if (e.timeStamp != 7) text += " (time?)";
        out.push_back(text + (e.isLast ? "|" : ""));
    });
    return out;
}

// Bytes that enter in one piece leave as one message per event, read as the
// monitor reads them, the batch's end kept.
TEST(MIDIEventReader, BytesInOnePieceBecomeOneMessagePerEvent) {
    using V = std::vector<std::string>;
    const struct {
        Bytes in;
        V out;
    } cases[] = {
        {{0x90, 0x3C, 0x64, 0x3E, 0x64}, {"90 3C 64", "90 3E 64|"}},  // running status
        {{0xC0, 5, 6}, {"C0 05", "C0 06|"}},
        // A message cut short by a status byte is dropped; the status starts the next.
        {{0xB0, 7, 0x90, 0x3D, 0x64}, {"90 3D 64|"}},
        {{0x80, 0x3C, 0x90, 0x3D, 0x64}, {"90 3D 64|"}},
        {{0xC0, 0x90, 0x3D, 0x64}, {"90 3D 64|"}},
        {{0xF2, 1, 0x90, 0x3D, 0x64}, {"90 3D 64|"}},
        // Real time anywhere, disturbing nothing.
        {{0x90, 0xF8, 0x3D, 0x64}, {"F8", "90 3D 64|"}},
        {{0x90, 0x3D, 0xFE, 0x64}, {"FE", "90 3D 64|"}},
        // A system exclusive stays whole; a status byte ends it, the end of the piece too.
        {{0xF0, 0x7E, 1, 0x90, 0x3D, 0x64}, {"F0 7E 01", "90 3D 64|"}},
        {{0xF0, 1, 0xF8, 2, 0xF7}, {"F8", "F0 01 02 F7|"}},
        {{0xF0, 1, 2}, {"F0 01 02|"}},
        // Nothing that forms a message: the batch still ends.
        {{0x3D, 0x64}, {"|"}},
        {{0x90, 0x3D}, {"|"}},
        {{0xF4, 0xF5, 0xF9, 0xFD, 0xF7}, {"|"}},
        {{0x90, 0x3C, 0x64, 0x3D}, {"90 3C 64", "|"}},
        {{0xF2, 1, 2, 0xF6}, {"F2 01 02", "F6|"}},
    };
    for (const auto& c : cases) {
        std::string in;
        for (const auto b : c.in) in += std::to_string(b) + " ";
        EXPECT_EQ(read(c.in), c.out) << in;
    }
}

// A source's stream: running status and a system exclusive go on from packet
// to packet; a message split over packets is dropped; a list's end is marked
// only on a message that ends its last packet.
TEST(MIDIEventReader, AStreamKeepsRunningStatusAndSystemExclusiveAcrossPackets) {
    MIDIEventReader reader;
    std::vector<std::pair<Bytes, bool>> out;
    std::vector<bool> running;
    const auto packet = [&](Bytes bytes, bool last) {
        return reader
            .read(bytes, 1, last, true,
                  [&](MIDIEvent&& e, bool rs) {
                      out.push_back({e.allBytes(), e.isLast});
                      running.push_back(rs);
                  })
            .endedBatch;
    };
    EXPECT_TRUE(packet({0x90, 0x3C, 0x64}, true));
    EXPECT_TRUE(packet({0x3D, 0x64}, true));
    EXPECT_FALSE(packet({0x3E}, true));  // cut off by the packet's end
    EXPECT_FALSE(packet({0x64, 0xF0, 0x43}, false));
    EXPECT_EQ(reader.runningStatus(), 0);
    EXPECT_TRUE(reader.hasOpenSysEx());
    EXPECT_TRUE(packet({0x10, 0xF7}, true));
    EXPECT_EQ(out, (std::vector<std::pair<Bytes, bool>>{
                       {{0x90, 0x3C, 0x64}, true}, {{0x90, 0x3D, 0x64}, true}, {{0xF0, 0x43, 0x10, 0xF7}, true}}));
    EXPECT_EQ(running, (std::vector<bool>{false, true, false}));
}

}  // namespace
}  // namespace qv
