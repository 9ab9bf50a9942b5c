#!/usr/bin/python3
"""compare_wavs.py A.wav B.wav [--tolerance T]: the two files have one rate and one length, and
the relative RMS difference of B from A is at most T."""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                                "reference"))
from qorin_ref import wavio  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("a")
    ap.add_argument("b")
    ap.add_argument("--tolerance", type=float, required=True)
    args = ap.parse_args()
    a, rate_a = wavio.read(args.a)
    b, rate_b = wavio.read(args.b)
    if rate_a != rate_b or a.shape != b.shape:
        print("differ in rate or shape: %d Hz %s, %d Hz %s" % (rate_a, a.shape, rate_b, b.shape))
        return 1
    a = a.astype(np.float64)
    diff = b.astype(np.float64) - a
    rel = float(np.sqrt(np.mean(diff ** 2) / max(float(np.mean(a ** 2)), 1e-30)))
    print("%d samples, relative RMS difference %.3g (tolerance %.3g), max |difference| %.3g" % (
        a.shape[0], rel, args.tolerance, float(np.abs(diff).max()) if diff.size else 0.0))
    return 0 if rel <= args.tolerance else 1


if __name__ == "__main__":
    sys.exit(main())
