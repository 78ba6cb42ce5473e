// The MIDI byte parser over packets cut from the input, with system-exclusive
// messages open across packets as a source sends them.
#include <memory>
#include <vector>

#include "Quorvane/midi/MessageParser.h"
#include "QuorvaneCore/Message.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::fuzz::Input in(data, size);
    auto parser = std::make_shared<qv::MessageParser>();
    std::vector<qv::MessagePtr> out;
    while (!in.empty()) {
        const auto packet = in.take(in.byte());
        parser->parse(packet, 0, out);
    }
    for (const auto& message : out) qv::fuzz::check(message != nullptr, "a parsed message is null");
    return 0;
}
