/*
 * Plays the inherited queue into an ALSA PCM and lists the PCMs that can be chosen. open()
 * configures a device and hands its raw handle to a playback thread, which renders a period,
 * writes it and repeats until close() asks it to stop. The handle stays owned by pcm_, which also
 * stands for the running state, so close() must join the thread before releasing it.
 * setOutputDevice() looks ids up in the listing saved by outputDevices(), so that call has to come
 * first. The change poll works on listings of its own and touches no member.
 */
#include "platform/audio/AlsaAudioOutput.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/audio/AlsaLibErrors.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/RunLoop.h"

namespace qv::audio {

namespace {

constexpr snd_pcm_uframes_t kPeriodFrames = 256;  // about 5.8 ms
// 30 ms is 1323 frames at 44,100 Hz, a little over five periods of 256.
constexpr unsigned kLatencyMicros = 30'000;
constexpr double kPollSeconds = 2.0;

const SystemLog& alsaLibLog() {
    static const SystemLog log("com.quorvane", "alsa-lib");
    return log;
}

// alsa-lib's own format: "FILE:LINE:(FUNCTION) MESSAGE[: ERROR]".
void logAlsaLibError(const char* file, int line, const char* function, int err, const char* format, ...) {
    // Returns before any formatting when debug lines would be dropped.
    if (SystemLog::minimumLevel() > LogLevel::debug) return;
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::string text = std::string(file ? file : "?") + ":" + std::to_string(line) + ":(" +
                       (function ? function : "?") + ") " + message;
    if (err != 0) text += std::string(": ") + snd_strerror(err);
    alsaLibLog().debug(text);
}

// The header keeps the PCM as void* and so needs no ALSA header; the cast back happens here.
snd_pcm_t* asPcm(void* p) {
    return static_cast<snd_pcm_t*>(p);
}

// Hint strings are malloc'ed by ALSA; absent ones come back null.
std::string takeHint(void* hint, const char* key, bool* present = nullptr) {
    char* raw = snd_device_name_get_hint(hint, key);
    // Tells a missing hint from an empty one, which the returned string alone cannot.
    if (present) *present = raw != nullptr;
    if (!raw) return {};
    std::string value(raw);
    std::free(raw);
    return value;
}

// Descriptions carry their second line after a newline; one line reads better.
std::string oneLine(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += ", ";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void AlsaAudioOutput::PcmCloser::operator()(void* pcm) const {
    if (pcm) snd_pcm_close(asPcm(pcm));
}

void routeAlsaLibErrorsToLog() {
    static std::once_flag once;
    // Reached from the constructor and from the static listDevices(), so the handler is set
    // whichever runs first.
    std::call_once(once, [] { snd_lib_error_set_handler(&logAlsaLibError); });
}

AlsaAudioOutput::AlsaAudioOutput(std::string defaultPcm) : pcmName_(std::move(defaultPcm)) {
    routeAlsaLibErrorsToLog();
}

AlsaAudioOutput::~AlsaAudioOutput() {
    stop();
}

Result<std::vector<OutputDeviceInfo>> AlsaAudioOutput::listDevices() {
    routeAlsaLibErrorsToLog();
    void** hints = nullptr;
    if (const int rc = snd_device_name_hint(-1, "pcm", &hints); rc < 0)
        return Result<std::vector<OutputDeviceInfo>>::failure(std::string("cannot list PCM devices: ") +
                                                              snd_strerror(rc));
    std::vector<OutputDeviceInfo> devices;
    for (void** h = hints; *h; ++h) {
        bool hasIo = false;
        const std::string uid = takeHint(*h, "NAME");
        // ALSA leaves IOID out for a device that both plays and records, so a missing hint counts
        // as playing.
        const std::string io = takeHint(*h, "IOID", &hasIo);
        std::string name = oneLine(takeHint(*h, "DESC"));
        if (name.empty()) name = uid;
        // Hints say only whether a device plays, not how many channels it has:
        // one is the least a playing device offers (we play mono).
        const std::uint32_t channels = (!hasIo || io == "Output") ? 1 : 0;
        devices.push_back({deviceIDForUID(uid), uid, name, channels});
    }
    snd_device_name_free_hint(hints);
    return devices;
}

Result<std::vector<OutputDeviceInfo>> AlsaAudioOutput::outputDevices() {
    auto listed = listDevices();
    // A failed listing keeps the earlier one, so its ids can still be chosen.
    if (listed) lastListed_ = listed.value();
    return listed;
}

Subscription AlsaAudioOutput::observeDeviceChanges(std::function<void()> onChange) {
    struct Poll {
        std::vector<OutputDeviceInfo> last;
        std::function<void()> onChange;
    };
    auto poll = std::make_shared<Poll>();
    poll->onChange = std::move(onChange);
    // This listing is the baseline, so devices already present cause no call. If it fails, the
    // baseline stays empty and the first later listing with devices counts as a change.
    if (auto listed = listDevices()) poll->last = std::move(listed.value());
    auto loop = runtime::RunLoop::main();
    const auto timer = loop->addTimer(kPollSeconds, kPollSeconds, [poll] {
        auto listed = listDevices();
        // A failed listing is no change: the old one stays for the next comparison.
        if (!listed || listed.value() == poll->last) return;
        poll->last = std::move(listed.value());
        poll->onChange();
    });
    return Subscription([loop, timer] { loop->cancelTimer(timer); });
}

Status AlsaAudioOutput::setOutputDevice(std::uint32_t deviceID) {
    const auto it =
        std::find_if(lastListed_.begin(), lastListed_.end(), [&](const auto& d) { return d.id == deviceID; });
    if (it == lastListed_.end()) return Status::failure("no output device with id " + std::to_string(deviceID));
    // Choosing the current device again must not interrupt playback.
    if (it->uid == pcmName_) return {};
    const std::string previous = pcmName_;
    pcmName_ = it->uid;
    if (!isRunning()) return {};
    // close() leaves queue_ alone, unlike stop(), so pending buffers go on playing on the new
    // device.
    close();
    if (auto opened = open(pcmName_); !opened) {
        // Keep playing where we were rather than fall silent.
        pcmName_ = previous;
        (void)open(pcmName_);
        return opened;
    }
    return {};
}

Status AlsaAudioOutput::start() {
    if (isRunning()) return {};
    return open(pcmName_);
}

void AlsaAudioOutput::stop() {
    if (!isRunning()) return;
    close();
    queue_.clear();
}

Status AlsaAudioOutput::open(const std::string& name) {
    snd_pcm_t* raw = nullptr;
    // Non-blocking open: a busy device answers at once instead of waiting.
    if (const int rc = snd_pcm_open(&raw, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); rc < 0)
        return Status::failure("cannot open audio device \"" + name + "\": " + snd_strerror(rc), rc);
    // Owns the device from here on, so the failure returns below close it.
    PcmHandle pcm(raw);
    // Back to blocking mode: the waiting in snd_pcm_writei is what paces the playback thread.
    if (const int rc = snd_pcm_nonblock(raw, 0); rc < 0)
        return Status::failure("cannot configure audio device \"" + name + "\": " + snd_strerror(rc), rc);
    // The 1 lets alsa-lib resample when the hardware has another rate.
    if (const int rc = snd_pcm_set_params(raw, SND_PCM_FORMAT_FLOAT, SND_PCM_ACCESS_RW_INTERLEAVED, kChannelCount,
                                          static_cast<unsigned>(kSampleRate), 1, kLatencyMicros);
        rc < 0)
        return Status::failure("audio device \"" + name + "\" cannot play 44100 Hz mono float: " + snd_strerror(rc),
                               rc);
    framesWritten_ = 0;
    playbackFailed_ = false;
    pcm_ = std::move(pcm);
    thread_ = std::jthread([this, raw](std::stop_token stop) { run(stop, raw); });
    return {};
}

void AlsaAudioOutput::close() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();  // a write returns within one period
    }
    // Discards what the device still holds instead of playing it out, so stopping is prompt.
    if (pcm_) snd_pcm_drop(asPcm(pcm_.get()));
    pcm_.reset();
}

void AlsaAudioOutput::run(std::stop_token stop, void* handle) {
    snd_pcm_t* pcm = asPcm(handle);
    std::array<float, kPeriodFrames> period{};
    while (!stop.stop_requested()) {
        queue_.render(period);
        const float* data = period.data();
        snd_pcm_uframes_t left = kPeriodFrames;
        // A write may take only part: after 100 of 256 frames, data moves on by 100 and left is
        // 156. Mono makes one frame one float, so n serves for both.
        while (left > 0 && !stop.stop_requested()) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm, data, left);
            if (n < 0) {
                // Underruns and suspends recover; anything else ends playback.
                if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
                    playbackFailed_ = true;
                    return;
                }
                continue;
            }
            data += n;
            left -= static_cast<snd_pcm_uframes_t>(n);
            framesWritten_ += static_cast<std::uint64_t>(n);
        }
    }
}

}  // namespace qv::audio
