// alsa-lib prints its complaints (no sound card: "Unknown PCM default") to
// standard error. This sends them to the system log at debug level instead:
// what matters of them is reported by whoever made the failed call.
#pragma once

namespace qv::audio {

// Once per process, before the first ALSA call; later calls do nothing.
// (Defined with the ALSA audio output.)
void routeAlsaLibErrorsToLog();

}  // namespace qv::audio
