/*
 * Wraps each metronome call in a job for the main run loop, which looks up the shared click player
 * only when the job runs.
 */
#include "Quorvane/processors/sequencers/LooperMetronome.h"

#include <utility>

#include "Quorvane/audio/ClickAudioEngine.h"
#include "platform/runtime/RunLoop.h"

namespace qv {
namespace {

class MainThreadMetronome final : public LooperMetronome {
public:
    void applyMetronomeSettings(float volume, std::optional<std::string> deviceUID) override {
        // The job can run after this call has returned, so it owns the device string instead of
        // referring to the parameter.
        post([volume, uid = std::move(deviceUID)] { ClickAudioEngine::shared().applyMetronomeSettings(volume, uid); });
    }
    void setMetronomeEnabled(bool on) override {
        post([on] { ClickAudioEngine::shared().setMetronomeEnabled(on); });
    }
    void releaseMetronome() override {
        post([] { ClickAudioEngine::shared().releaseMetronome(); });
    }
    void playClick(bool accent, float volume, std::optional<std::string> deviceUID) override {
        post([accent, volume, uid = std::move(deviceUID)] {
            ClickAudioEngine::shared().playClick(accent, volume, uid);
        });
    }

private:
    template <typename Job>
    static void post(Job job) {
        runtime::RunLoop::main()->post(std::move(job));
    }
};

}  // namespace

std::shared_ptr<LooperMetronome> LooperMetronome::mainThread() {
    // Created on the first call; later callers share the same object, which holds no state of its
    // own.
    static const auto instance = std::make_shared<MainThreadMetronome>();
    return instance;
}

}  // namespace qv
