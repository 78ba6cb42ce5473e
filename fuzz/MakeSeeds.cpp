// Writes the seed corpus of every fuzz program under <folder>/<name>/, made
// from the fixtures the tests use, so that fuzzing starts from inputs that
// reach deep into each reader.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Quorvane/processors/sequencers/LooperMidiFile.h"
#include "Quorvane/session/ModularDocument.h"
#include "Quorvane/session/testing/SampleDocuments.h"
#include "platform/midi/PacketList.h"
#include "platform/ports/PortFrame.h"

using namespace qv;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::filesystem::path root;

void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const auto dir = root / target;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void seed(const std::string& target, const std::string& name, const std::string& text) {
    seed(target, name, Bytes(text.begin(), text.end()));
}

// Packets as the cut-up input of the byte parser: a length, then the bytes.
Bytes packets(const std::vector<Bytes>& list) {
    Bytes out;
    for (const auto& p : list) {
        out.push_back(static_cast<std::uint8_t>(p.size()));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    root = argv[1];

    seed("midi_bytes", "channel",
         packets({{0x90, 60, 100}, {0x80, 60, 0}, {0xB0, 7, 100, 74, 12}, {0xC3, 5, 0xE0, 0, 64}}));
    seed("midi_bytes", "running", packets({{0x90, 60, 100, 62, 90, 0xF8, 64, 80}, {0xD2, 33}}));
    seed("midi_bytes", "sysex", packets({{0xF0, 0x7E, 0x7F, 0x06}, {0x01, 0xF7}, {0xF2, 3, 4, 0xF3, 1, 0xF6}}));

    const std::vector<ProcessorNoteEvent> notes{{0, 60, 100, 0, 24}, {24, 64, 90, 3, 12}, {180, 67, 1, 15, 30}};
    const std::vector<ProcessorRawEvent> raw{{6, 0xB0, 7, 100, 3}, {30, 0xC3, 9, 0, 2}, {50, 0xE0, 0, 64, 3}};
    seed("midi_file", "loop.mid", ProcessorLooperMIDIFile::write(notes, raw, 192));
    // Division 96 with a tempo change, system exclusive and running status.
    seed("midi_file", "tempo.mid",
         Bytes{'M',  'T',  'h', 'd', 0,    0,    0,    6,    0,    0,    0,    1,    0,    96,   'M',  'T',
               'r',  'k',  0,   0,   0,    26,   0x00, 0x90, 60,   100,  0x60, 0xFF, 0x51, 0x03, 0x07, 0xA1,
               0x20, 0x00, 62,  100, 0x10, 0xF0, 0x03, 0x7E, 0x01, 0xF7, 0x00, 0xFF, 0x2F, 0x00});
    seed("midi_file", "sysex.syx", Bytes{0x00, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 0xF0, 0x43, 0x10});

    midi::PacketListBuilder builder;
    builder.add(0, Bytes{0x90, 60, 100});
    builder.add(123456789, Bytes{0xF0, 1, 2, 3, 0xF7});
    seed("packet_list", "two", builder.bytes());
    builder.clear();
    seed("packet_list", "empty", builder.bytes());

    Bytes frames = ports::encodeFrame(ports::FrameKind::request, 0, 1, Bytes{});
    for (const auto& more : {ports::encodeFrame(ports::FrameKind::oneWay, 2, 2, Bytes{1, 0, 0, 0, 0xD2, 0x04, 0, 0}),
                             ports::encodeFrame(ports::FrameKind::reply, 0, 1, Bytes{1, 0, 0, 0})})
        frames.insert(frames.end(), more.begin(), more.end());
    seed("port_frame", "frames", frames);

    seed("defaults", "standard.json",
         R"({"maxMessages": 2000, "ratio": 0.5, "on": true, "name": "Ümlaut", "list": ["a", "b"],)"
         R"( "blob": {"$base64": "AAEC"}, "nested": {"a": [1, {"b": null}]}})");

    for (const unsigned nodes : {0u, 1u, 4u}) {
        if (auto text = ModularDocument::encode(testing::richDocument(nodes)))
            seed("document", "rich-" + std::to_string(nodes) + ".json", *text);
    }

    // getClientID, register the id just issued, watch and unwatch a unique
    // ID, then a packet record for endpoint 1007 (unique ID 7).
    Bytes requests{0, 0, 1, 4, 1, 0, 0, 0, 2, 8, 1, 0, 0, 0, 7, 0, 0, 0, 3, 8, 1, 0, 0, 0, 7, 0, 0, 0};
    const Bytes record{0xEF, 0x03, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 3, 0, 0x90, 60, 100};
    requests.push_back(0xFF);
    requests.push_back(static_cast<std::uint8_t>(record.size()));
    requests.insert(requests.end(), record.begin(), record.end());
    seed("relay", "session", requests);

    // The back end's envelopes: a studio with nodes and both kinds of
    // connection in a fenced block, a graph text, a chat answer, a refusal.
    const auto envelope = [](const std::string& content) {
        return R"({"choices":[{"message":{"role":"assistant","content":)" + content + "}}]}";
    };
    seed("assistant_answer", "nodes",
         envelope(R"("Here:\n```json\n{\"explanation\": \"Arp into a delay\", \"name\": \"Arp\", \"refused\": false,)"
                  R"( \"nodes\": [{\"toolType\": \"Arp\", \"config\": {\"rate\": 4, \"gate\": 0.5, \"on\": true,)"
                  R"( \"mode\": \"up\", \"list\": [1, \"a\", null]}}, {\"toolType\": \"Delay\"}],)"
                  R"( \"connections\": [{\"from\": 0, \"to\": 1}],)"
                  R"( \"valueConnections\": [{\"from\": 1, \"to\": 0, \"portID\": \"rate\"}]}\n```")"));
    seed("assistant_answer", "dsl",
         envelope(R"("{\"explanation\": \"Split\", \"dsl\": \"in -> transpose(semitones: 5) -> out\"}")"));
    seed("assistant_answer", "chat", envelope(R"("{\"action\": \"chat\", \"explanation\": \"A reply.\"}")"));
    seed("assistant_answer", "refused", envelope(R"("{\"refused\": true, \"explanation\": \"No.\"}")"));
    return 0;
}
