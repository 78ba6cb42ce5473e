// The message-port frame reader over a byte stream: headers are decoded one
// after another, each followed by its payload; an accepted header encodes
// back to the same bytes.
#include <algorithm>
#include <array>

#include "fuzz/FuzzInput.h"
#include "platform/ports/PortFrame.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    for (;;) {
        const auto head = in.take(ports::kFrameHeaderSize);
        if (head.size() < ports::kFrameHeaderSize) break;
        const auto header = ports::decodeFrameHeader(head.first<ports::kFrameHeaderSize>());
        if (!header) break;
        const auto payload = in.take(header->length);
        if (payload.size() < header->length) break;
        const auto again = ports::encodeFrame(header->kind, header->messageID, header->sequence, payload);
        fuzz::check(again.size() == ports::kFrameHeaderSize + payload.size() &&
                        std::equal(head.begin(), head.end(), again.begin()) &&
                        std::equal(payload.begin(), payload.end(), again.begin() + ports::kFrameHeaderSize),
                    "a frame does not encode back to its bytes");
    }
    return 0;
}
