// The tray helper's MIDI intake: rows per second through the packet callback,
// and one 0.2 s drain of 1,000 pending rows through the NRPN assembler into a
// hidden device state.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "kestrul/core/KSDeviceState.h"
#include "kestrul/core/KSMIDIEngine.h"
#include "platform/midi/MidiServer.h"
#include "platform/midi/PacketList.h"

namespace {

using namespace qv;
using namespace qv::kestrul;

struct Intake {
    std::shared_ptr<midi::MidiServer> server = midi::MidiServer::create();
    std::shared_ptr<KSMIDIEngine> engine = KSMIDIEngine::create(server);
    std::shared_ptr<KSDeviceState> state = KSDeviceState::create("Keys");
    midi::EndpointRef ref = 0;
    void* context = nullptr;

    Intake() {
        midi::MidiServer::DeviceEndpoint info;
        info.name = "Keys";
        info.uniqueID = 4242;
        ref = server->addDeviceEndpoint(midi::EndpointKind::source, info).value();
        context = reinterpret_cast<void*>(static_cast<std::uintptr_t>(ref));
        engine->start();
        engine->connect(KSSourceInfo{"Keys", 4242, ref}, state);
    }
};

// `packets` packets, each a note-on, a controller and a note-off (3 rows).
std::vector<std::uint8_t> performanceList(int packets) {
    midi::PacketListBuilder builder;
    for (int i = 0; i < packets; ++i) {
        const auto note = static_cast<std::uint8_t>(36 + i % 48);
        builder.add(
            0, std::vector<std::uint8_t>{0x90, note, 100, 0xB0, 1, static_cast<std::uint8_t>(i % 128), 0x80, note, 0});
    }
    return builder.bytes();
}

void BM_HandlePacketList(benchmark::State& st) {
    Intake intake;
    const auto bytes = performanceList(32);  // 96 rows per list
    const auto list = midi::viewOfValidBytes(bytes);
    std::int64_t lists = 0;
    for (auto _ : st) {
        intake.engine->handlePacketList(list, intake.context);
        if (++lists % 200 == 0) {
            st.PauseTiming();
            intake.engine->drainBuffers();  // keeps the pending buffer below its cap
            st.ResumeTiming();
        }
    }
    st.SetItemsProcessed(lists * 96);
}
BENCHMARK(BM_HandlePacketList);

void BM_DrainThousandPendingRows(benchmark::State& st) {
    Intake intake;
    // 1,000 rows: twice 100 packets of note-on, controller, note-off (600 rows), then 100 NRPN quads (400 rows).
    const auto notes = performanceList(100);
    const auto notesView = midi::viewOfValidBytes(notes);
    midi::PacketListBuilder nrpn;
    for (int i = 0; i < 100; ++i) {
        nrpn.add(
            0, std::vector<std::uint8_t>{0xB0, 99, 1, 0xB0, 98, static_cast<std::uint8_t>(i), 0xB0, 6, 3, 0xB0, 38, 4});
    }
    const auto nrpnView = nrpn.view();
    for (auto _ : st) {
        st.PauseTiming();
        intake.engine->handlePacketList(notesView, intake.context);
        intake.engine->handlePacketList(notesView, intake.context);
        intake.engine->handlePacketList(nrpnView, intake.context);
        st.ResumeTiming();
        intake.engine->drainBuffers();
    }
    st.SetItemsProcessed(st.iterations() * 1000);
}
BENCHMARK(BM_DrainThousandPendingRows)->Unit(benchmark::kMicrosecond);

}  // namespace
