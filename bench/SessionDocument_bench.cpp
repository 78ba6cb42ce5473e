// Encoding, atomically writing and decoding a 200-node session document, as
// the automatic session save does after every structural change.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "Quorvane/session/ModularDocument.h"
#include "Quorvane/session/testing/SampleDocuments.h"

namespace {

using qv::ModularDocument;

// Built on the first call and shared afterwards, so all three benchmarks work on the same document
// and later calls cost only a reference.
const ModularDocument& session200() {
    static const ModularDocument doc = qv::testing::richDocument(200);
    return doc;
}

void BM_EncodeSession200(benchmark::State& state) {
    for (auto _ : state) {
        auto text = ModularDocument::encode(session200());
        // Keeps the compiler from discarding the encoded result, which nothing else reads.
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_EncodeSession200)->Unit(benchmark::kMicrosecond);

void BM_EncodeAndWriteSession200(benchmark::State& state) {
    // A writable array, because mkdtemp replaces the X's in place; from then on it holds the real
    // folder name, used for the path and for the removal at the end.
    char pattern[] = "/tmp/qv-session-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(pattern) + "/state.quorvane";
    for (auto _ : state) {
        // The path stays the same, so after the first successful pass each write replaces an
        // existing file. Encoding is timed too.
        auto status = ModularDocument::write(session200(), path);
        if (!status.ok()) state.SkipWithError(status.error().message.c_str());
    }
    std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_EncodeAndWriteSession200)->Unit(benchmark::kMicrosecond);

void BM_DecodeSession200(benchmark::State& state) {
    // Encoded before the loop, so that only decoding is timed.
    const std::string text = ModularDocument::encode(session200()).valueOr("");
    state.SetBytesProcessed(0);
    for (auto _ : state) {
        auto doc = ModularDocument::decode(text);
        benchmark::DoNotOptimize(doc);
    }
    // Total text decoded, from which the library derives bytes per second: 1,000 iterations over
    // 50,000 bytes would count as 50,000,000.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeSession200)->Unit(benchmark::kMicrosecond);

}  // namespace
