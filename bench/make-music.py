#!/usr/bin/env python3
"""Writes a General MIDI file of a short piece for several instruments
(piano, bass, strings, drums), so that the benchmarks have music to encode
without shipping recordings. Render it with fluidsynth (see run-codec-bench).
Another seed gives another melody, tempo and band (organ, guitars, brass,
...), so that a corpus is not one timbre.

usage: make-music.py OUT.mid [SECONDS [SEED]]
"""
import random
import struct
import sys


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def track(events):
    """events: (tick, bytes) pairs, in any order."""
    body = b""
    now = 0
    for tick, message in sorted(events, key=lambda e: e[0]):
        body += variable_length(tick - now) + message
        now = tick
    body += variable_length(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def note(events, channel, start, length, pitch, velocity):
    events.append((start, bytes([0x90 | channel, pitch, velocity])))
    events.append((start + length, bytes([0x80 | channel, pitch, 0])))


def main():
    out = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    bands = [(0, 33, 48, 73), (19, 34, 61, 66), (25, 32, 89, 56), (4, 38, 50, 81), (6, 35, 52, 71)]
    band = bands[0] if seed == 7 else bands[seed % len(bands)]
    ticks_per_beat, tempo_bpm = 480, 112 if seed == 7 else 80 + seed * 17 % 80
    beats = int(seconds * tempo_bpm / 60)
    random.seed(seed)
    progression = [(57, [0, 3, 7]), (53, [0, 4, 7]), (48, [0, 4, 7]), (55, [0, 4, 7])]  # Am F C G
    events = [(0, b"\xff\x51\x03" + struct.pack(">I", 60000000 // tempo_bpm)[1:])]
    for channel, program in enumerate(band):  # by default piano, bass, strings, flute
        events.append((0, bytes([0xC0 | channel, program])))
    scale = [57, 59, 60, 62, 64, 65, 67, 69, 71, 72, 74, 76]
    for bar in range(beats // 4):
        root, chord = progression[bar % len(progression)]
        start = bar * 4 * ticks_per_beat
        for interval in chord:  # strings hold the chord
            note(events, 2, start, 4 * ticks_per_beat, root + interval, 60)
        for beat in range(4):  # piano arpeggio and bass
            t = start + beat * ticks_per_beat
            note(events, 1, t, ticks_per_beat - 40, root - 24 + (7 if beat == 2 else 0), 96)
            for k, interval in enumerate(chord):
                note(events, 0, t + k * ticks_per_beat // 3, ticks_per_beat // 3, root + 12 + interval, 70 + 8 * k)
            note(events, 9, t, 60, 36 if beat % 2 == 0 else 38, 110)  # kick, snare
            for half in (0, ticks_per_beat // 2):
                note(events, 9, t + half, 40, 42, 70)  # hi-hat
        for eighth in range(8):  # a wandering flute melody
            if random.random() < 0.75:
                note(events, 3, start + eighth * ticks_per_beat // 2, ticks_per_beat // 2 - 20,
                     random.choice(scale) + 12, 85)
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks_per_beat)
    with open(out, "wb") as f:
        f.write(header + track(events))


if __name__ == "__main__":
    main()
