// KSLiveMIDIState: the model of the menu bar's live indicator. Shows the last
// note or controller event of the live sources, or the chord their held notes
// form; active for 1 s after each batch with such an event, idle again after
// 30 s without one.
//
// Main thread only; its timers run on the main run loop and hold it weakly,
// hence create().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrul/core/KSMessage.h"
#include "kestrul/core/KSObservable.h"
#include "platform/runtime/RunLoop.h"

namespace qv::kestrul {

class KSLiveMIDIState : public std::enable_shared_from_this<KSLiveMIDIState> {
    struct Token {};

public:
    static constexpr double kActivitySeconds = 1.0;
    static constexpr double kInactivitySeconds = 30.0;

    static std::shared_ptr<KSLiveMIDIState> create();
    explicit KSLiveMIDIState(Token) {}
    ~KSLiveMIDIState();
    KSLiveMIDIState(const KSLiveMIDIState&) = delete;
    KSLiveMIDIState& operator=(const KSLiveMIDIState&) = delete;

    // The raw rows of one packet list of a live source.
    void handleMessages(const std::vector<KSMessage>& rows);
    // False also clears the indicator to its idle look.
    void setConnected(bool connected);
    // The idle look; held notes, the activity flag and the last event stay.
    void resetDisplay();
    void trackNote(std::uint8_t note, bool on);
    // The chord the held notes form, or none.
    std::optional<std::string> chordText() const;
    void pulseActivity();
    void restartInactivityTimer();

    const KSObservable<std::string>& displayText() const { return displayText_; }
    const KSObservable<std::optional<std::string>>& symbolName() const { return symbolName_; }
    const KSObservable<std::optional<std::string>>& symbolFallback() const { return symbolFallback_; }
    const KSObservable<bool>& isActive() const { return isActive_; }
    const KSObservable<bool>& isConnected() const { return isConnected_; }

    const std::map<std::uint8_t, int>& activeNotes() const { return activeNotes_; }
    const std::string& lastEventText() const { return lastEventText_; }
    const std::string& lastEventSymbolName() const { return lastEventSymbolName_; }
    const std::string& lastEventSymbolFallback() const { return lastEventSymbolFallback_; }
    bool hasActivityTimer() const { return activityTimer_.has_value(); }
    bool hasInactivityTimer() const { return inactivityTimer_.has_value(); }

private:
    void setEvent(std::string text, const char* symbol, const char* fallback);
    void cancel(std::optional<runtime::TimerId>& timer);

    KSObservable<std::string> displayText_;
    KSObservable<std::optional<std::string>> symbolName_{std::string("ear")};
    KSObservable<std::optional<std::string>> symbolFallback_;
    KSObservable<bool> isActive_{false};
    KSObservable<bool> isConnected_{false};
    std::map<std::uint8_t, int> activeNotes_;
    std::string lastEventText_;
    std::string lastEventSymbolName_ = "music.note";
    std::string lastEventSymbolFallback_ = "\u266A";
    std::optional<runtime::TimerId> activityTimer_;
    std::optional<runtime::TimerId> inactivityTimer_;
    std::uint64_t activityGeneration_ = 0;
    std::uint64_t inactivityGeneration_ = 0;
    std::shared_ptr<runtime::RunLoop> loop_ = runtime::RunLoop::main();
};

}  // namespace qv::kestrul
