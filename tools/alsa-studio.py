#!/usr/bin/env python3
"""Writes the studio tools/alsa-app-test.sh opens: MIDI In "VirMIDI 0-0" ->
Transpose +12 -> MIDI Out "Midi Through Port-0" and MIDI Out "aseqdump".
With "names" its endpoints are named and their unique IDs stale, as from
another machine; with "ids" they carry only the unique IDs the program
derives from the ports' client and port names, as a studio saved here does.
With "loop FRONT" it is a zero-delay loop instead, MIDI In and MIDI Out both
on "Midi Through Port-0", beside an Activity tab watching everything (FRONT
0: the Activity tab selected, 1: the studio); with "own FRONT" the same loop's
MIDI In listens to the program's own virtual input "Loop In" and its MIDI Out
announces on its own virtual output "Loop Out"; with "ports" OUT is the
settings file that makes those two ports; with "note" OUT is a MIDI file of
one note.
Usage: alsa-studio.py OUT names|ids|loop FRONT|own FRONT|ports|note"""
import base64, json, sys


def derived_id(client, port, kind):
    # FNV-1a over the names and the kind, each followed by a separator round.
    h = 2166136261
    for text in (client, port, kind):
        for c in text.encode():
            h = ((h ^ c) * 16777619) & 0xFFFFFFFF
        h = (h * 16777619) & 0xFFFFFFFF
    h = h - (1 << 32) if h >= (1 << 31) else h
    return h or 1


by_name = sys.argv[2] == "names"

if sys.argv[2] == "note":
    track = bytes([0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00])
    with open(sys.argv[1], "wb") as f:
        f.write(b"MThd" + (6).to_bytes(4, "big") + (0).to_bytes(2, "big") + (1).to_bytes(2, "big") +
                (96).to_bytes(2, "big") + b"MTrk" + len(track).to_bytes(4, "big") + track)
    sys.exit(0)


def endpoint(client, port, kind, stale):
    if by_name:
        return {"endpointUniqueID": stale, "endpointName": port}
    return {"endpointUniqueID": derived_id(client, port, kind), "endpointName": ""}


def node(i, tool, name, config):
    return {"id": "AAAAAAAA-0000-4000-8000-00000000000%d" % i, "toolType": tool, "name": name,
            "isEnabled": True, "positionX": 100.0 * i, "positionY": 100.0, "sizeWidth": 200.0,
            "sizeHeight": 97.0, "configData": base64.b64encode(json.dumps(config).encode()).decode()}


def wire(i, a, b):
    return {"id": "BBBBBBBB-0000-4000-8000-00000000000%d" % i,
            "sourceNodeID": "AAAAAAAA-0000-4000-8000-00000000000%d" % a,
            "targetNodeID": "AAAAAAAA-0000-4000-8000-00000000000%d" % b}


out = {"noteOffVelocity": False, "passThrough": False}
studio = "CCCCCCCC-0000-4000-8000-000000000001"
own_in, own_out = 70001, 70003
if sys.argv[2] == "ports":
    ports = [{"name": "Loop In", "uniqueID": own_in, "isOutput": False},
             {"name": "Loop Out", "uniqueID": own_out, "isOutput": True}]
    with open(sys.argv[1], "w") as f:
        json.dump({"virtualPorts": {"$base64": base64.b64encode(json.dumps(ports).encode()).decode()}}, f)
    sys.exit(0)
if sys.argv[2] in ("loop", "own"):
    if sys.argv[2] == "loop":
        through = {"endpointUniqueID": 1111, "endpointName": "Midi Through Port-0"}
        ends = through, through
    else:
        # As the endpoint picker stores them: the own ports are no endpoints
        # to bind by ID ("Loop In" is a destination a MIDI In cannot read,
        # "Loop Out" a source a MIDI Out cannot send to).
        ends = ({"endpointUniqueID": 0, "endpointName": "", "selectedVirtualInputID": own_in},
                {"endpointUniqueID": 0, "endpointName": "", "selectedVirtualOutputID": own_out})
    doc = {"version": 1,
           "modulars": [{"id": studio, "name": "Loop", "nodes": [
               node(1, "MidiIn", "MIDI In", ends[0]), node(2, "MidiOut", "MIDI Out", dict(ends[1], **out))],
               "connections": [wire(1, 1, 2)]}],
           "tabs": [{"kind": "activity", "title": "Activity"}, {"kind": "modular", "modularID": studio, "title": "Loop"}],
           "selectedTabIndex": int(sys.argv[3])}
    with open(sys.argv[1], "w") as f:
        json.dump(doc, f)
    sys.exit(0)
doc = {"version": 1,
       "modulars": [{"id": studio, "name": "ALSA", "nodes": [
           node(1, "MidiIn", "MIDI In", endpoint("Virtual Raw MIDI 0-0", "VirMIDI 0-0", "source", 1111)),
           node(2, "Transpose", "Transpose", {"semitones": 12, "fromChannelOnly": False, "fromChannel": 0}),
           node(3, "MidiOut", "MIDI Out",
                dict(endpoint("Midi Through", "Midi Through Port-0", "destination", 2222), **out)),
           node(4, "MidiOut", "MIDI Out 2", dict(endpoint("aseqdump", "aseqdump", "destination", 3333), **out))],
           "connections": [wire(1, 1, 2), wire(2, 2, 3), wire(3, 2, 4)]}],
       "tabs": [{"kind": "modular", "modularID": studio, "title": "ALSA"}]}
with open(sys.argv[1], "w") as f:
    json.dump(doc, f)
