#include "platform/audio/AudioSystem.h"

#include "platform/audio/AlsaAudioOutput.h"
#include "platform/audio/NullAudioOutput.h"
#include "platform/log/SystemLog.h"

namespace qv::audio {

ChosenOutput chooseAudioOutput() {
    auto alsa = std::make_shared<AlsaAudioOutput>();
    // A trial start proves the default device opens with our format.
    const Status probe = alsa->start();
    if (probe) {
        alsa->stop();
        return {alsa, OutputKind::alsa, {}};
    }
    SystemLog("com.quorvane.audio", "output")
        .notice("no audio device, playing into the null output: " + probe.error().message);
    return {std::make_shared<NullAudioOutput>(0), OutputKind::null, probe.error().message};
}

}  // namespace qv::audio
