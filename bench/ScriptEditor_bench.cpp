// The script editor's colouring, which runs over the whole text after every
// edit: the colour table of a 5,000-line script on its own, colouring a code
// view of that script, and one keystroke in the editor end to end on the main
// thread (the text stored in the node, its configuration encoded and sent,
// the view recoloured). Goal: a keystroke well inside one 60 Hz frame for a
// script of ordinary length, and a 5,000-line script still typeable.
// Runs without a display (Qt's offscreen platform); no window is shown.
#include <benchmark/benchmark.h>

#include <QTextCursor>

#include <cstdlib>
#include <memory>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineCommandSink.h"
#include "Quorvane/scripteditor/ScriptCodeTextView.h"
#include "Quorvane/scripteditor/ScriptEditorContentView.h"
#include "Quorvane/scripteditor/ScriptSyntaxHighlighter.h"
#include "Quorvane/scripting/ScriptProcessor.h"
#include "bench/BenchApplication.h"
#include "platform/keys/KeyPoster.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace {

using namespace qv;

void ensureApplication() {
    (void)qv::bench::benchApplication("ScriptEditor_bench");
}

QString script(int lines) {
    static const char* const body[] = {
        "// Transpose notes and count them; comments hold words like if and for.",
        "function onMessage(m) {",
        "    if (m.type === 0x90 && m.data2 > 0) { store.count = (store.count || 0) + 1; }",
        "    send([m.status, Math.min(127, m.data1 + 12), m.data2]); /* up an octave */",
        "    log(\"note \" + m.data1 + ' at ' + clock() * 1.5e-3);",
        "}",
    };
    QString out;
    for (int i = 0; i < lines; ++i) {
        out += QString::fromUtf8(body[i % 6]);
        out += QLatin1Char('\n');
    }
    return out;
}

class DiscardingSink final : public EngineCommandSink {
public:
    void push(EngineCommand) override { ++pushed; }
    void wake() override {}
    long pushed = 0;
};

void BM_ColourRanges(benchmark::State& state) {
    ensureApplication();
    const QString text = script(static_cast<int>(state.range(0)));
    std::size_t ranges = 0;
    for (auto _ : state) {
        auto r = ScriptSyntaxHighlighter::colourRanges(text, ScriptEditorLanguage::javascript);
        ranges = r.size();
        benchmark::DoNotOptimize(r.data());
    }
    state.counters["ranges"] = static_cast<double>(ranges);
}
BENCHMARK(BM_ColourRanges)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_HighlightCodeView(benchmark::State& state) {
    ensureApplication();
    ScriptCodeTextView view;
    view.resize(732, 334);
    view.setPlainText(script(static_cast<int>(state.range(0))));
    bool odd = false;
    for (auto _ : state) {
        // Switching language makes every line's colours change: the full cost.
        odd = !odd;
        ScriptSyntaxHighlighter::highlight(view, odd ? ScriptEditorLanguage::lua : ScriptEditorLanguage::javascript,
                                           ScriptEditorTheme::shared());
    }
}
BENCHMARK(BM_HighlightCodeView)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_Keystroke(benchmark::State& state) {
    ensureApplication();
    ui::VirtualScheduler scheduler;
    ToolTimers timers{"bench.scripteditor"};
    auto processor = std::make_shared<ScriptProcessor>(std::make_shared<keys::RecordingKeyPoster>(), &timers);
    const std::string source = script(static_cast<int>(state.range(0))).toStdString();
    processor->modifyConfiguration([&](ScriptProcessorConfig& c) { c.scriptSource = source; });
    auto sink = std::make_shared<DiscardingSink>();
    ScriptEditorContentView view(scheduler);
    view.bind(processor, UUID::random(), sink);
    ScriptCodeTextView* code = view.editorTextView();
    QTextCursor cursor = code->textCursor();
    cursor.setPosition(static_cast<int>(source.size() / 2));
    code->setTextCursor(cursor);
    bool open = false;
    for (auto _ : state) {
        // Alternately opens and closes a block comment in the middle: the
        // colours of half the script change with every keystroke.
        open = !open;
        code->textCursor().insertText(open ? QStringLiteral("/*") : QStringLiteral("*/"));
    }
    state.counters["sent"] = static_cast<double>(sink->pushed);
}
BENCHMARK(BM_Keystroke)->Arg(200)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
