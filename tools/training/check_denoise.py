#!/usr/bin/python3
"""Checks that a cleaned clip has lost its noise and kept its speech.

  check_denoise.py NOISY.wav CLEANED.wav [--desc NOISY.json] [--delay 496]
  check_denoise.py NOISY.wav --weights WEIGHTS.bin      (cleans with the trainer's pass first)

The description (default: NOISY.wav with .json) gives the noise-only and speech stretches in
samples of the input.  The cleaned file is the output of a 10 ms library session, delayed by
the cleaner's start delay (496 samples for a 32 ms model at 16 kHz).  Passes (exit 0) when the
noise-only stretch has at least --min-drop dB (10) less energy than in the input and the speech
stretch's energy is within --max-change dB (3) of the input's.
"""
import argparse
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from parity import read_wav  # noqa: E402


def energy_db(x):
    return 10 * np.log10(np.mean(np.asarray(x, np.float64) ** 2) + 1e-20)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("noisy")
    ap.add_argument("cleaned", nargs="?")
    ap.add_argument("--weights", help="clean NOISY with this weight file (trainer's pass)")
    ap.add_argument("--desc")
    ap.add_argument("--delay", type=int, default=496)
    ap.add_argument("--min-drop", type=float, default=10.0)
    ap.add_argument("--max-change", type=float, default=3.0)
    args = ap.parse_args()
    desc = json.load(open(args.desc or os.path.splitext(args.noisy)[0] + ".json"))
    rate, x = read_wav(args.noisy)
    if args.weights:
        import nuvel005 as nv

        w = nv.weights_from_file(args.weights)
        y, _ = nv.library_session_output(x, w)
        args.delay = w.cfg.start_delay(10)
    elif args.cleaned:
        _, y = read_wav(args.cleaned)
    else:
        ap.error("give CLEANED.wav or --weights")
    d = args.delay
    a, b = desc["noise_only"]
    c, e = desc["speech"]
    if e + d > len(y):
        e = len(y) - d
    drop = energy_db(x[a:b]) - energy_db(y[a + d:b + d])
    change = energy_db(y[c + d:e + d]) - energy_db(x[c:e])
    ok = drop >= args.min_drop and abs(change) <= args.max_change
    print("noise-only stretch: %.1f dB less energy (need >= %.0f); speech stretch: %+.2f dB "
          "(need within +-%.0f); %s" % (drop, args.min_drop, change, args.max_change,
                                        "PASS" if ok else "FAIL"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
