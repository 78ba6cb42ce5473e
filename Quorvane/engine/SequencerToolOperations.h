// What the engine's command executor calls on the sequencer, looper and
// generator tools. Each tool implements its interface; the executor finds it
// by cast. Every operation runs on the engine thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Quorvane/engine/PlayheadsSequenceData.h"
#include "platform/base/UUID.h"

namespace qv {

class ProcessorChain;

class MidiGeneratorOperations {
public:
    virtual ~MidiGeneratorOperations() = default;
    virtual std::shared_ptr<ProcessorChain> outputChain() const = 0;
    // Reads and clears the saved "was running" flag.
    virtual bool takeWasRunning() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void panic() = 0;
    virtual void loadFile(const std::string& path) = 0;
    virtual void reloadFile() = 0;
};

class PlayheadsOperations {
public:
    virtual ~PlayheadsOperations() = default;
    virtual std::shared_ptr<ProcessorChain> outputChain() const = 0;
    virtual void startTransport() = 0;
    // Stopping the transport is the tool's reset.
    virtual void clearSequence() = 0;
    virtual void setSequence(const PlayheadsSequenceData& sequence) = 0;
    virtual void previewSequence(const PlayheadsSequenceData& sequence) = 0;
    virtual void setLengthBars(std::int64_t bars) = 0;
    virtual void setBPM(double bpm) = 0;
    virtual void setUseInternalClock(bool useInternalClock) = 0;
    virtual void setGlobalTranspose(std::int64_t semitones) = 0;
};

class NoteSequencerOperations {
public:
    virtual ~NoteSequencerOperations() = default;
    virtual std::shared_ptr<ProcessorChain> outputChain() const = 0;
    virtual void setSequence(const PlayheadsSequenceData& sequence) = 0;
    virtual void previewSequence(const PlayheadsSequenceData& sequence) = 0;
    virtual void previewNote(const PlayheadsNoteData& note) = 0;
    virtual void resetPlayback() = 0;
    virtual void clearSequence() = 0;
};

class BounceArpOperations {
public:
    virtual ~BounceArpOperations() = default;
    virtual std::shared_ptr<ProcessorChain> outputChain() const = 0;
    virtual void addBall(std::int64_t column, std::int64_t lane) = 0;
    virtual void removeBall(const UUID& ballID) = 0;
    virtual void clearColumn(std::int64_t column) = 0;
    virtual void clearBalls() = 0;
    virtual void resetPlayback() = 0;
    virtual void previewColumn(std::int64_t column) = 0;
};

class CCSequencerOperations {
public:
    virtual ~CCSequencerOperations() = default;
    virtual std::shared_ptr<ProcessorChain> outputChain() const = 0;
    virtual void sendValue(std::uint8_t value) = 0;
    virtual void advanceStep() = 0;
    virtual void randomizeSteps() = 0;
    virtual void resetPlayback() = 0;
    virtual void sendCurrentStep() = 0;
};

class LooperOperations {
public:
    virtual ~LooperOperations() = default;
    // 0 record, 1 play, 2 overdub, 3 stop, 4 clear, 5 finish recording; others ignored.
    virtual void requestTransition(std::int64_t action) = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    virtual void doubleLoopLength() = 0;
    virtual void halveLoopLength() = 0;
    // Whether the bytes read as a loop.
    virtual bool importMIDIFile(std::span<const std::uint8_t> data) = 0;
};

}  // namespace qv
