/*
 * Runs a state machine over one channel's controller stream, moving a step forward on the expected
 * pair and back to idle on an unexpected one. The count waits in pendingCount until the closing
 * 100=127, so a run cut short reports nothing.
 */
#include "QuorvaneCore/RPNDetector.h"

namespace qv {

std::optional<RPNDetection> RPNDetector::process(std::uint8_t cc, std::uint8_t value, std::int64_t channel) {
    // An RPN MSB of 0 restarts the sequence from any step.
    if (cc == 101 && value == 0) {
        step = Step::rpnMSB;
        return std::nullopt;
    }
    switch (step) {
        case Step::idle: break;
        case Step::rpnMSB: step = (cc == 100 && value == 6) ? Step::rpnLSB : Step::idle; break;
        case Step::rpnLSB:
            if (cc == 6) {
                pendingCount = value;
                step = Step::dataMSB;
            } else if (!(cc == 100 && value == 6)) {
                step = Step::idle;
            }
            break;
        case Step::dataMSB:
            // A further data entry replaces the count without moving on: 6=3 then 6=7 reports 7.
            if (cc == 6) {
                pendingCount = value;
            } else {
                step = (cc == 38 && value == 0) ? Step::dataLSB : Step::idle;
            }
            break;
        case Step::dataLSB:
            if (cc == 101 && value == 127) {
                step = Step::nullMSB;
            } else if (!(cc == 38 && value == 0)) {
                step = Step::idle;
            }
            break;
        case Step::nullMSB:
            if (cc == 101 && value == 127) break;
            // Idle is set before the closing pair is tested, so a finished run and a broken one
            // both need a new 101=0.
            step = Step::idle;
            if (cc == 100 && value == 127) {
                return RPNDetection{channel == 0 ? MPEZoneType::lower : MPEZoneType::upper, pendingCount};
            }
            break;
    }
    return std::nullopt;
}

}  // namespace qv
