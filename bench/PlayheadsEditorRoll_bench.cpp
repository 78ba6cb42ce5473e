// One redraw of the playheads pattern editor's roll (8 bars, 1,000 notes,
// 584 × 136 points): from the kept image (the 33 ms animation's case, only
// the live layer drawn anew) against rendering grid, labels and notes
// again. Goal: the kept image keeps a frame to a small part of 33 ms and far
// below a full render (µs per frame). Runs without a display.
#include <benchmark/benchmark.h>

// The processor first: its header names a member "emit", which Qt's headers
// define as a macro.
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"
#include "bench/BenchApplication.h"

#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <memory>

#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/controls/sequencers/PlayheadsPianoRollSurface.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace {

void ensureApplication() {
    (void)qv::bench::benchApplication("PlayheadsEditorRoll_bench");
}

class BenchOwner final : public qv::PlayheadsPianoRollOwner {
public:
    std::shared_ptr<qv::PlayheadsProcessor> proc = std::make_shared<qv::PlayheadsProcessor>();
    std::set<qv::UUID> selectedNoteIDs() const override { return {}; }
    void setSelectedNoteIDs(std::set<qv::UUID>) override {}
    std::int64_t pianoRollPitchOffset() const override { return 48; }
    void setPianoRollPitchOffset(std::int64_t) override {}
    std::shared_ptr<qv::PlayheadsProcessor> processor() const override { return proc; }
    void previewSequence(const qv::PlayheadsSequenceData&) override {}
    void commitPreview() override {}
    void commitSequence(const qv::PlayheadsSequenceData&) override {}
    void addNote(const qv::PlayheadsNoteData&) override {}
    std::set<qv::UUID> duplicateNotes(const std::set<qv::UUID>&, std::int64_t, std::int64_t) override { return {}; }
};

// Made first, so the application exists before the roll.
struct ApplicationGuard {
    ApplicationGuard() { ensureApplication(); }
};

struct RollFixture {
    RollFixture() {
        qv::setNodeControlScheduler(&scheduler);
        qv::PlayheadsSequenceData pattern{{}, 8};
        for (int i = 0; i < 1000; ++i)
            pattern.notes.push_back({qv::UUID::random(), static_cast<std::uint8_t>(48 + (i * 7) % 24),
                                     static_cast<std::uint8_t>(20 + i % 100), (i * 13) % 128, 1 + i % 4});
        owner->proc->setSequence(pattern);
        roll.resize(584, 136);
        roll.setOwner(owner);
    }
    ~RollFixture() { qv::setNodeControlScheduler(nullptr); }
    void frame() {
        QPainter qp(&target);
        qp.drawImage(QPoint(0, 0), roll.staticImage());
        qv::ui::QtPainter painter(qp);
        roll.renderLive(painter);
    }
    ApplicationGuard application;
    qv::ui::VirtualScheduler scheduler;
    std::shared_ptr<BenchOwner> owner = std::make_shared<BenchOwner>();
    qv::PlayheadsPianoRollSurface roll;
    QImage target{584, 136, QImage::Format_ARGB32_Premultiplied};
};

void BM_PlayheadsRollFrameFromKeptImage(benchmark::State& state) {
    RollFixture f;
    f.frame();  // renders the image once
    for (auto _ : state) f.frame();
    state.counters["usPerFrame"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlayheadsRollFrameFromKeptImage)->Unit(benchmark::kMicrosecond);

void BM_PlayheadsRollFrameRenderedAnew(benchmark::State& state) {
    RollFixture f;
    for (auto _ : state) {
        f.roll.invalidateStaticCache();
        f.frame();
    }
    state.counters["usPerFrame"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlayheadsRollFrameRenderedAnew)->Unit(benchmark::kMicrosecond);

}  // namespace
