/*
 * Drives the converter through a synchronous harness: each test configures it with a JSON
 * document, sends raw MIDI bytes and compares the bytes that come out. The tests cover the default
 * record, conversions between message kinds, messages that must pass untouched, the duplicate
 * option, and controller numbers changed live through setValue. Documents are built by the config
 * helper, whose text also serves as the expected export.
 */
#include "Quorvane/processors/messages/EventConverterProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Quorvane/processors/ToolTestHarness.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::SyncOut;
using testing::SyncToolHarness;

// Writes all six keys in the order the export test expects, because that test compares whole
// strings. A key moved or left out here breaks it.
std::string config(int in, int out, int inputCC = 0, int outputCC = 0, bool duplicate = false, bool exchange = false) {
    return R"({"inputType":)" + std::to_string(in) + R"(,"outputType":)" + std::to_string(out) +
           R"(,"inputCC":)" + std::to_string(inputCC) + R"(,"outputCC":)" + std::to_string(outputCC) +
           R"(,"duplicate":)" + (duplicate ? "true" : "false") + R"(,"exchange":)" + (exchange ? "true" : "false") +
           "}";
}

TEST(EventConverterProcessor, DefaultsTurnNotesIntoController0) {
    SyncToolHarness<EventConverterProcessor> h;
    // The channel nibble 3 is kept, and velocity 0x64 becomes the controller value. The note
    // number is lost unless exchange is set.
    EXPECT_EQ(h.bytesFor({0x93, 0x3C, 0x64}), (std::vector<Bytes>{{0xB3, 0x00, 0x64}}));
    // Note-offs count as notes too, so release velocity 0x40 is sent as a controller value.
    EXPECT_EQ(h.bytesFor({0x83, 0x3C, 0x40}), (std::vector<Bytes>{{0xB3, 0x00, 0x40}}));
    EXPECT_EQ(h.exported(), config(0, 1));
}

// Pressure carries one data byte, so its missing second byte counts as 0: D0 40 gives controller
// value 0, and with exchange 0x40. For pitch bend the value fills both data bytes.
TEST(EventConverterProcessor, ConvertsBetweenKinds) {
    struct Case {
        std::string config;
        Bytes in, out;
    } cases[] = {
        {config(0, 1, 0, 74, false, true), {0x90, 0x3C, 0x64}, {0xB0, 0x4A, 0x3C}},
        {config(1, 0, 1), {0xB2, 0x01, 0x50}, {0x92, 0x01, 0x50}},
        {config(1, 0, 1), {0xB2, 0x07, 0x50}, {0xB2, 0x07, 0x50}},
        {config(1, 0, 0), {0xB2, 0x07, 0x50}, {0x92, 0x07, 0x50}},
        {config(3, 1, 0, 1), {0xD0, 0x40}, {0xB0, 0x01, 0x00}},
        {config(3, 1, 0, 1, false, true), {0xD0, 0x40}, {0xB0, 0x01, 0x40}},
        {config(3, 4), {0xD0, 0x40}, {0xE0, 0x40, 0x40}},
        {config(0, 4), {0x90, 0x3C, 0x7F}, {0xE0, 0x7F, 0x7F}},
        {config(0, 4), {0x90, 0x3C, 0x00}, {0xE0, 0x00, 0x00}},
        {config(4, 1, 0, 74), {0xE0, 0x00, 0x40}, {0xB0, 0x4A, 0x40}},
        {config(4, 1, 0, 74), {0xE0, 0x7F, 0x7F}, {0xB0, 0x4A, 0x7F}},
        {config(4, 4), {0xE1, 0x12, 0x34}, {0xE1, 0x12, 0x34}},
        {config(5, 0), {0xC5, 0x21}, {0x95, 0x21, 0x00}},
        {config(0, 3), {0x90, 0x3C, 0x64}, {0xD0, 0x64}},
        {config(0, 5), {0x90, 0x3C, 0x64}, {0xC0, 0x3C}},
        {config(0, 9), {0x92, 0x3C, 0x64}, {0x92, 0x00, 0x00}},  // unknown output: zero note on
        {config(9, 1), {0x92, 0x3C, 0x64}, {0x92, 0x3C, 0x64}},  // unknown input matches nothing
        {config(0, 1), {0xF2, 0x01, 0x02}, {0xF2, 0x01, 0x02}},
        {config(0, 1), {0xF8}, {0xF8}},
        {config(0, 1), {0xF0, 1, 2, 0xF7}, {0xF0, 1, 2, 0xF7}},
    };
    for (const auto& k : cases) {
        // A fresh tool for each row keeps settings and remembered notes from leaking into the next
        // one.
        SyncToolHarness<EventConverterProcessor> h;
        h.configure(k.config);
        EXPECT_EQ(h.bytesFor(k.in), std::vector<Bytes>{k.out}) << k.config;
    }
}

TEST(EventConverterProcessor, DuplicateOnlyForConvertedMessages) {
    SyncToolHarness<EventConverterProcessor> h;
    h.configure(config(0, 1, 0, 7, true));
    // The unchanged message goes first without the batch-end flag; the converted one is last and
    // carries it.
    EXPECT_EQ(h.send({0x90, 0x3C, 0x64}, true),
              (std::vector<SyncOut>{{{0x90, 0x3C, 0x64}, false}, {{0xB0, 0x07, 0x64}, true}}));
    // A controller is not the input kind here, so it comes out once, with no duplicate.
    EXPECT_EQ(h.send({0xB0, 0x01, 0x02}, true), (std::vector<SyncOut>{{{0xB0, 0x01, 0x02}, true}}));
}

TEST(EventConverterProcessor, LiveControllersAndBadInput) {
    SyncToolHarness<EventConverterProcessor> h;
    h.configure(config(1, 1, 1, 200));  // a stored controller above 127 is limited
    EXPECT_EQ(h.bytesFor({0xB0, 0x01, 0x02}), (std::vector<Bytes>{{0xB0, 0x7F, 0x02}}));
    // The fraction is dropped, so 5.9 matches controller 5.
    h.tool->setValue(5.9, "inputCC");
    h.tool->setValue(20, "outputCC");
    EXPECT_EQ(h.bytesFor({0xB0, 0x05, 0x02}), (std::vector<Bytes>{{0xB0, 20, 0x02}}));
    // Controller 1, the stored input, no longer matches once the live value is 5.
    EXPECT_EQ(h.bytesFor({0xB0, 0x01, 0x02}), (std::vector<Bytes>{{0xB0, 0x01, 0x02}}));
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {std::nan(""), inf, -inf, 1e300}) {
        h.tool->setValue(v, "inputCC");
        h.tool->setValue(v, "outputCC");
        // Whatever such a value selects, no data byte may reach 0x80, where it would read as a
        // status byte.
        for (const auto& out : h.bytesFor({0xB0, 0x01, 0x02}))
            for (std::size_t i = 1; i < out.size(); ++i) EXPECT_LT(out[i], 0x80) << v;
    }
    const auto before = h.tool->configuration();
    // The exchange key is absent, so the document is refused. Its input kind differs from the
    // current one, so a partial update would show.
    h.configure(R"({"inputType":0,"outputType":1,"inputCC":0,"outputCC":0,"duplicate":false})");
    EXPECT_EQ(h.tool->configuration(), before);
}

}  // namespace
}  // namespace qv
