// What a destination hears, read as a synthesiser reads its input: one
// byte stream across every packet it is sent (running status and messages
// split over packets included), by the project's one reading of MIDI bytes.
// Tests judge notes by it, so bytes a studio lets out that a receiver would
// complete into a note count too.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Quorvane/midi/MIDIByteReader.h"

namespace qv::testing {

class ReceiverReading {
public:
    // Calls `f(status, data1, data2)` for every channel message.
    template <typename F>
    void read(std::span<const std::uint8_t> bytes, F&& f) {
        struct Sink {
            F& f;
            void message(std::uint8_t s, std::uint8_t d1, std::uint8_t d2, std::size_t, bool, std::size_t) {
                if (s < 0xF0) f(s, d1, d2);
            }
            void sysExOpened() {}
            void sysExData(const std::uint8_t*, std::size_t) {}
            void sysExEnded(bool, std::size_t) {}
            void invalid(std::uint8_t) {}
        } sink{f};
        // One stream: a message may go on into the next packet, as a
        // receiver's own parser lets it.
        reader_.read(bytes, sink);
    }

private:
    MIDIByteReader reader_;
};

// Packets a source or a script may send that press `key` (velocity 100,
// `status` a note-on's), each read another way by a careless reader: a
// message cut short by a status byte, real time inside a message, a system
// exclusive ended by a status byte.
inline std::vector<std::vector<std::uint8_t>> misreadPackets(std::uint8_t status, std::uint8_t key) {
    const std::uint8_t ch = status & 0x0F;
    return {{static_cast<std::uint8_t>(0xB0 | ch), 7, status, key, 100},
            {static_cast<std::uint8_t>(0x80 | ch), 0x30, status, key, 100},
            {static_cast<std::uint8_t>(0xC0 | ch), status, key, 100},
            {0xF2, 1, status, key, 100},
            {status, 0xF8, key, 100},
            {status, key, 0xFE, 100},
            {0xF0, 0x7E, 1, status, key, 100}};
}

}  // namespace qv::testing
