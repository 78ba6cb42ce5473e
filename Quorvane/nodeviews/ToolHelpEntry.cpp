/*
 * Supplies the help shown for tool kinds: a switch on the kind picks a summary and up to four
 * lists of name-and-text rows, and make() joins them into one entry. The rows sit in constexpr
 * arrays with static storage, so views of them stay valid after entry() returns and nothing has to
 * be freed. Ranges and control names are plain words here, not read from the tools, so a change to
 * a tool's limits or labels has to be carried over by hand. Some lists serve two kinds, and
 * rewording those changes both.
 */
#include "Quorvane/nodeviews/ToolHelpEntry.h"

#include <algorithm>

namespace qv {

namespace {

using I = ToolHelpItem;
using List = std::span<const ToolHelpItem>;

// ---- I/O and display ----

constexpr I kMidiInControls[] = {
    {"Source",
     "Choose the MIDI source this node listens to: a connected device, another program's output, or one of this app's "
     "virtual inputs."},
    {"Disconnect", "Choose Disconnect in the source menu to stop listening to any source."},
};

// The virtual output described here is also mentioned in the midiOut summary, so a change to that
// feature touches both texts.
constexpr I kMidiOutControls[] = {
    {"Destination",
     "Choose where this node sends MIDI: a connected device, another program's input, or one of this app's virtual "
     "outputs that other programs can receive from."},
    {"Disconnect", "Choose Disconnect in the destination menu to stop sending."},
};
// MIDI reads a Note On with velocity 0 as a note-off. That form has no place for a release
// velocity, which is what switching the first option off gives up.
constexpr I kMidiOutMenu[] = {
    {"Note Off Velocity",
     "When on, note-offs are sent as Note Off messages with their release velocity. When off, they are sent as Note On "
     "with velocity 0."},
    {"Pass Through", "When on, every message is also passed on to the tools connected below this node."},
};

// Goes with the messageList kind. The badge is the list window's corner button, titled "50 new ↓"
// after 50 missed messages, and a second click on a selected row deselects it there.
constexpr I kMonitorControls[] = {
    {"Clear", "Removes all captured messages and resets the counter."},
    {"Scroll-to-Bottom",
     "When scrolled up, shows a badge with missed message count. Click to jump to the latest messages."},
    {"Message Filter", "Filter which message types are displayed (notes, CC, pitch bend, etc.)."},
    {"Row Selection", "Click a message row to select it and view full details in a popover."},
};
// Reaches make() in the ports position, with an empty list standing in for the header menu this
// kind does not have.
constexpr I kMonitorPorts[] = {
    {"Value",
     "Connect any blue value cable here to display value changes inline in the message list. Accepts multiple "
     "simultaneous connections."},
};

// A pitch class is the note number modulo 12, so notes 60 and 72 both light C. The figure 8 for
// the history is written out here and follows no constant.
constexpr I kChordDetectorControls[] = {
    {"Chromatic Circle", "The twelve pitch classes in a circle. Those of the notes held right now light up."},
    {"Chord Name", "The name of the chord the held notes form, for example C, Em or G7."},
    {"History", "The chords detected most recently (up to 8 are kept)."},
    {"Clear", "Empties the chord history."},
};

// ---- Notes ----

constexpr I kTransposeControls[] = {
    {"Semitones", "How many semitones to shift. Positive = up, negative = down. Range: -127 to +127."},
    {"Channel", "Which channel to transpose (only shown when 'Limit to channel' is on)."},
};
// The Channel row of kTransposeControls quotes this switch by name, so a new label has to be
// changed in both places.
constexpr I kTransposeMenu[] = {
    {"Limit To Channel", "When on, only affects notes on the selected channel. Other channels pass through unchanged."},
};
// States the port's own range, -24 to +24, which is narrower than the -127 to +127 of the
// Semitones control; the two figures are not interchangeable.
constexpr I kTransposePorts[] = {
    {"Semitones", "Override the semitone shift amount (range: -24 to +24)."},
};
// The words in brackets say how a binding behaves: a live ride follows the knob, a one-shot
// captures a single value. A CC has 128 positions for the 49 values from -24 to +24, so between
// two and three positions share a semitone.
constexpr I kTransposeLearn[] = {
    {"Semitones (live ride)", "A CC knob sweeps the transpose amount live, from -24 to +24 semitones."},
    {"Channel (one-shot)", "Press a key/knob on any channel to set 'From Channel' to that channel."},
};

// With a split key of 60, Above moves notes 60 to 127 and Below moves 0 to 59, since the key
// itself belongs to the upper side.
constexpr I kSplitControls[] = {
    {"Direction",
     "Above or Below — which side of the split key moves to the other channel. Above includes the split key itself."},
    {"Split Key", "The note where the keyboard splits (0–127)."},
    {"Channel", "The channel the moved notes are sent on (Ch 1–16)."},
    {"From Ch / Steps",
     "Shown when their header switches are on: the only channel that is split, and the semitones moved notes are "
     "shifted by (-127 to +127)."},
};
// These two switches bring up the From Ch and Steps settings that kSplitControls describes in one
// row, so the names in both lists have to agree.
constexpr I kSplitMenu[] = {
    {"From Channel Only", "When on, only notes on the From channel are split. Other channels pass through unchanged."},
    {"Transpose", "When on, moved notes are also transposed by the Steps amount."},
};
// The split note may be any of the 128 notes, while the transposition port stops at 24 semitones
// either way, short of the 127 given for Steps.
constexpr I kSplitPorts[] = {
    {"Split Key", "Override the split note (0–127)."},
    {"Transpose", "Override the transposition of moved notes in semitones (-24 to +24)."},
};
// The split key has as many values as a CC, 128, so a knob can address each note; the
// transposition has 49 values and shares them out over the same travel.
constexpr I kSplitLearn[] = {
    {"Split Key (live ride)", "A CC knob moves the split point live across the keyboard (0–127)."},
    {"Transpose (live ride)", "A CC knob sweeps the transposition of moved notes live, from -24 to +24 semitones."},
};

// With 60, 67 and 64 pressed in that order and all held, Last Note gives 64, Lowest Note 60 and
// Highest Note 67.
constexpr I kMonoControls[] = {
    {"Priority", "Which note sounds while several are held: Last Note, Lowest Note or Highest Note."},
};

// Used by the keyMapper kind. An octave is 12 semitones, so the limits of -4 and +4 move note 60
// to 12 and to 108.
constexpr I kNoteMapControls[] = {
    {"Octave", "Shifts every outgoing note by whole octaves (-4 to +4)."},
    {"Active Remaps", "The remaps in effect, one row per From → To pair. Click a row's remove box to delete it."},
    {"Add", "Pick a From note and a To note in the bottom row, then press Add to create the remap."},
};

// Why the ranges must match: with 2 semitones, +50 cents is a quarter of the upward travel, 2048
// steps above the centre of 8192. A synth set to 12 semitones would turn the same bend into 300
// cents.
constexpr I kMicroTunerControls[] = {
    {"Preset",
     "Fills the twelve sliders from a tuning: Equal, Just or Pyth. (Pythagorean). Custom keeps your own offsets."},
    {"C … B", "The cent offset of each pitch class, one slider each (-100 to +100 cents)."},
    {"Bend Range",
     "The pitch-bend range set on the receiving synth, in semitones (1–24). It must match for the offsets to come out "
     "right."},
};
// For a fixed cent offset the bend shrinks as this range grows: doubling the range halves the
// distance from the centre.
constexpr I kMicroTunerPorts[] = {
    {"Bend Range", "Override the pitch-bend range in semitones (1–24)."},
};

// Used by the durationTool kind. With a minimum of 100 ms, a key released after 30 ms has its Note
// Off held for another 70, while a note of 150 ms is already long enough.
constexpr I kGateControls[] = {
    {"Duration ms",
     "The shortest length a note may have (1–10000 ms). A note released sooner has its Note Off held back until this "
     "time has passed."},
};
// The port covers 1 to 5000 ms, half the reach of the Duration control, so each row keeps its own
// figure.
constexpr I kGatePorts[] = {
    {"Duration ms", "Override the minimum note length in milliseconds (1–5000)."},
};

// Intervals of 4 and 7 on note 60 give 60, 64 and 67. With Suppress Root on, 64 and 67 remain.
constexpr I kChordControls[] = {
    {"Preset",
     "The chord built on each note: triads, sevenths, ninths, elevenths, thirteenths, suspended chords, Power, Octave "
     "and more, or Custom."},
    {"Suppress Root", "When on, only the added notes sound; the played note itself is not passed on."},
    {"Custom",
     "The Custom preset adds the node's own interval list above the played note (4 and 7 semitones, a major triad, "
     "unless changed)."},
};

// In C major, note 61 is outside the scale: Always Up takes it to 62 and Always Down to 60. A note
// already in the scale needs no direction.
constexpr I kScaleControls[] = {
    {"Key", "The root note of the scale (C to B)."},
    {"Scale",
     "Major, Natural Minor, Harmonic Minor, Pent. Major, Pent. Minor, Blues, Chromatic, Whole Tone, Diminished or "
     "Custom."},
    {"Direction", "Where an out-of-scale note goes: Nearest, Always Up or Always Down."},
};

// The rates are listed from shortest to longest. At 24 clock ticks per quarter note they last 6,
// 8, 12, 18 and 24 ticks, so the step follows the incoming tempo without a BPM setting.
constexpr I kArpControls[] = {
    {"Pattern", "The order held notes are played in: Up, Down, Up-Down, Down-Up, Random or As Played."},
    {"Rate", "The step length, counted from the incoming MIDI clock: 1/16, Trip. 1/8, 1/8, Dot. 1/8 or 1/4."},
    {"Gate", "How long each note sounds, as a percentage of the step (10–100%)."},
    {"Octaves", "How many octaves the pattern climbs through (1–4)."},
    {"Latch", "When on, the arpeggio keeps playing after you release the keys."},
};
// Learn rows are the last argument of make(), so the arp passes two empty lists before this one
// for its missing menu and ports.
constexpr I kArpLearn[] = {
    {"Gate (live ride)", "A CC knob sweeps the note length live (0–100% of a step)."},
};

// With 60 latched, pressing 64 leaves both sounding, or 64 alone in Exclusive Mode. Toggle Mode
// concerns a second press of the same key, so the two switches answer different questions.
constexpr I kLatchControls[] = {
    {"Toggle Mode", "When on, pressing a latched key again releases it."},
    {"Exclusive Mode", "When on, a new note releases all latched notes first, so only the newest notes hold."},
};

// Spread is the length of the whole strum, not the gap between notes: four notes over 90 ms have
// three gaps, 30 ms apiece if they are even.
constexpr I kStrumControls[] = {
    {"Direction", "Up (low→high) starts the strum on the lowest note; Down (high→low) on the highest."},
    {"Spread (ms)", "The time from the first to the last note of a strum (0–500 ms)."},
};
// The port starts at 1 ms, where the Spread control starts at 0, so the lower limits differ on
// purpose of wording, not just in style.
constexpr I kStrumPorts[] = {
    {"Spread ms", "Override the strum time from first to last note in milliseconds (1–500)."},
};
// Gives the same 1 to 500 ms as the port row above; a change to one range belongs in the other.
constexpr I kStrumLearn[] = {
    {"Spread (live ride)", "A CC knob sweeps the strum time live (1–500 ms)."},
};

// ---- Generators ----

constexpr I kLooperControls[] = {
    {"Transport",
     "Record, Overdub, Play, Stop, Clear — tap each button to transition state. A yellow dot marks controls that "
     "support MIDI Learn; right-click to bind a CC."},
    {"Record Length", "Free (auto-detect) or fixed bar count (1/2/4/8 bars)."},
    {"After Rec", "Play or Overdub — what happens automatically after recording ends."},
    {"Launch Quantize", "Snap state transitions to beat/bar boundaries (Off, Beat, Bar, 4B)."},
    {"Count-in", "Count-in bars before recording starts (None, 1, 2, 4)."},
    {"Metronome", "Audio click on every beat. Volume and output device configurable in the Metronome section."},
    {"Input Monitor", "Control when live input passes through: Always, Never, Rec/Ovr, Rec/Ovr/Stop."},
    {"Quantize", "Requantize playback notes to a rhythmic grid (Off, 1/4, 1/8, 1/16)."},
    {"Swing", "Shift every other quantized note for a shuffle feel (0–100%)."},
    {"Probability", "Random note skip percentage (0–100%)."},
    {"Transpose", "Live transposition in semitones (-24 to +24)."},
    {"Feedback", "Velocity decay per overdub pass (0–100%). At 100% no decay."},
    {"Undo / Redo", "Single-level undo for the last overdub pass."},
    {"×2 / ÷2", "Double or halve the loop length."},
    {"MIDI Import/Export", "Save or load loops as Standard MIDI Files."},
};
// Clock and other input are switched separately. kStepSequencerMenu names transport messages
// together with the clock and this list does not, so one cannot stand in for the other.
constexpr I kLooperMenu[] = {
    {"Forward Clock", "When on, MIDI Clock ticks pass through to downstream tools."},
    {"Forward In", "When on, non-clock MIDI input passes through to downstream tools."},
};
// Probability, Feedback and Swing are percentages, as in kLooperControls, though the port rows
// show bare numbers up to 100 and not the 127 of a CC.
constexpr I kLooperPorts[] = {
    {"Transpose", "Override transpose value (-24 to +24)."},
    {"Probability", "Override note probability (0–100)."},
    {"Feedback", "Override feedback decay (0–100)."},
    {"Swing", "Override swing amount (0–100)."},
};
// A threshold of 64 halves the CC range: 0 to 63 is off and 64 to 127 on, so a footswitch that
// sends 127 and then 0 fires on the press. Knobs are described apart from buttons because they
// follow the value instead of a threshold.
constexpr I kLooperLearn[] = {
    {"MIDI Learn",
     "Every transport and action button supports MIDI Learn. A yellow dot marks learnable controls, but learning "
     "starts from the right-click menu. Right-click any button (REC, OVR, PLAY, STOP, CLR, Undo, Redo, ×2, ÷2), choose "
     "'MIDI Learn', then move a CC knob or press a footswitch to bind. Default mode is Momentary (fires on CC ≥ 64). "
     "Right-click again to view or remove the binding."},
    {"Swing / Prob / Fdbk / Trans (live ride)",
     "A yellow dot marks learnable performance knobs. Right-click a knob, choose 'MIDI Learn', then move a CC knob. "
     "The CC continuously sweeps the value. Right-click again to view or remove the binding."},
};

// Mirroring keeps the phrase inside its own range: between 60 and 67, note 64 becomes 60 + 67 - 64
// = 63, and the two extremes swap places. Tr is shared by the playheads, while the rows from Dir
// down concern the selected one.
constexpr I kPlayheadsControls[] = {
    {"PLAY",
     "Starts or stops the playheads. They run from the node's own tempo, or from incoming MIDI clock when Ext is on."},
    {"CLEAR", "Removes every note from the roll and selects playhead 1 again."},
    {"Tr", "Transposes all playheads together, in semitones (-24 to +24)."},
    {"Bars", "The length of the phrase in bars (1–8)."},
    {"BPM", "The tempo of the internal clock (20–300 BPM)."},
    {"Ext", "When on, incoming MIDI clock steps the playheads instead of the internal clock."},
    {"Piano Roll",
     "Click in the grid to draw a note, drag a note to move it or its end to resize it, Alt-drag to duplicate, and "
     "Shift-drag up or down to change velocity. Every playhead plays this one phrase."},
    {"1–4",
     "The playhead selector buttons, each in its playhead's colour. Click one to show and edit that playhead's "
     "settings."},
    {"On/Off", "The checkbox beside each selector switches that playhead on or off without losing its settings."},
    {"Dir", "The direction the selected playhead moves: forward, reverse, forward-reverse or reverse-forward."},
    {"Spd",
     "The selected playhead's speed against the tempo, from ÷8 to x8, including dotted (.) and triplet (T) values."},
    {"Ch", "The MIDI channel the selected playhead plays on (1–16)."},
    {"Inv",
     "When on, the selected playhead plays the phrase with its pitches mirrored within the phrase's pitch range."},
    {"START / OCT / PITCH / VEL",
     "Knobs of the selected playhead: start offset in steps (0–63), octave (-3 to +3), pitch in semitones (-12 to +12) "
     "and velocity offset (-64 to +63)."},
};
// Learn applies to the playhead selected when the binding is made, which is why the first row says
// so before the others. Spread evenly over a knob's 128 positions, the four directions get 32
// positions each and the twelve speeds ten or eleven.
constexpr I kPlayheadsLearn[] = {
    {"MIDI Learn",
     "The PLAY button, the Tr stepper, the on/off checkboxes and every setting of the selected playhead support MIDI "
     "Learn. A yellow dot marks learnable controls, but learning starts from the right-click menu. Right-click a "
     "control, choose 'MIDI Learn', then move a CC knob or press a pad to bind. A binding made on a playhead setting "
     "belongs to the playhead selected at that time. Right-click again to view or remove the binding."},
    {"Play (momentary)", "A pad or footswitch starts and stops the playheads, like the PLAY button."},
    {"Tr (live ride)", "A CC knob sweeps the global transpose live, from -24 to +24 semitones."},
    {"On/Off (toggle)", "Each press switches a playhead on or off."},
    {"Dir (live ride)", "A CC knob steps through the four directions of the playhead."},
    {"Spd (live ride)", "A CC knob steps through the twelve speeds, from ÷8 to x8."},
    {"Inv (toggle)", "Each press switches the playhead's inversion on or off."},
    {"START (live ride)", "A CC knob sweeps the playhead's start offset (0–63 steps)."},
    {"OCT (live ride)", "A CC knob sweeps the playhead's octave (-3 to +3)."},
    {"PITCH (live ride)", "A CC knob sweeps the playhead's pitch (-12 to +12 semitones)."},
    {"VEL (live ride)", "A CC knob sweeps the playhead's velocity offset (-64 to +63)."},
};

// Shared by the noteSequencer and ccSequencer kinds, so its wording speaks of a pattern and its
// first step, not of notes or CC values.
constexpr I kStepSequencerMenu[] = {
    {"Forward Clock", "When on, MIDI Clock and transport messages pass through to downstream tools."},
    {"Forward Input", "When on, all other incoming MIDI passes through to downstream tools."},
    {"Reset on Start", "When on, a MIDI Start message sends the pattern back to its first step."},
};

// At 24 ticks per quarter note the divisions last 24, 12, 6 and 3 ticks. Sixteen steps of 1/16
// therefore take 96 ticks, one bar of 4/4. Armed and running are kept apart in the text, as an
// armed sequencer still waits for clock.
constexpr I kNoteSequencerControls[] = {
    {"Piano Roll",
     "Draw, move, resize and delete notes across the 16 steps; Shift-drag a note up or down to change its velocity."},
    {"Play / Stop", "Arms or disarms the sequencer. It steps only while armed and MIDI clock arrives."},
    {"Reset", "Sends the sequencer back to its first step."},
    {"Clear", "Removes every note from the pattern."},
    {"Channel", "The output channel (Ch 1–16)."},
    {"Division", "The length of one step: 1/4, 1/8, 1/16 or 1/32 note."},
    {"Length", "How many steps loop, counted from the first (1–16)."},
    {"Playhead", "While the sequencer runs, a highlight in the roll shows the step being played."},
};
// Channels are counted from 1 in these texts but from 0 inside a MIDI status byte: a Note On for
// channel 1 is 0x90 and for channel 16 is 0x9F.
constexpr I kNoteSequencerPorts[] = {
    {"Channel", "Override the output channel (1–16)."},
};
// Sixteen channels over a knob's 128 positions leave 8 positions for each if spread evenly. The
// first two rows respond to presses instead, hence the different words in brackets.
constexpr I kNoteSequencerLearn[] = {
    {"Run (toggle)", "Each press arms or disarms the sequencer, like Play / Stop."},
    {"Reset (momentary)", "A pad or footswitch sends the sequencer back to its first step."},
    {"Channel (live ride)", "A CC knob sweeps the output channel (1–16)."},
};

// Gate is relative to the ball's own period, so slower balls play longer notes: at 50%, a bounce
// every 48 ticks sounds for 24 and one every 12 ticks for 6.
constexpr I kBounceArpControls[] = {
    {"Ball Surface",
     "16 columns, one note each. Click empty space to add a ball, click a ball to remove it, click a column's note "
     "label to hear it, and Alt- or Ctrl-click the label to clear the column. Higher lanes bounce higher and slower."},
    {"Play / Stop", "Arms or disarms the balls. They move only while armed and MIDI clock arrives."},
    {"Reset / Clear", "Reset restarts every ball's bounce; Clear removes all balls."},
    {"Channel", "The output channel (Ch 1–16)."},
    {"Root / Scale",
     "The note of the first column and the scale the columns follow: Pentatonic, Diatonic, Pentatonic + IIV, Major "
     "Blues or Ryukyu."},
    {"Velocity", "The velocity of every note (1–127)."},
    {"Gate %", "Note length as a percentage of the ball's bounce period (5–100%)."},
};
// The first two rows match kStepSequencerMenu word for word. The list is separate because its
// third row restarts bounces instead of a pattern.
constexpr I kBounceArpMenu[] = {
    {"Forward Clock", "When on, MIDI Clock and transport messages pass through to downstream tools."},
    {"Forward Input", "When on, all other incoming MIDI passes through to downstream tools."},
    {"Reset on Start", "When on, a MIDI Start message restarts every ball's bounce."},
};
// The scale is chosen by position, counted from 0. By the order in the Root / Scale row, 0 is
// Pentatonic and 4 is Ryukyu, so reordering or adding names there changes what this row has to
// say.
constexpr I kBounceArpPorts[] = {
    {"Root", "Override the root note (0–127)."},
    {"Scale", "Override the scale by its position in the list (0–4)."},
};
// Velocity starts at 1 because a Note On with velocity 0 would be taken as a note-off. The
// percentage has the same 5 to 100 limits as the Gate % control.
constexpr I kBounceArpLearn[] = {
    {"Run (toggle)", "Each press arms or disarms the balls, like Play / Stop."},
    {"Reset (momentary)", "A pad or footswitch restarts every ball's bounce."},
    {"Clear (momentary)", "A pad or footswitch removes all balls."},
    {"Velocity (live ride)", "A CC knob sweeps the note velocity live (1–127)."},
    {"Gate % (live ride)", "A CC knob sweeps the note length live (5–100%)."},
};

// ---- Dynamics ----

constexpr I kVelocityControls[] = {
    {"Scale %", "Multiplies each velocity (0–200%). 100% leaves it unchanged."},
    {"Shift", "Adds to each velocity after scaling (-127 to +127)."},
    {"Mode",
     "How the result meets Min and Max: Clip limits it to the range, Scale maps 0–127 onto Min–Max, Pass drops notes "
     "outside the range."},
    {"Min / Max", "The velocity range the mode works with (0–127)."},
};
// Release velocity travels in the Note Off message and does not affect how hard the note was
// struck, so it has a switch of its own.
constexpr I kVelocityMenu[] = {
    {"Affect Off Vel", "When on, the release velocity of Note Off messages is reshaped too."},
};
// Scaling comes before the shift: velocity 100 at 50% with a shift of 10 gives 60, while the other
// order would give 55.
constexpr I kVelocityPorts[] = {
    {"Scale %", "Override the velocity scale in percent (0–200)."},
    {"Shift", "Override the velocity shift (-127 to +127)."},
};
// Min and Max can be learned but have no port. With bounds of 40 and 100, a result of 20 becomes
// 40 under Clip, about 49 under Scale (40 + 20 × 60 / 127), and is dropped under Pass.
constexpr I kVelocityLearn[] = {
    {"Scale % (live ride)", "A CC knob sweeps the velocity scale live (0–200%)."},
    {"Shift (live ride)", "A CC knob sweeps the velocity shift live (-127 to +127)."},
    {"Min (live ride)", "A CC knob sweeps the lower bound of the range (0–127)."},
    {"Max (live ride)", "A CC knob sweeps the upper bound of the range (0–127)."},
};

// Used by the curveTransformer kind. Both stands for the two choices named before it, Velocity and
// CC + Aftertouch.
constexpr I kShapeControls[] = {
    {"Curve", "The response curve: Linear, Logarithmic, Exponential, S-Curve or Reverse."},
    {"Intensity", "How strongly the curve bends the values (0–2). For the S-Curve it sets the steepness."},
    {"Apply To", "Which values are reshaped: Velocity, CC + Aftertouch, Both, or Aftertouch Only."},
};
// The port counts in percent while the Intensity control runs from 0 to 2, so a figure from one
// must not be read in the unit of the other.
constexpr I kShapePorts[] = {
    {"Intensity", "Override the curve intensity in percent (0–100)."},
};
// Uses the percentage of the port row above, not the 0 to 2 scale of the control.
constexpr I kShapeLearn[] = {
    {"Intensity (live ride)", "A CC knob sweeps the curve intensity live (0–100%)."},
};

// Each kind of value has its own switch and its own pair of bounds. A Vel Min of 0 lets a Note On
// draw velocity 0, which MIDI reads as a release; 1 is the lowest velocity that sounds.
constexpr I kRandomizerControls[] = {
    {"Randomize Note", "When on, each note gets a random number between Note Min and Note Max (0–127)."},
    {"Randomize Velocity", "When on, each note gets a random velocity between Vel Min and Vel Max (0–127)."},
    {"Randomize CC Value", "When on, each CC gets a random value between CC Min and CC Max (0–127)."},
    {"Randomize Pressure",
     "When on, each aftertouch message gets a random pressure between Pressure Min and Pressure Max (0–127)."},
};
// Covers the note and velocity bounds. The CC and pressure bounds named in kRandomizerControls
// have no port row.
constexpr I kRandomizerPorts[] = {
    {"Note Min", "Override the lowest random note (0–127)."},
    {"Note Max", "Override the highest random note (0–127)."},
    {"Vel Min", "Override the lowest random velocity (0–127)."},
    {"Vel Max", "Override the highest random velocity (0–127)."},
};

// ---- Channel ----

constexpr I kChannelFilterControls[] = {
    {"Channel Grid",
     "Sixteen checkboxes, channels 1 to 16. Messages on a ticked channel pass; those on an unticked channel are "
     "blocked."},
    {"System Messages", "Clock, transport, SysEx and other system messages carry no channel and always pass."},
};

// Sending channel 3 to channel 10 changes the low half of the status byte and nothing else: a Note
// On goes from 0x92 to 0x99 with the same note and velocity.
constexpr I kChannelRouterControls[] = {
    {"Routes",
     "Each row sends one incoming channel to another channel, or blocks it. Pick a source and a destination in the add "
     "row and press Add; click a row's remove box to delete it."},
};

// ---- Control ----

constexpr I kFilterControls[] = {
    {"Channel", "All, or the one channel (Ch 1–16) whose messages pass. Voice messages on other channels are blocked."},
    {"Notes", "Note On and Note Off messages pass when ticked."},
    {"Poly Aftertouch", "Polyphonic key pressure passes when ticked."},
    {"CC", "Control Change messages pass when ticked."},
    {"Program", "Program Change messages pass when ticked."},
    {"Ch. Pressure", "Channel pressure (aftertouch) passes when ticked."},
    {"Pitch Wheel", "Pitch bend messages pass when ticked."},
    {"SysEx", "System Exclusive messages pass when ticked."},
    {"MTC (0xF1)", "MIDI Time Code quarter frames pass when ticked."},
    {"Song Pos (0xF2)", "Song Position Pointer messages pass when ticked."},
    {"Song Sel (0xF3)", "Song Select messages pass when ticked."},
    {"Tune Req (0xF6)", "Tune Request messages pass when ticked."},
    {"Clock (0xF8)", "MIDI Timing Clock ticks pass when ticked."},
    {"Start / Continue / Stop",
     "The transport messages (0xFA, 0xFB, 0xFC), each with its own checkbox, pass when ticked."},
    {"Active Sense", "Active Sensing messages (0xFE) pass when ticked."},
    {"Reset (0xFF)", "System Reset messages pass when ticked."},
};

// The rows from Notes to SysEx repeat kFilterControls word for word, so a correction there belongs
// here too. The Channel row differs, as it also has to say what happens to system messages this
// list has no checkbox for.
constexpr I kVoiceFilterControls[] = {
    {"Notes", "Note On and Note Off messages pass when ticked."},
    {"Poly Aftertouch", "Polyphonic key pressure passes when ticked."},
    {"CC", "Control Change messages pass when ticked."},
    {"Program", "Program Change messages pass when ticked."},
    {"Ch. Pressure", "Channel pressure (aftertouch) passes when ticked."},
    {"Pitch Wheel", "Pitch bend messages pass when ticked."},
    {"SysEx", "System Exclusive messages pass when ticked."},
    {"Channel", "All, or the one channel (1–16) whose messages pass. Other system messages always pass."},
};

// The same four rows stand in kFilterControls. The numbering jumps from 0xF3 to 0xF6 because MIDI
// leaves 0xF4 and 0xF5 undefined.
constexpr I kSysCommonFilterControls[] = {
    {"MTC (0xF1)", "MIDI Time Code quarter frames pass when ticked."},
    {"Song Pos (0xF2)", "Song Position Pointer messages pass when ticked."},
    {"Song Sel (0xF3)", "Song Select messages pass when ticked."},
    {"Tune Req (0xF6)", "Tune Request messages pass when ticked."},
};

// Start, Continue and Stop have a row each, where kFilterControls covers them in one. MIDI leaves
// 0xF9 and 0xFD undefined, hence the gaps in the numbers.
constexpr I kRealTimeFilterControls[] = {
    {"Clock (0xF8)", "MIDI Timing Clock ticks pass when ticked."},
    {"Start (0xFA)", "Start messages pass when ticked."},
    {"Continue (0xFB)", "Continue messages pass when ticked."},
    {"Stop (0xFC)", "Stop messages pass when ticked."},
    {"Active Sense", "Active Sensing messages (0xFE) pass when ticked."},
    {"Reset (0xFF)", "System Reset messages pass when ticked."},
};

// The phase has to stay below the division: with a division of 4 it runs from 0 to 3, and phase 1
// passes ticks 1, 5, 9 and so on, counted from 0. The full 31 applies to a division of 32.
constexpr I kClockDividerControls[] = {
    {"Division", "Passes one clock tick out of every N (1–32)."},
    {"Phase", "Which tick of each group passes, from 0 up to one less than the division (0–31)."},
};
// Without the reset, a clock stopped partway through a group would resume with the leftover count,
// and the first divided tick would come early in relation to the new start.
constexpr I kClockDividerMenu[] = {
    {"Forward Start/Stop", "When on, Start, Continue and Stop messages pass through."},
    {"Reset on Start", "When on, Start and Continue restart the count, so the divided clock begins in step."},
};
// A division of 1 passes every tick and is the lowest that makes sense, since a group needs at
// least one tick.
constexpr I kClockDividerPorts[] = {
    {"Division", "Override the clock division (1–32)."},
};
// Evenly spread, 32 divisions over a knob's 128 positions give each of them 4 positions.
constexpr I kClockDividerLearn[] = {
    {"Division (live ride)", "A CC knob sweeps the division live (1–32)."},
};

// Followed in the order of the rows, a value of 100 is flipped to 27, lies inside a limit of 20 to
// 40, and is rescaled from there onto 0 to 127 as about 44. With the limit at 30 to 40 it would be
// dropped.
constexpr I kControlSplitControls[] = {
    {"Source CC", "The controller number this node works on (0–127). Every other message passes unchanged."},
    {"From Channel", "With From Channel Only on, only the source CC on this channel (Ch 1–16) is processed."},
    {"Inverse", "When on, the value is flipped: 127 minus the value."},
    {"Limit Range", "When on, values outside Limit Min to Limit Max (0–127) are dropped."},
    {"Scale", "When on, the limited range is rescaled onto Scale Min to Scale Max (0–127)."},
    {"Set Controller # / Set Channel",
     "When on, the result is sent as the Dest CC (0–127) or on the chosen channel (1–16)."},
};
// The order counts when both messages use the same controller and channel: the processed value
// arrives last and is the one the receiver keeps.
constexpr I kControlSplitMenu[] = {
    {"Also Send Unmodified", "When on, the incoming CC is sent unchanged before the processed one."},
};
// Names the same settings as kControlSplitLearn apart from the output channel, which has a learn
// row and no port.
constexpr I kControlSplitPorts[] = {
    {"Source CC", "Override the controller number taken (0–127)."},
    {"Limit Min", "Override the lower limit (0–127)."},
    {"Limit Max", "Override the upper limit (0–127)."},
    {"Scale Min", "Override the lower end of the rescaled range (0–127)."},
    {"Scale Max", "Override the upper end of the rescaled range (0–127)."},
    {"Dest CC", "Override the controller number sent (0–127)."},
};
// The last row counts channels from 0, unlike the Ch 1–16 used elsewhere in these texts: index 0
// is channel 1 and index 15 is channel 16.
constexpr I kControlSplitLearn[] = {
    {"Source CC (live ride)", "A CC knob sweeps the controller number taken (0–127)."},
    {"Limit Min (live ride)", "A CC knob sweeps the lower limit (0–127)."},
    {"Limit Max (live ride)", "A CC knob sweeps the upper limit (0–127)."},
    {"Scale Min (live ride)", "A CC knob sweeps the lower end of the rescaled range (0–127)."},
    {"Scale Max (live ride)", "A CC knob sweeps the upper end of the rescaled range (0–127)."},
    {"Dest CC (live ride)", "A CC knob sweeps the controller number sent (0–127)."},
    {"Channel (live ride)", "A CC knob sweeps the output channel (channel index 0–15)."},
};

// Used by the set kind. The pitch wheel has two 7-bit data bytes, hence 16384 values instead of
// 128; its centre of 8192 is a high byte of 64 and a low byte of 0.
constexpr I kOverrideControls[] = {
    {"Override Switches",
     "Each field has its own switch: Note, On Velocity, Off Velocity, CC Value, Program, Pressure, Pitch Wheel and "
     "Channel. Only switched-on fields are replaced."},
    {"Value Sliders", "The fixed value each switched-on field is set to (0–127; Pitch Wheel 0–16383, centre 8192)."},
    {"CC #", "With CC Value on, the value of this controller (0–127) is replaced; other controllers pass unchanged."},
    {"Duplicate Message", "When on, the unchanged message is sent first, then the overridden copy."},
};
// Program, Pressure and Pitch Wheel have switches in kOverrideControls but no port here. CC #
// chooses which controller is touched, while CC Value is what it is set to.
constexpr I kOverridePorts[] = {
    {"Note", "Override the note number set (0–127)."},
    {"On Velocity", "Override the Note On velocity set (0–127)."},
    {"Off Velocity", "Override the Note Off velocity set (0–127)."},
    {"CC #", "Override the controller whose value is replaced (0–127)."},
    {"CC Value", "Override the controller value set (0–127)."},
    {"Channel", "Override the channel set (1–16)."},
};
// Has a row for each port above, with the same ranges, so an added or changed port is to be
// checked against this list.
constexpr I kOverrideLearn[] = {
    {"Note (live ride)", "A CC knob sweeps the note number set (0–127)."},
    {"On Velocity (live ride)", "A CC knob sweeps the Note On velocity set (0–127)."},
    {"Off Velocity (live ride)", "A CC knob sweeps the Note Off velocity set (0–127)."},
    {"CC # (live ride)", "A CC knob sweeps the controller whose value is replaced (0–127)."},
    {"CC Value (live ride)", "A CC knob sweeps the controller value set (0–127)."},
    {"Channel (live ride)", "A CC knob sweeps the channel set (1–16)."},
};

// Size follows the kind of message sent: Program Change and channel pressure take 2 bytes, while
// notes, CCs and pitch bend take 3. In Toggle mode two presses make one on and off cycle; in
// Momentary one press and its release do.
constexpr I kToggleControls[] = {
    {"Mode", "Toggle flips between on and off with each press; Momentary is on while held and off on release."},
    {"Trigger", "What counts as a press: a Note (0–127), a CC (0–127) at or above the Threshold, or a Program change."},
    {"On / Off Message", "The message sent for each state, set by its Status, Data1, Value and Size (2 or 3 bytes)."},
    {"Change Channel",
     "When on, the generated messages are sent on the Output Channel (Ch 1–16) instead of the trigger's channel."},
};
// The trigger comes after the generated message here, the reverse of kControlSplitMenu and
// kCCMapMenu, where the incoming one goes first.
constexpr I kToggleMenu[] = {
    {"Pass Trigger Through", "When on, the trigger message is passed on after the generated one."},
};
// The threshold itself counts as a press: with 64, a CC value of 63 does nothing and 64 fires.
constexpr I kTogglePorts[] = {
    {"Note", "Override the trigger note (0–127)."},
    {"CC #", "Override the trigger CC number (0–127)."},
    {"Threshold", "Override the CC value that counts as a press (0–127)."},
};
// The wording "last data byte" covers both sizes: a 3-byte message ends in its second data byte, a
// 2-byte message in its only one.
constexpr I kToggleLearn[] = {
    {"Note (live ride)", "A CC knob sweeps the trigger note (0–127)."},
    {"CC # (live ride)", "A CC knob sweeps the trigger CC number (0–127)."},
    {"Threshold (live ride)", "A CC knob sweeps the press threshold (0–127)."},
    {"On Value (live ride)", "A CC knob sweeps the last data byte of the on message (0–127)."},
    {"Off Value (live ride)", "A CC knob sweeps the last data byte of the off message (0–127)."},
};

// Controller numbers end at 127, so 128 can mean every controller without taking the place of a
// real one. A value of 100 at 150% would be 150, which Out Max then holds to 127 or less.
constexpr I kCCMapControls[] = {
    {"Source CC",
     "The controller number taken (0–127), or 128 to take every controller. Other messages pass unchanged."},
    {"Dest CC", "The controller number sent instead (0–127)."},
    {"Scale %", "Multiplies the value (0–200%). 100% leaves it unchanged."},
    {"Out Min / Max", "The range the output value is limited to (0–127)."},
};
// If source and destination are the same controller, sending the remapped message second leaves
// the receiver on the remapped value.
constexpr I kCCMapMenu[] = {
    {"Pass Original", "When on, the incoming CC is sent first, then the remapped one."},
};
// Source CC runs to 128 here as well, because the extra value stands for every controller; Dest CC
// must name a real one and stops at 127.
constexpr I kCCMapPorts[] = {
    {"Source CC", "Override the controller number taken (0–128)."},
    {"Dest CC", "Override the controller number sent (0–127)."},
    {"Scale %", "Override the value scale in percent (0–200)."},
    {"Out Min", "Override the lowest output value (0–127)."},
    {"Out Max", "Override the highest output value (0–127)."},
};
// The same five settings and ranges as the port list, including the 128 for every source
// controller.
constexpr I kCCMapLearn[] = {
    {"Source CC (live ride)", "A CC knob sweeps the controller number taken (0–128)."},
    {"Dest CC (live ride)", "A CC knob sweeps the controller number sent (0–127)."},
    {"Scale % (live ride)", "A CC knob sweeps the value scale (0–200%)."},
    {"Out Min (live ride)", "A CC knob sweeps the lowest output value (0–127)."},
    {"Out Max (live ride)", "A CC knob sweeps the highest output value (0–127)."},
};

// A shorter length makes the pattern drift against the bar: 12 steps of 1/16 last 72 ticks, three
// quarter notes, and meet a 4/4 bar line again after three bars.
constexpr I kCCSequencerControls[] = {
    {"Step Bars",
     "Sixteen bars, one per step. Press or drag on a bar to set its CC value (0–127). The step being played is "
     "highlighted."},
    {"Play / Stop", "Arms or disarms the sequencer. It steps only while armed and MIDI clock arrives."},
    {"Step / Random / Reset",
     "Step advances one step by hand, Random fills the steps with random values, Reset returns to the first step."},
    {"Send Changes", "When on, editing the step being played sends its new value at once."},
    {"CC", "The controller number sent (0–127)."},
    {"Channel", "The output channel (Ch 1–16)."},
    {"Division", "The length of one step: 1/4, 1/8, 1/16 or 1/32 note."},
    {"Length", "How many steps loop, counted from the first (1–16)."},
};
// kNoteSequencerPorts has just the channel; a CC pattern also needs to know which controller it
// plays. The step values themselves have no port.
constexpr I kCCSequencerPorts[] = {
    {"CC", "Override the controller number sent (0–127)."},
    {"Channel", "Override the output channel (1–16)."},
};
// These bindings all answer to presses, unlike kNoteSequencerLearn, where the channel follows a
// knob.
constexpr I kCCSequencerLearn[] = {
    {"Run (toggle)", "Each press arms or disarms the sequencer, like Play / Stop."},
    {"Reset (momentary)", "A pad or footswitch sends the sequencer back to its first step."},
    {"Step (momentary)", "Each press advances one step."},
    {"Random (momentary)", "Each press fills the steps with new random values."},
};

// The time is for a sweep over the full range, so a smaller change takes its share: at 1000 ms and
// a steady rate, a jump of 32 glides for about 252 ms (32 / 127 of it).
constexpr I kSmoothControls[] = {
    {"Slew (ms)", "The glide time of a full-range sweep (0–2000 ms). 0 switches smoothing off."},
    {"Threshold", "Jumps up to this size pass at once; larger ones glide (0–127)."},
};
// The threshold is inclusive: with 10, a change from 50 to 60 passes at once and one from 50 to 61
// glides.
constexpr I kSmoothPorts[] = {
    {"Slew ms", "Override the glide time in milliseconds (0–2000)."},
    {"Threshold", "Override the jump threshold (0–127)."},
};
// Across the full travel of a knob, each of its 127 steps is worth nearly 16 ms.
constexpr I kSmoothLearn[] = {
    {"Slew (live ride)", "A CC knob sweeps the glide time live (0–2000 ms)."},
};

// Rate and Quarter notes / cycle exclude each other; the sync switch decides which applies. At 120
// BPM, 4 quarter notes per cycle take 2 seconds, the same speed as 0.5 Hz.
constexpr I kLfoControls[] = {
    {"Waveform", "Shape of the wave: Sine, Triangle, Sawtooth, Square, Random."},
    {"Sync To MIDI Clock",
     "When on, the LFO speed is set by MIDI clock divisions. When off, uses a free-running Hz rate."},
    {"Rate (Hz)", "Speed in cycles per second (when not clock-synced)."},
    {"Quarter notes / cycle", "How many quarter notes per full LFO cycle (when clock-synced)."},
    {"Depth Min / Max", "The CC value range the LFO sweeps between."},
    {"Target CC", "Which CC number the LFO outputs."},
    {"Phase Offset", "Shifts the starting point of the wave (0°–360°)."},
};
// With the reset off, the wave runs on regardless of notes, so two notes half a cycle apart start
// at opposite points of it.
constexpr I kLfoMenu[] = {
    {"Forward Clock", "When on, MIDI Clock ticks pass through to downstream tools."},
    {"Reset On Note", "When on, the LFO restarts from the beginning on each Note On."},
};
// Depth Min / Max is one row among the controls but two ports, because each bound takes a cable of
// its own.
constexpr I kLfoPorts[] = {
    {"Depth Min", "Override the minimum CC value the LFO sweeps to (0–127)."},
    {"Depth Max", "Override the maximum CC value the LFO sweeps to (0–127)."},
    {"Target CC", "Override which CC number the LFO outputs (0–127)."},
};
// The rate row names the free-running mode since the speed comes from quarter notes when synced.
// The live rides use the value of the moving CC, while the one-shot captures its controller
// number.
constexpr I kLfoLearn[] = {
    {"Rate (live ride)", "A CC knob sweeps the LFO rate live (0.1–20 Hz, free-running mode only)."},
    {"Depth Min (live ride)", "A CC knob sweeps the lower CC bound the LFO sweeps to (0–127)."},
    {"Depth Max (live ride)", "A CC knob sweeps the upper CC bound the LFO sweeps to (0–127)."},
    {"Target CC (one-shot)", "Move any CC knob to capture its number as the LFO output CC."},
};

// Between thresholds of 40 and 80, a value of 60 passes and lands halfway, near 64, when remapped
// onto 0 to 127. Outside is the reverse of Between.
constexpr I kThresholdControls[] = {
    {"Mode", "Which values pass: Above, Below, Between or Outside the Low and High thresholds."},
    {"Low / High", "The two thresholds the mode compares with (0–127)."},
    {"Remap Output", "When on, passing values are rescaled onto Remap Min to Remap Max (0–127)."},
};
// The four numbers can be driven by cable; the choice of Mode has no port, so a cable moves the
// thresholds but not the comparison.
constexpr I kThresholdPorts[] = {
    {"Low", "Override the low threshold (0–127)."},
    {"High", "Override the high threshold (0–127)."},
    {"Remap Min", "Override the lower end of the remapped range (0–127)."},
    {"Remap Max", "Override the upper end of the remapped range (0–127)."},
};
// Keeps the four names and ranges of the port list, so both are to be edited together.
constexpr I kThresholdLearn[] = {
    {"Low (live ride)", "A CC knob sweeps the low threshold (0–127)."},
    {"High (live ride)", "A CC knob sweeps the high threshold (0–127)."},
    {"Remap Min (live ride)", "A CC knob sweeps the lower end of the remapped range (0–127)."},
    {"Remap Max (live ride)", "A CC knob sweeps the upper end of the remapped range (0–127)."},
};

// ---- Convert ----

constexpr I kConvertControls[] = {
    {"Input Type",
     "The message type converted: Note On/Off, CC, Poly AT, Ch. Pressure, Pitch Wheel or Program. Other messages pass "
     "unchanged."},
    {"Output Type", "The message type it becomes, from the same list."},
    {"Input CC / Output CC",
     "The controller converted from (0 takes every controller) and the controller number of a CC result (0–127)."},
    {"Also Send Unmodified", "When on, the original message is sent first, then the converted one."},
    {"Exchange Data 1/2", "When on, the two data bytes of the incoming message are swapped before converting."},
};
// kConvertControls gives an input controller of 0 the meaning of every controller, while
// kCCMapControls uses 128 for that; rows about controller numbers cannot be copied between the
// two.
constexpr I kConvertPorts[] = {
    {"Input CC #", "Override the controller converted from (0–127)."},
    {"Output CC #", "Override the controller number of a CC result (0–127)."},
};

// Used by the pnMapper kind. Programs are counted from 0 here, so a device that numbers its
// programs from 1 shows program 0 as 1.
constexpr I kPatchMapControls[] = {
    {"Active Remaps",
     "The remapped program numbers, one row per From → To pair (0–127). Click a row's remove box to delete it, or "
     "Reset All to clear them all."},
    {"From / To / Add", "Pick a From and a To program number in the bottom row, then press Add to create the remap."},
};

// ---- Generate and time ----

constexpr I kClockControls[] = {
    {"BPM", "The tempo of the generated clock (20–300 BPM), 24 ticks per quarter note."},
    {"Transport", "Starts and stops the clock."},
};
// Rounding matters for knobs: 20 to 300 BPM over 127 steps is about 2.2 BPM a step, so position 64
// lands near 161.1 instead of a whole number.
constexpr I kClockMenu[] = {
    {"Send Start", "When on, a MIDI Start message is sent when the clock starts."},
    {"Send Stop", "When on, a MIDI Stop message is sent when the clock stops."},
    {"Round Learned BPM",
     "Stored with the node: whether a tempo ridden by MIDI learn should be rounded to whole BPM. The clock's timing "
     "itself does not round it."},
};
constexpr I kClockPorts[] = {
    {"BPM", "Override the tempo (20–300)."},
};
// The tempo ridden here is the one the Round Learned BPM row of kClockMenu refers to.
constexpr I kClockLearn[] = {
    {"BPM (live ride)", "A CC knob sweeps the tempo live (20–300 BPM)."},
};

// Several rows depend on another choice: Count matters with N times, Choose File with a file
// source, and Note / CC / Min with a trigger other than Manual. The bend figure is 14 bits wide,
// with 8192 as the centre, while the other data values end at 127.
constexpr I kGeneratorControls[] = {
    {"Start / Stop", "Starts or stops sending the steps or the file."},
    {"Panic", "Sends All Notes Off, to silence anything the generator left sounding."},
    {"Source", "What is sent: Steps you build here, a MIDI file, or a SysEx file."},
    {"Step List",
     "The steps in order, four at a time (scroll for more), with their type, channel, data and wait time. Click a step "
     "to select it for editing."},
    {"+ Add",
     "Opens a menu of message kinds and adds a step of the chosen kind: Note On, Note Off, CC, Program, Pitch Bend, "
     "Aftertouch or SysEx."},
    {"Step Editor",
     "Edits the selected step's channel and data: note, CC number, program, bend (0–16383) or pressure."},
    {"Choose File / Reload",
     "With a MIDI or SysEx source, pick the file to send, or read it again after it changed on disk."},
    {"Repeat", "Once, N times, or Loop, which repeats forever (∞)."},
    {"Count", "How many times N times plays (1–999)."},
    {"Trigger", "What starts the generator: Manual (the Start button), a Note, or a CC."},
    {"Note / CC / Min", "The trigger note, or the trigger CC number and the least value that fires it (0–127)."},
};

// At 120 BPM an interval of 1/8 is 250 ms, dotted 375 and triplet about 167. These stretch with
// the incoming clock, whereas Delay (ms) stays fixed.
constexpr I kDelayControls[] = {
    {"Sync To MIDI Clock",
     "When on, the delay is a musical interval of the incoming MIDI clock. When off, a time in milliseconds."},
    {"Delay (ms)", "The delay time when not clock-synced (0–10000 ms)."},
    {"Interval", "The delay when clock-synced, from 1/32 to 2 bars, with triplet (T) and dotted (.) values."},
};
// Says "themselves" because the ticks set the delay whether or not they are forwarded.
constexpr I kDelayMenu[] = {
    {"Forward Clock", "When on, the MIDI Clock ticks themselves pass through to downstream tools."},
};
// The port ends at 5000 ms and the Delay control at 10000, so the rows keep separate figures.
constexpr I kDelayPorts[] = {
    {"Delay ms", "Override the delay time in milliseconds (0–5000)."},
};
// Follows the port's range of 0 to 5000 ms, not the longer one of the control.
constexpr I kDelayLearn[] = {
    {"Delay (live ride)", "A CC knob sweeps the delay time live (0–5000 ms)."},
};

// The figure is a limit in each direction: ±10 on a velocity of 100 allows 90 to 110, a span of
// 20.
constexpr I kHumanizeControls[] = {
    {"Velocity ±", "The largest random change of a note's velocity, up or down (0–64)."},
    {"Timing ±ms", "The largest random shift of a note's timing (0–500 ms)."},
};
// The velocity spread goes to 127 here, where the control stops at 64; the timing spread has the
// same 500 ms limit in both.
constexpr I kHumanizePorts[] = {
    {"Velocity ±", "Override the velocity spread (0–127)."},
    {"Timing ±ms", "Override the timing spread in milliseconds (0–500)."},
};
// Repeats the two port ranges, so a new limit for the spread has to be entered in both lists.
constexpr I kHumanizeLearn[] = {
    {"Velocity ± (live ride)", "A CC knob sweeps the velocity spread live (0–127)."},
    {"Timing ±ms (live ride)", "A CC knob sweeps the timing spread live (0–500 ms)."},
};

// Strength works as a switch, not as a blend: 1% and 100% both snap fully. Lookahead is a share of
// the grid, so on a 1/8 grid of 12 ticks, 25% reaches 3 ticks ahead of the line.
constexpr I kQuantizeControls[] = {
    {"Grid", "The rhythmic grid notes snap to: 1/4, 1/8, 1/16, 1/32, Triplet 1/8 or Dotted 1/8."},
    {"Strength", "At 0% notes pass unquantized; any higher value snaps them to the grid (0–100%)."},
    {"Lookahead", "How early before a grid line a note may arrive and still snap to it (0–100% of the grid)."},
};
// The range is that of a plain CC value, not a percentage; what counts is whether it is 0.
constexpr I kQuantizePorts[] = {
    {"Strength", "Override the strength: 0 passes notes unquantized, anything higher snaps them (0–127)."},
};
// Shares the port's 0 to 127 scale. Since any value above 0 snaps, the knob acts at the bottom of
// its travel and nowhere else.
constexpr I kQuantizeLearn[] = {
    {"Strength (live ride)",
     "A CC knob rides the strength: 0 lets notes through unquantized, anything higher snaps them (0–127)."},
};

// ---- Utility ----

constexpr I kRoundRobinControls[] = {
    {"Pool Size", "How many channels the notes are spread over (2–16)."},
    {"Start Channel", "The first channel of the pool (Ch 1–16). The pool wraps past channel 16."},
    {"Allocation", "Round Robin takes the channels in turn; LRU takes the channel used least recently."},
};
// The size combines with Start Channel: a pool of 4 starting at channel 15 uses 15, 16, 1 and 2.
constexpr I kRoundRobinPorts[] = {
    {"Pool Size", "Override the number of channels in the pool (2–16)."},
};

// The velocity scale starts at 1% because a Note On copy scaled to velocity 0 would mean a
// release. A scale of 50% turns a velocity of 100 into 50.
constexpr I kDuplicateControls[] = {
    {"Output Channel", "The channel of the copy: Same keeps the original's channel, or Ch 1–16."},
    {"Transpose", "Semitones added to note copies (-48 to +48)."},
    {"Velocity Scale %", "The velocity of Note On copies, in percent of the original (1–200%)."},
    {"Delay (ms)", "How long after the original the copy is sent (0–5000 ms)."},
};
// The port ranges are stated on their own and run wider than the controls for transposition and
// velocity scale; the delay has the same 5000 ms in both.
constexpr I kDuplicatePorts[] = {
    {"Transpose", "Override the copy's transposition in semitones (-127 to +127)."},
    {"Velocity Scale %", "Override the copy's velocity scale in percent (0–200)."},
    {"Delay (ms)", "Override the copy's delay in milliseconds (0–5000)."},
};
// Transposition and delay can be learned; the velocity scale has a port but no learn row.
constexpr I kDuplicateLearn[] = {
    {"Transpose (live ride)", "A CC knob sweeps the copy's transposition live (-127 to +127 semitones)."},
    {"Delay (live ride)", "A CC knob sweeps the copy's delay live (0–5000 ms)."},
};

// Sustain Off goes along with All Notes Off because a held pedal can keep notes ringing after
// their note-offs. Two messages on 16 channels make 32. The value -1 lies outside the controller
// numbers, so it can mean none.
constexpr I kPanicControls[] = {
    {"Send Panic Now", "Sends All Notes Off and Sustain Off on all 16 channels at once."},
    {"Trigger CC", "A controller that sends the panic when it arrives (0–127), or -1 for none."},
    {"Trigger Value", "The least value of the Trigger CC that sends the panic (0–127)."},
};
// The range begins at 0, so the -1 for no trigger belongs to the control alone. The trigger value
// is a least value: with 64, both 64 and 127 fire.
constexpr I kPanicPorts[] = {
    {"Trigger CC", "Override the trigger controller number (0–127)."},
    {"Trigger Value", "Override the least trigger value (0–127)."},
};

// The rows follow the path of a message: its type, which number matches, the least value and the
// channel decide whether it fires, and the shortcut and mode say what is pressed. Any Value makes
// the number below it irrelevant.
constexpr I kKeystrokeControls[] = {
    {"Type", "The message that fires the keystroke: Note On, Note Off, CC, Program Change or Any."},
    {"Any Value", "When on, any note, CC number or program fires; when off, only the one chosen below."},
    {"Note / CC # / Program", "The one note, controller or program number that fires (0–127)."},
    {"Min Value", "The least velocity (Note On) or CC value that fires (0–127)."},
    {"Channel", "Any channel, or only Ch 1–16."},
    {"Shortcut",
     "The key the node presses. Click Rec and press a key on the computer keyboard to record it; the modifier boxes "
     "switch each modifier on or off, and the layout box (QWERTY or AZERTY) decides how keys are named."},
    {"Mode / Delay (ms)",
     "Press + Release, Key Down only or Key Up only. For Press + Release, Delay holds the key down that long (0–5000 "
     "ms)."},
};
// The least value concerns Note On and CC triggers; a Program Change carries no second value to
// compare.
constexpr I kKeystrokePorts[] = {
    {"Min Value", "Override the least velocity or CC value that fires (0–127)."},
};
// One live ride and four captures. The captures match the number and channel fields of
// kKeystrokeControls, so a new trigger type would need a row in both lists.
constexpr I kKeystrokeLearn[] = {
    {"Min Value (live ride)", "A CC knob sweeps the least velocity or CC value that fires (0–127)."},
    {"Note (one-shot)", "Press a key to capture its note number as the trigger note."},
    {"CC # (one-shot)", "Move any CC knob to capture its number as the trigger CC."},
    {"Program (one-shot)", "Send a program change to capture its number as the trigger program."},
    {"Channel (one-shot)", "Press a key/knob on any channel to set the trigger channel to that channel."},
};

// This kind has no MIDI input or output, so it has no ports, menu or learn rows.
constexpr I kNotesControls[] = {
    {"Text", "Click into the note and type. Drag its corner to resize it."},
};

// ---- Input ----

constexpr I kKeyboardControls[] = {
    {"Keys", "Click a key to play its note; release the mouse to end it."},
    {"Channel / Velocity", "The output channel (1–16) and the velocity of every note (0–127)."},
    {"Octave", "Shifts the keyboard by whole octaves (-2 to +2)."},
};

// Each letter row has seven keys, Z to M and Q to U, one for each white key of an octave, which is
// why two rows make two octaves.
constexpr I kKeyInputControls[] = {
    {"Base Octave",
     "The octave of the lower key row (0–8): the Z–M row and the Q–U row play like two octaves of a piano."},
    {"Velocity", "The velocity of every note (0–127)."},
    {"Channel", "The output channel (1–16)."},
};

// With Center 64 and Range 3, values from 61 to 67 count as resting and 64 is sent; 68 is the
// first above that gets through. This keeps a stick that does not settle exactly from sending a
// stream of CCs.
constexpr I kHidControls[] = {
    {"Device", "Choose the game controller or HID device to read."},
    {"Channel", "The channel the CC messages are sent on (1–16)."},
    {"Center", "The value sent while an element rests in its deadzone (0–127)."},
    {"Range", "How far from Center a value may be and still count as resting (±0–20). 0 turns the deadzone off."},
};

// ---- MPE ----

constexpr I kMpeDistributorControls[] = {
    {"Zone", "Lower (manager channel 1) or Upper (manager channel 16)."},
    {"Member Channels", "How many channels the notes are spread over (1–15)."},
    {"Bend Range", "The per-note pitch-bend range sent to the synth, in semitones (1–96)."},
    {"Auto-send MPE Config", "When on, the MPE configuration is sent before the first note."},
};

// Notes that had their own channels share one after the merge, and pitch bend acts on a whole
// channel. With two notes held, a bend meant for one moves both, which is the reason to be able to
// switch it off.
constexpr I kMpeMergeControls[] = {
    {"Zone", "The incoming MPE zone: Lower or Upper."},
    {"Member Channels", "How many member channels the zone has (1–15)."},
    {"Target Channel", "The single output channel (Ch 1–16)."},
    {"Preserve Pitch Bend", "When on, per-note pitch bend is passed on to the output channel."},
    {"Preserve Pressure", "When on, per-note pressure is passed on to the output channel."},
};

// A lower zone counts its members up from channel 2 and an upper zone down from 15. Fifteen
// members therefore take all channels besides the manager's, and leave no room for a second zone.
constexpr I kMpeZoneSetupControls[] = {
    {"Zone", "The zone to configure: Lower or Upper."},
    {"Member Channels", "How many member channels the zone announces (1–15)."},
    {"Bend Range", "The pitch-bend range announced to every member, in semitones (1–96)."},
    {"Send MPE Config Now", "Sends the MPE configuration message at once."},
};

// The function names and arguments are what a user types, so they have to match the script runtime
// exactly. A call such as onMidi(0x90, 60, 100) is a Note On for note 60 on channel 1.
constexpr I kScriptControls[] = {
    {"Language", "JavaScript, Lua, or AppleScript."},
    {"Code Editor", "Write your script here. Use onMidi(status, data1, data2) as the entry point."},
    {"Save Script", "Compiles and installs the script. The green dot means it's running."},
    {"Log Panel", "Shows output from log() calls and any script errors."},
    {"Available Functions",
     "send(s,d1,d2): forward message. block(): suppress message. inject(bytes): reinject from top. delay(ms,fn): "
     "schedule. log(msg): print to log panel. setLabel(str): set node label."},
};

// The rows are in working order: the type narrows the list, a component is picked from it, and
// Load creates it before its view can be embedded.
constexpr I kAUv3HostControls[] = {
    {"Type", "Filters the available AUv3 components by category: Instrument, MIDI FX, or Audio FX."},
    {"Plugin", "Selects the discovered AUv3 component to host."},
    {"Load / Unload", "Instantiates or releases the selected AUv3 component."},
    {"Embed UI", "When on, shows the plugin's custom AU view inside the node if the plugin provides one."},
};

// ---- Expressions ----

constexpr I kConstantControls[] = {
    {"Value", "The number sent on the blue value cable (0–127)."},
};
// The constant has the same 128 values as a CC, so the knob reaches every one of them.
constexpr I kConstantLearn[] = {
    {"Value (live ride)", "A CC knob sweeps the constant value live (0–127)."},
};

// The second row stays general because which parameters appear depends on the operation chosen in
// the first.
constexpr I kManipulatorControls[] = {
    {"Operation", "Select the math operation to apply to the inputs."},
    {"Scale/Offset/Clamp", "Additional parameters shown depending on selected operation."},
};
// The letters are the ones used in the manipulator summary, so renaming a port affects that text
// too.
constexpr I kManipulatorPorts[] = {
    {"A", "First operand for the math operation (0–127)."},
    {"B", "Second operand (0–127)."},
    {"C", "Third operand — used in clamp and blend operations (0–127)."},
    {"D", "Fourth operand (0–127)."},
};

// The comparison is strict in A > Threshold: with 64, an input of 64 gives the False Value and 65
// the True Value.
constexpr I kLogicControls[] = {
    {"Operation", "The comparison to perform (e.g. A > Threshold, A > B)."},
    {"Threshold", "The comparison reference value for single-input operations."},
    {"True/False Value", "Output value when the condition is true or false."},
};
// Uses the port letters of kManipulatorPorts with roles of its own, so the two lists stay
// separate.
constexpr I kLogicPorts[] = {
    {"A", "First value input for the comparison (0–127)."},
    {"B", "Second value input — used in two-operand comparisons like A > B (0–127)."},
    {"C", "Third value input (0–127)."},
    {"D", "Fourth value input (0–127)."},
};

// For a Note On of 0x90, 60, 100 the three fields read 60, 100 and channel 1. What Data 1 and Data
// 2 mean depends on the message, which is why the text names both cases.
constexpr I kDataReaderControls[] = {
    {"Field", "What is read from each message: Data 1 (note or CC number), Data 2 (velocity or value) or Channel."},
    {"Filter", "Which messages are read: Any, Note On, Note Off, CC, or one Specific CC."},
    {"CC#", "The controller read with the Specific CC filter (0–127)."},
};

// With a range of 0 to 3 and a step of 1, wrapping counts 0, 1, 2, 3, 0, while without it the
// count stays at 3.
constexpr I kCounterControls[] = {
    {"Min / Max", "The range of the count (0–127). The count starts at Min."},
    {"Step", "How much each trigger adds (1–64)."},
    {"Wrap", "When on, the count wraps around past Max; when off, it stops there."},
    {"Trigger", "What advances the count: Any message, Note On, Note Off, or a CC (Trigger CC at or above Threshold)."},
    {"Reset Enabled / Reset Note", "When on, a Note On of the Reset Note (0–127) sets the count back to Min."},
};

// Shared by the nrpnAssembler and rpnAssembler kinds, so it leaves out the controller numbers,
// which differ; each summary names its own four.
constexpr I kAssemblerControls[] = {
    {"Pass Original CCs", "When on, the four original CCs are also sent after each assembled event."},
    {"Held Messages",
     "CCs of an unfinished sequence are held back, and released unchanged when the sequence breaks off or stalls for "
     "50 ms."},
};

// The four lists have the same type, so nothing but their position tells them apart. A kind that
// skips one must pass {} in its place; otherwise ports, for instance, would appear as header menu
// items.
ToolHelpEntry make(std::string_view summary, List controls = {}, List menu = {}, List ports = {}, List learn = {}) {
    // The learn flag is worked out from the list, so it cannot disagree with the rows: a kind
    // without learn rows reports false.
    return ToolHelpEntry{summary, controls, menu, ports, !learn.empty(), learn};
}

}  // namespace

bool operator==(const ToolHelpEntry& a, const ToolHelpEntry& b) {
    // A std::span has no equality of its own, so the lists are compared row by row. Two entries
    // with equal text are equal even when their rows lie in different arrays.
    auto same = [](List x, List y) { return std::ranges::equal(x, y); };
    return a.summary == b.summary && same(a.controls, b.controls) && same(a.headerMenuItems, b.headerMenuItems) &&
           same(a.valuePorts, b.valuePorts) && a.hasMidiLearn == b.hasMidiLearn && same(a.midiLearn, b.midiLearn);
}

// Builds the entry anew on each call. This is cheap, as the lists are handed over as views of the
// arrays above.
ToolHelpEntry ToolHelpEntry::entry(ToolType type) {
    using T = ToolType;
    // Has no default label, so a compiler that checks switches over enumerations can report a kind
    // added without help text.
    switch (type) {
        // Also the entry returned for a value outside the enumeration, so this case has to keep
        // returning directly or the fallback at the end would call itself without end.
        case T::midiIn:
            return make(
                "Receives MIDI from an external device or virtual port. This is the entry point for MIDI data into "
                "your modular.",
                kMidiInControls);
        case T::midiOut:
            return make(
                "Sends MIDI to an external device or creates a virtual output port that other apps can receive from.",
                kMidiOutControls, kMidiOutMenu);
        // The {} holds the place of the header menu, so that kMonitorPorts arrives as ports.
        case T::messageList:
            return make(
                "Displays a live list of MIDI messages passing through this point in the modular. Shows Time, Type, "
                "Channel, Data, and Raw hex columns for each message. Also accepts blue value-cable connections to "
                "show value changes inline alongside MIDI traffic. Useful for debugging.",
                kMonitorControls, {}, kMonitorPorts);
        case T::chordDetector:
            return make(
                "Detects and displays chords from active notes in real time. Shows a chromatic circle with highlighted "
                "pitch classes, the chord name, and a history of recent chords. All messages pass through unchanged.",
                kChordDetectorControls);
        case T::transpose:
            return make(
                "Shifts note pitch up or down by a fixed number of semitones. Affects Note On and Note Off messages.",
                kTransposeControls, kTransposeMenu, kTransposePorts, kTransposeLearn);
        case T::split:
            return make(
                "Splits the keyboard at a chosen note. Notes in the selected zone are moved to a different MIDI "
                "channel.",
                kSplitControls, kSplitMenu, kSplitPorts, kSplitLearn);
        case T::monophonic:
            return make(
                "Converts polyphonic input to monophonic by only passing one note at a time. Useful for mono synths.",
                kMonoControls);
        case T::keyMapper:
            return make(
                "Remaps individual note numbers to different note numbers. Each of the 128 MIDI notes can be mapped "
                "independently.",
                kNoteMapControls);
        case T::microTuner:
            return make(
                "Applies microtonal tuning by adding pitch bend per note. Each pitch class (C, C#, D…) gets a cent "
                "offset.",
                kMicroTunerControls, {}, kMicroTunerPorts);
        case T::durationTool:
            return make(
                "Enforces a minimum note duration. Short notes are lengthened to the specified time. Useful as a gate "
                "tool.",
                kGateControls, {}, kGatePorts);
        case T::chord:
            return make("Adds harmony notes to each incoming note, turning single notes into chords.", kChordControls);
        case T::scale:
            return make(
                "Quantizes notes to the nearest note in a musical scale. Out-of-scale notes are moved to the closest "
                "allowed pitch.",
                kScaleControls);
        case T::arp:
            return make(
                "Turns held notes into an arpeggio pattern. Requires a MIDI Clock source upstream to set the tempo.",
                kArpControls, {}, {}, kArpLearn);
        case T::latch:
            return make("Holds notes after you release the keys. Notes sustain until explicitly stopped.",
                        kLatchControls);
        case T::strum:
            return make("Adds a strum effect to chords by delaying each note slightly, simulating a guitar strum.",
                        kStrumControls, {}, kStrumPorts, kStrumLearn);
        case T::looper:
            return make(
                "MIDI loop recorder. Records notes, CCs, pitch bend, aftertouch, and NRPN components. Overdubs and "
                "plays back synced to MIDI clock. Click the yellow ? for the full manual.",
                kLooperControls, kLooperMenu, kLooperPorts, kLooperLearn);
        // Two empty lists stand for the menu and the ports; the learn rows have to come fifth to
        // set the learn flag.
        case T::playheads:
            return make(
                "Multi-playhead piano roll sequencer. Draw notes directly in the grid, then play them back through up "
                "to 4 independent colored playheads, each with its own style, tempo, start offset, pitch, and channel. "
                "Creates canons, polyrhythms, and evolving counterpoint from a single phrase.",
                kPlayheadsControls, {}, {}, kPlayheadsLearn);
        // Pairs its own controls, ports and learn rows with the menu it shares with ccSequencer.
        case T::noteSequencer:
            return make("Outputs a 16-step note pattern from incoming MIDI clock. It has no internal clock.",
                        kNoteSequencerControls, kStepSequencerMenu, kNoteSequencerPorts, kNoteSequencerLearn);
        case T::bounceArp:
            return make("Generates clock-locked bouncing note triggers from a clean 16-column note surface.",
                        kBounceArpControls, kBounceArpMenu, kBounceArpPorts, kBounceArpLearn);
        case T::velocityModifier:
            return make(
                "Scales and shifts note velocity values. Use it to make notes louder, softer, or compress the dynamic "
                "range.",
                kVelocityControls, kVelocityMenu, kVelocityPorts, kVelocityLearn);
        case T::curveTransformer:
            return make(
                "Reshapes velocity or CC values using a curve function. Makes response feel softer or more aggressive.",
                kShapeControls, {}, kShapePorts, kShapeLearn);
        case T::randomizer:
            return make(
                "Randomizes selected MIDI values within a range. Adds variation and unpredictability to your "
                "performance.",
                kRandomizerControls, {}, kRandomizerPorts);
        case T::channelFilter:
            return make(
                "Passes or blocks messages based on their MIDI channel. Only channel voice messages are filtered; "
                "system messages always pass.",
                kChannelFilterControls);
        case T::channelRouter:
            return make(
                "Remaps MIDI channels. Messages arriving on one channel can be sent out on a different channel.",
                kChannelRouterControls);
        case T::filter:
            return make("Filters messages by type. Choose which MIDI message types pass through and which are blocked.",
                        kFilterControls);
        case T::voiceFilter:
            return make("Filters MIDI channel messages and SysEx by type and channel.", kVoiceFilterControls);
        case T::sysCommonFilter:
            return make("Filters MIDI System Common messages.", kSysCommonFilterControls);
        case T::realTimeFilter:
            return make("Filters MIDI Real-Time messages like Clock and transport controls.", kRealTimeFilterControls);
        // Dividing 24 ticks per quarter note by 2 leaves 12, which a receiver hears as half the
        // tempo.
        case T::clockDivider:
            return make(
                "Forwards every Nth incoming MIDI Clock tick (0xF8). Other messages pass through unchanged. Use to "
                "derive a slower clock from a faster one.",
                kClockDividerControls, kClockDividerMenu, kClockDividerPorts, kClockDividerLearn);
        case T::controlSplit:
            return make(
                "Processes CC messages: filter by CC number, invert, limit range, rescale, remap to a different CC or "
                "channel.",
                kControlSplitControls, kControlSplitMenu, kControlSplitPorts, kControlSplitLearn);
        case T::set:
            return make(
                "Overrides specific values in MIDI messages. Force notes, velocity, channel, CC, or other values to "
                "fixed values.",
                kOverrideControls, {}, kOverridePorts, kOverrideLearn);
        case T::toggle:
            return make(
                "Converts a trigger (note or CC) into toggle or momentary on/off states. Outputs custom MIDI values "
                "for each state.",
                kToggleControls, kToggleMenu, kTogglePorts, kToggleLearn);
        case T::ccMap:
            return make("Remaps one CC number to another, with optional scaling and range limiting.", kCCMapControls,
                        kCCMapMenu, kCCMapPorts, kCCMapLearn);
        // Takes the same menu list as noteSequencer, so both kinds describe forwarding and reset
        // in the same words.
        case T::ccSequencer:
            return make("Outputs a 16-step CC pattern from incoming MIDI clock. It has no internal clock.",
                        kCCSequencerControls, kStepSequencerMenu, kCCSequencerPorts, kCCSequencerLearn);
        case T::smooth:
            return make(
                "Smooths CC value changes over time, preventing sudden jumps. Creates gradual transitions between "
                "values.",
                kSmoothControls, {}, kSmoothPorts, kSmoothLearn);
        case T::lfo:
            return make(
                "Generates a repeating CC waveform (like a synthesizer LFO). Outputs CC messages that modulate a "
                "parameter over time.",
                kLfoControls, kLfoMenu, kLfoPorts, kLfoLearn);
        case T::threshold:
            return make(
                "Gates CC values based on thresholds. Only passes values in a certain range, or converts to on/off.",
                kThresholdControls, {}, kThresholdPorts, kThresholdLearn);
        case T::eventConverter:
            return make(
                "Converts one MIDI message type to another. For example, turn Note On into CC, or CC into Aftertouch.",
                kConvertControls, {}, kConvertPorts);
        case T::pnMapper:
            return make(
                "Remaps Program Change numbers. Each of the 128 program numbers can be mapped to a different one.",
                kPatchMapControls);
        // The tools named in this summary say in their own texts that they need a clock, so the
        // three are to be kept in agreement.
        case T::timingClock:
            return make("Generates MIDI Timing Clock messages at a set BPM. Required by Arp and Quantize tools.",
                        kClockControls, kClockMenu, kClockPorts, kClockLearn);
        case T::midiGenerator:
            return make(
                "Generates and sends custom MIDI messages. Build step sequences, load MIDI files, or send SysEx dumps.",
                kGeneratorControls);
        case T::delay:
            return make(
                "Delays all MIDI messages by a fixed time or a musical clock interval. Messages are held and forwarded "
                "after the delay.",
                kDelayControls, kDelayMenu, kDelayPorts, kDelayLearn);
        case T::humanize:
            return make("Adds random variation to timing and velocity, making mechanical sequences sound more human.",
                        kHumanizeControls, {}, kHumanizePorts, kHumanizeLearn);
        case T::quantize:
            return make("Snaps note timing to a rhythmic grid. Requires a MIDI Clock source upstream.",
                        kQuantizeControls, {}, kQuantizePorts, kQuantizeLearn);
        case T::roundRobin:
            return make(
                "Distributes notes across multiple MIDI channels in rotation. Useful for polyphonic synths with "
                "per-voice channels.",
                kRoundRobinControls, {}, kRoundRobinPorts);
        case T::duplicate:
            return make(
                "Duplicates each message, sending both the original and a modified copy. Useful for layering sounds.",
                kDuplicateControls, {}, kDuplicatePorts, kDuplicateLearn);
        case T::panic:
            return make("Sends All Notes Off and Sustain Off on all 16 channels. Use it to silence stuck notes.",
                        kPanicControls, {}, kPanicPorts);
        case T::keystroke:
            return make(
                "Triggers computer keystrokes from MIDI messages. Map notes, CCs, or program changes to keyboard "
                "shortcuts.",
                kKeystrokeControls, {}, kKeystrokePorts, kKeystrokeLearn);
        case T::notes:
            return make(
                "A resizable sticky note for annotations and reminders in the graph. Has no MIDI input or output — "
                "it's a pure visual comment attached to your patch.",
                kNotesControls);
        case T::keyboard:
            return make("An on-screen piano keyboard that generates MIDI notes when you click the keys.",
                        kKeyboardControls);
        case T::keyboardInput:
            return make("Converts computer keyboard presses into MIDI notes. Use QWERTY keys as a musical keyboard.",
                        kKeyInputControls);
        case T::hid:
            return make(
                "Converts game controller and HID device input into MIDI CC messages. Connects to USB or Bluetooth HID "
                "devices such as gamepads, joysticks, and multi-axis controllers. Each HID element (axis, button, hat "
                "switch) is automatically mapped to a MIDI CC number derived from its element cookie. The raw value is "
                "normalized from the element's logical range to 0–127.",
                kHidControls);
        case T::mpeDistributor:
            return make(
                "Converts standard polyphonic MIDI to MPE by assigning each note its own channel. Enables independent "
                "pitch bend, pressure, and brightness per note for MPE synthesizers.",
                kMpeDistributorControls);
        case T::mpeMerge:
            return make(
                "Collapses MPE (channel-per-note) back to standard MIDI on a single output channel. Useful for feeding "
                "MPE data into non-MPE instruments.",
                kMpeMergeControls);
        case T::mpeZoneSetup:
            return make(
                "Sends an MPE Configuration message (RPN 6) to initialize your MPE synthesizer. All incoming messages "
                "pass through unchanged.",
                kMpeZoneSetupControls);
        case T::script:
            return make(
                "Write custom MIDI processing logic in JavaScript, Lua, or AppleScript. Full access to message data "
                "with send, block, inject, delay, and more.",
                kScriptControls);
        case T::auv3Host:
            return make(
                "Hosts an AUv3 plugin inside the canvas. Choose an Instrument, MIDI FX, or Audio FX component, load "
                "it, and embed the plugin's custom editor directly in the node when available.",
                kAUv3HostControls);
        // The learn rows are what make this kind report MIDI learn, although it has neither menu
        // nor ports.
        case T::constant:
            return make(
                "Outputs a fixed numeric value (0–127) via a blue value cable. Connect to parameter ports on other "
                "nodes to set a constant value.",
                kConstantControls, {}, {}, kConstantLearn);
        case T::manipulator:
            return make(
                "Performs math operations on up to 4 value inputs (A, B, C, D) connected via blue cables. Outputs the "
                "result.",
                kManipulatorControls, {}, kManipulatorPorts);
        case T::logic:
            return make(
                "Evaluates a logical condition on value inputs and outputs either the True Value or False Value.",
                kLogicControls, {}, kLogicPorts);
        case T::dataReader:
            return make(
                "Passes MIDI through unchanged but reads a field from each matching message and outputs it as a value "
                "via a blue cable.",
                kDataReaderControls);
        case T::counter:
            return make(
                "Passes MIDI through and increments a counter each time a trigger message arrives. Outputs the current "
                "counter value.",
                kCounterControls);
        // Controllers 99 and 98 carry the high and low 7 bits of the parameter number, and 6 and
        // 38 those of the value. Parameter 300 is thus 99 = 2 and 98 = 44, as 2 × 128 + 44 = 300.
        case T::nrpnAssembler:
            return make(
                "Assembles sequences of 4 CCs (99, 98, 6, 38) into single synthetic NRPN events. Facilitates routing "
                "complex NRPN data.",
                kAssemblerControls);
        // Has a summary and nothing else: the default arguments of make() leave the four lists
        // empty and the learn flag false.
        case T::nrpnDisassembler:
            return make(
                "Converts synthetic NRPN events back into standard 4-CC sequences for output to MIDI hardware.");
        // Differs from the NRPN form in the pair that selects the parameter, 101 and 100 instead
        // of 99 and 98; the value pair is the same, so the controls list can be shared.
        case T::rpnAssembler:
            return make("Assembles sequences of 4 CCs (101, 100, 6, 38) into single synthetic RPN events.",
                        kAssemblerControls);
        // Summary alone, like nrpnDisassembler, as there is nothing to set.
        case T::rpnDisassembler:
            return make("Converts synthetic RPN events back into standard 4-CC sequences.");
    }
    // A value outside the enumeration (only a corrupted cast makes one) reads
    // as the first kind, as the catalogue's own lookups do.
    return entry(ToolType::midiIn);
}

}  // namespace qv
