// The release notes that ship with the program, newest first. Only the first
// entry is shown; the rest are kept as the record of what each release brought.
#include "Quorvane/app/WhatsNewWindow.h"

namespace qv::app {
namespace {

using Tag = ReleaseEntry::Item::Tag;
using Item = ReleaseEntry::Item;

// Puts the optional parts last, so most entries name just version, date and items. An entry that
// sets current must also pass a hero, since defaults can be left out only from the right.
ReleaseEntry entry(std::string version, std::string date, std::vector<Item> items,
                   std::optional<ReleaseEntry::Hero> hero = std::nullopt, bool current = false) {
    // The braces fill ReleaseEntry's members in the order they are declared: version, date,
    // isCurrent, items, hero. That is why current sits in the middle here although it is the last
    // parameter; moving a member in the struct means moving its value here. The parameters are
    // taken by value and moved on, so the strings and vectors of an entry are not copied a second
    // time.
    return {std::move(version), std::move(date), current, std::move(items), std::move(hero)};
}

}  // namespace

// The reference points to a function-local static, so it stays valid after the call and callers
// need not copy the list. The window's constructor uses it as its default argument.
const std::vector<ReleaseEntry>& releases() {
    // The lambda is called on the spot: the vector can be filled step by step and still end up
    // const. The language runs this initialiser once, on the first call, even if several threads
    // arrive together.
    static const std::vector<ReleaseEntry> list = [] {
        std::vector<ReleaseEntry> l;
        // This entry must stay in front, because the view takes entries.front() without looking at
        // the flag. The final true sets isCurrent, which brings the badge and the unmuted look; a
        // newer release placed above takes over both the position and the flag. With no items
        // there are no cards, and the empty subtitle makes the banner leave that label out.
        l.push_back(entry("1.0", "September 2026", {}, ReleaseEntry::Hero{"🎉", "Quorvane 1.0", ""}, true));
        // Without a hero the section has no banner, and current falls back to false, so the cards
        // of this entry would be drawn muted.
        l.push_back(entry("0.6.5", "May 2026",
                          {{"✨", Tag::improved, "UI Improvements", "Smoother scrolling and clearer labels throughout."},
                           {"🩹", Tag::fix, "Minor Bug Fixes", "Small fixes for rare crashes and glitches."}}));
        // The hero's icon is a lookup key as well as a picture: heroStyle compares the whole UTF-8
        // string. This one ends in the variation selector U+FE0F, and losing it in an edit would
        // turn the sequencer banner into the fallback one.
        l.push_back(
            entry("0.6.4", "April 2026",
                  {{"🎛️", Tag::feature, "Playheads", "One phrase played by up to four playheads at once."},
                   {"🎹", Tag::feature, "Note Sequencer", "Draw notes on a grid and play them in time."},
                   {"🎚️", Tag::feature, "CC Step Sequencer", "Step through controller values in rhythm."},
                   {"🔀", Tag::feature, "Directions", "Forward, backward, ping-pong and random playback."},
                   {"🩹", Tag::fix, "Clock Drift", "Sequencers stay locked to the clock over long sessions."}},
                  ReleaseEntry::Hero{"🎛️", "3 New Sequencers!!!",
                                     "Featuring Playheads: one melody, multiple moving interpretations."}));
        // The last description carries a credit. descriptionRuns cuts it at the first "(" and the
        // card shows "(Shoutout to our beta testers)" in green; an earlier parenthesis in the same
        // text would keep it all white.
        l.push_back(entry("0.6.3", "April 2026",
                          {{"⚡️", Tag::improved, "Faster Canvas", "Large studios draw and pan faster."},
                           {"🎯", Tag::feature, "MIDI Learn", "Bind any control to a knob by moving it."},
                           {"📋", Tag::feature, "Copy Messages", "Copy selected messages as a plain-text table."},
                           {"🧭", Tag::feature, "Endpoint Search",
                            "Find sources and destinations by name. (Shoutout to our beta testers)"}}));
        // Item icons are plain text on the card. The card's colours follow the tag, so an icon can
        // change freely without touching the look.
        l.push_back(entry("0.6.2", "April 2026",
                          {{"🎲", Tag::feature, "Randomizer", "Add controlled randomness to notes and velocities."},
                           {"🪞", Tag::feature, "Mirror", "Reflect notes around a pivot pitch."},
                           {"⏱️", Tag::feature, "Delay", "Echo notes with feedback and timing in beats."},
                           {"🎼", Tag::feature, "Scale Lock", "Keep every note inside the chosen scale."},
                           {"🧮", Tag::feature, "Velocity Curves", "Reshape how hard playing feels."},
                           {"🔢", Tag::feature, "Channel Map", "Send each channel wherever it should go."},
                           {"✨", Tag::improved, "Tool Help", "Every tool explains itself in a help card."}}));
        // Order comes from these calls alone; nothing sorts by version or date. The item with the
        // empty description still gets its tag, title and a description label with two empty runs.
        l.push_back(entry(
            "0.6.0", "April 2026",
            {{"🔗", Tag::feature, "Chains View", "Route in straight lines without a canvas."},
             {"➕", Tag::feature, "Quick Add", "Add a tool to a chain from its end."},
             {"🧩", Tag::feature, "Chain Templates", "Start a chain from a ready-made template."},
             {"🎛️", Tag::feature, "Inline Controls", "Change a tool's settings right in the chain."},
             {"✨", Tag::improved, "Tool Picker", "Tools are grouped and searchable."},
             {"🩹", Tag::fix, "Reconnecting Devices", "Chains find their devices again after a replug."},
             {"🎨", Tag::improved, "Chain Colours", "Each chain keeps a colour of its own."},
             {"📐", Tag::improved, "Layout", "Chains line up neatly in the window."},
             {"🧹", Tag::improved, "Tidying", ""}},
            ReleaseEntry::Hero{"🔗", "Chains View",
                               "Direct, focused routing in a straight line. Multiple signal paths, zero canvas."}));
        l.push_back(entry(
            "0.5.4", "April 2026", {{"📊", Tag::feature, "Dashboard", "Notes, chords and controllers at a glance."}},
            ReleaseEntry::Hero{"📊", "Live MIDI Dashboard", "Notes, chords, CCs, expression, with full MPE support."}));
        // This hero icon has an illustration of its own, the looper, but no gradient of its own,
        // so the banner is painted in the fallback colours.
        l.push_back(entry("0.5.3", "March 2026",
                          {{"🔁", Tag::feature, "Looper", "Record and loop MIDI in time."},
                           {"✨", Tag::improved, "Timing", "Tighter timing under heavy load."},
                           {"🎙️", Tag::feature, "Overdub", "Layer new takes over a running loop."},
                           {"↩️", Tag::feature, "Undo Take", "Take back the last overdub."},
                           {"📖", Tag::feature, "Looper Manual", "A manual of its own for the looper."}},
                          ReleaseEntry::Hero{"🔁", "MIDI Looper", "Record, loop, overdub, and perform, all in MIDI."}));
        l.push_back(entry("0.5.2", "March 2026",
                          {{"✨", Tag::improved, "Monitor", "The message table keeps up with dense traffic."},
                           {"🔋", Tag::improved, "Energy Use", "Less work while the window is hidden."}}));
        l.push_back(entry("0.5.1", "March 2026",
                          {{"🏷️", Tag::feature, "CC Names", "Controllers show their names."},
                           {"🔍", Tag::feature, "Filters", "Hide message types you do not need."},
                           {"⏸️", Tag::feature, "Pause", "Pause a tab without losing its history."},
                           {"🧾", Tag::feature, "Hex View", "See every message's raw bytes."}}));
        // heroStyle does not list this icon, so the banner gets the pill illustration and the
        // fallback gradient.
        l.push_back(entry(
            "0.5", "March 2026", {{"🎵", Tag::feature, "Kestrul", "A tray helper that shows MIDI activity."}},
            ReleaseEntry::Hero{"🎵", "Introducing Kestrul", "Your MIDI activity, always visible in the menu bar."}));
        // Versions are free text such as "0.4c" or "0.4b17". They are shown as they stand and
        // become part of the section's object name, but are not parsed or compared as numbers.
        l.push_back(entry("0.4c", "March 2026",
                          {{"🧪", Tag::feature, "Scripting", "Write tools of your own in JavaScript."},
                           {"🗂️", Tag::feature, "Tabs", "Keep several monitors and studios open."},
                           {"💾", Tag::feature, "Documents", "Save and open whole sessions."},
                           {"🧱", Tag::feature, "Init Template", "New documents start from your template."},
                           {"🎹", Tag::feature, "Virtual Ports", "Create ports other programs can use."},
                           {"🩹", Tag::fix, "Start-up", "Starts reliably without MIDI hardware."}}));
        l.push_back(entry("0.4b17", "March 2025",
                          {{"✨", Tag::improved, "Canvas", "Smoother wires and node dragging."},
                           {"⚡️", Tag::improved, "Performance", "Lower latency through the engine."}}));
        // The oldest entry closes the list. The list test holds the count, the versions, the tags
        // and the hero icons of all fourteen entries, so adding or editing one means updating its
        // tables too.
        l.push_back(entry("0.4b14", "February 2025",
                          {{"🧩", Tag::feature, "Modular Canvas", "Wire tools together on a canvas."},
                           {"✨", Tag::improved, "Monitor", "Clearer columns in the message table."},
                           {"🩹", Tag::fix, "Sysex", "Long system exclusive messages show in full."}}));
        return l;
    }();
    return list;
}

}  // namespace qv::app
