// The packet-list view over outside bytes, and the builder: a list the view
// accepts is rebuilt packet by packet into the same bytes.
#include <vector>

#include "fuzz/FuzzInput.h"
#include "platform/midi/PacketList.h"

using namespace qv;

// Parses the same input twice, first with trailing bytes allowed and then without, and a refusal
// in either mode just moves on. An accepted view must stay inside the input, survive a rebuild and
// yield a timed copy that parses in the strict mode.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const bool allowTrailing : {true, false}) {
        const auto view = midi::PacketListView::parse(bytes, allowTrailing);
        if (!view) continue;
        fuzz::check(view->size() <= size, "the view reaches past its bytes");
        // Sized to what the view covers, so a rebuild that needed more room than the parsed list
        // would show as a failed add.
        midi::PacketListBuilder builder(view->size());
        std::uint32_t count = 0;
        for (const midi::Packet packet : *view) {
            fuzz::check(builder.add(packet.timeStamp, packet.data), "a packet of a parsed list does not fit again");
            ++count;
        }
        fuzz::check(count == view->count(), "the count differs from the packets walked");
        // Sizes are compared first: the three-iterator std::equal would read past a shorter
        // rebuilt list.
        fuzz::check(builder.view().bytes().size() == view->bytes().size() &&
                        std::equal(view->bytes().begin(), view->bytes().end(), builder.view().bytes().begin()),
                    "a rebuilt list differs from the parsed one");
        const auto copy = midi::copyWithArrivalTime(*view, 42);
        fuzz::check(midi::PacketListView::parse(copy, false).ok(), "a copy with arrival times does not parse");
    }
    return 0;
}
