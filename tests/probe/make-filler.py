#!/usr/bin/env python3
"""Writes the probe's filler: a deterministic mix of repeated phrases and
runs of pseudo-random bytes, so the image compresses to a few hundred KiB
but not to nothing.  Usage: make-filler.py OUTPUT [SIZE]"""
import sys

PHRASES = [b"the quick brown fox jumps over the lazy dog ", b"Kevra probe filler ",
           b"\x00" * 64, b"0123456789abcdef", b"\xe1\xa0\x00\x00\xe3\x20\xf0\x00",
           b"lorem ipsum dolor sit amet, consectetur adipiscing elit ", b"\xff" * 32]
SEED = 0x2545f491
RANDOM_SHARE = 8  # out of 128 choices: a run of random bytes


def xorshift32(state):
    state ^= (state << 13) & 0xffffffff
    state ^= state >> 17
    state ^= (state << 5) & 0xffffffff
    return state


def filler(size):
    out = bytearray()
    state = SEED
    while len(out) < size:
        state = xorshift32(state)
        if state % 128 < RANDOM_SHARE:
            for _ in range(16 + (state >> 8) % 240):
                state = xorshift32(state)
                out.append(state & 0xff)
        else:
            out += PHRASES[(state >> 8) % len(PHRASES)] * (1 + (state >> 16) % 4)
    return bytes(out[:size])


if __name__ == "__main__":
    size = int(sys.argv[2], 0) if len(sys.argv) > 2 else 3 << 20
    with open(sys.argv[1], "wb") as f:
        f.write(filler(size))
