// ChordData: the chord vocabulary (51 templates, 12 sharp note names) and the
// recognition that names the chord a set of held pitch classes forms.
// The tables are built once and never change, so everything here is safe to
// call from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::ChordData {

struct ChordTemplate {
    std::string suffix;          // appended to the root's name; empty for the major triad
    std::vector<int> intervals;  // semitones above the root, ascending, 0..11, always with 0
    int priority = 0;            // added to the score of a match
    bool operator==(const ChordTemplate&) const = default;
};

// "C", "C#", ... "B", indexed by pitch class.
const std::vector<std::string>& noteNames();
// The one octave numbering of every note name the programs show: middle C,
// note 60, is in octave 4 (so 0 is in octave -1, 127 in octave 9). Floor
// division: a note below 0 still gets the octave below.
int noteOctave(int note);
// Sharp name and octave without a space: 60 is "C4", 61 "C#4", 0 "C-1".
std::string noteName(int note);
// The templates in table order; among equal scores the earlier one wins.
const std::vector<ChordTemplate>& chordTemplates();

// The chord name for the held pitch classes (any order, repeats allowed) with
// lowestMIDINote as the bass, or none. Pitch classes outside 0..11 are reduced
// modulo 12 so they can never index past the name table.
std::optional<std::string> detectChordName(const std::vector<int>& activePitchClasses, int lowestMIDINote);

}  // namespace qv::ChordData
