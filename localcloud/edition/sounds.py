#!/usr/bin/env python3
"""Writes the edition's card sounds as short synthesized tones in CAF (16-bit PCM).

Only the ".caf" sounds are made: no MP3 encoder is available here, and a
sound file that is missing simply loads as nothing in the app.

usage: sounds.py CONTENT_DIR
"""
import math
import os
import struct
import sys

RATE = 22050


def tone(freqs, ms, volume=0.4):
    n = RATE * ms // 1000
    out = bytearray()
    for i in range(n):
        f = freqs[0] + (freqs[1] - freqs[0]) * i / n  # a short sweep
        env = min(1.0, i / 200) * (1 - i / n)  # click-free attack, linear fade
        out += struct.pack(">h", int(32767 * volume * env * math.sin(2 * math.pi * f * i / RATE)))
    return bytes(out)


def write_caf(path, pcm):
    desc = struct.pack(">d4sIIIII", float(RATE), b"lpcm", 0, 2, 1, 1, 16)
    body = (b"caff" + struct.pack(">HH", 1, 0)
            + b"desc" + struct.pack(">q", len(desc)) + desc
            + b"data" + struct.pack(">q", len(pcm) + 4) + struct.pack(">I", 0) + pcm)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(body)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    audio = os.path.join(argv[1], "games", "audio")
    write_caf(os.path.join(audio, "sound1.caf"), tone((660, 990), 120))  # cards turn over
    write_caf(os.path.join(audio, "sound2.caf"), tone((880, 440), 140))  # cards leave the board
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
