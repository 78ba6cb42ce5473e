#!/usr/bin/env python3
# A sequencer client of the rig's own, "rig-probe", that times what a studio
# adds: its port "Rig Probe In" hears the stream where the studio reads it,
# its port "Rig Probe Out" is the studio's MIDI Out (transposed by SHIFT),
# both stamped by the kernel on arrival (real time of a queue of its own).
# On SIGTERM (or after SECONDS) it prints how much later each note arrived at
# the second than at the first: median, p99, most.
#   tools/rig-delay.py SECONDS [SHIFT]   (prints "ready PORT_IN PORT_OUT" first)
import ctypes
import signal
import sys
import time

seconds = float(sys.argv[1])
shift = int(sys.argv[2]) if len(sys.argv) > 2 else 12
a = ctypes.CDLL("libasound.so.2")
a.snd_seq_event_input_pending.argtypes = [ctypes.c_void_p, ctypes.c_int]


class Event(ctypes.Structure):
    _fields_ = [("type", ctypes.c_ubyte), ("flags", ctypes.c_ubyte), ("tag", ctypes.c_ubyte),
                ("queue", ctypes.c_ubyte), ("sec", ctypes.c_uint), ("nsec", ctypes.c_uint),
                ("src_client", ctypes.c_ubyte), ("src_port", ctypes.c_ubyte), ("dst_client", ctypes.c_ubyte),
                ("dst_port", ctypes.c_ubyte), ("channel", ctypes.c_ubyte), ("note", ctypes.c_ubyte),
                ("velocity", ctypes.c_ubyte), ("rest", ctypes.c_ubyte * 9)]


seq = ctypes.c_void_p()
if a.snd_seq_open(ctypes.byref(seq), b"default", 3, 0) < 0:  # duplex, blocking
    sys.exit("rig-delay: no sequencer")
a.snd_seq_set_client_name(seq, b"rig-probe")
queue = a.snd_seq_alloc_queue(seq)
info = ctypes.c_void_p()
a.snd_seq_port_info_malloc(ctypes.byref(info))
ports = []
for name in (b"Rig Probe In", b"Rig Probe Out"):
    a.snd_seq_port_info_set_name(info, name)
    a.snd_seq_port_info_set_capability(info, (1 << 1) | (1 << 6))  # write, subscribed write
    a.snd_seq_port_info_set_type(info, (1 << 1) | (1 << 20))  # generic MIDI, application
    a.snd_seq_port_info_set_timestamping(info, 1)
    a.snd_seq_port_info_set_timestamp_real(info, 1)
    a.snd_seq_port_info_set_timestamp_queue(info, queue)
    a.snd_seq_port_info_set_port_specified(info, 0)
    if a.snd_seq_create_port(seq, info) < 0:
        sys.exit("rig-delay: cannot make a port")
    ports.append(a.snd_seq_port_info_get_port(info))
a.snd_seq_control_queue(seq, queue, 30, 0, None)  # start
a.snd_seq_drain_output(seq)
client = a.snd_seq_client_id(seq)
print("ready %d:%d %d:%d" % (client, ports[0], client, ports[1]), flush=True)

stop = []
signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
pending = {}  # note -> arrival times at "in" not yet seen at "out"
delays = []
end = time.monotonic() + seconds
event = ctypes.POINTER(Event)()
while time.monotonic() < end and not stop:
    if a.snd_seq_event_input(seq, ctypes.byref(event)) < 0:
        continue
    e = event.contents
    if e.type != 6 or e.velocity == 0:  # note-ons only
        continue
    at = e.sec + e.nsec / 1e9
    if e.dst_port == ports[0]:
        pending.setdefault(e.note, []).append(at)
    elif pending.get(e.note - shift):
        delays.append(at - pending[e.note - shift].pop(0))
delays.sort()
if not delays:
    print("rig-delay: no note came through")
    sys.exit(1)
pick = lambda q: delays[min(len(delays) - 1, int(q * len(delays)))] * 1000
print("added delay over %d notes: median %.2f ms, p99 %.2f ms, most %.2f ms" %
      (len(delays), pick(0.5), pick(0.99), delays[-1] * 1000))
