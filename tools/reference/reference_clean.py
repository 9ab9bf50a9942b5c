#!/usr/bin/python3
"""Cleans a WAV file with the numpy reference of the cleaner of the model's version (0.0.1 to
0.0.5), frame by frame as a library session does, at the model's rate (the input must be mono at
the model's rate).

  reference_clean.py CONTROL_FILE IN.wav OUT.wav [--weights W.bin] [--frame-ms 10]

The control file's settings are used; its WEIGHT line names the weight file (relative to the
control file's folder) unless --weights is given. OUT.wav is 32-bit float.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qorin_ref import cleaner005, cleaner_old, settings, settings_old, wavio, weightfile  # noqa: E402,E501


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("control")
    ap.add_argument("input")
    ap.add_argument("output")
    ap.add_argument("--weights")
    ap.add_argument("--frame-ms", type=int, default=10)
    a = ap.parse_args()
    pairs = settings.read_control_file(a.control)
    values = {}
    weight_path = a.weights
    for key, value in pairs:
        if key == "WEIGHT":
            if weight_path is None:
                weight_path = os.path.join(os.path.dirname(os.path.abspath(a.control)), value)
        elif key != "CONTROLFILE":
            values[key] = value
    if weight_path is None:
        sys.exit("no weight file: give --weights or a WEIGHT line")
    weights = weightfile.read(weight_path)
    x, rate = wavio.read(a.input)
    if rate != weights["SampleRate"]:
        sys.exit("input rate %d differs from the model rate %d" % (rate, weights["SampleRate"]))
    if x.shape[1] != 1:
        sys.exit("input must be mono")
    version = weights["Version"]
    if version == "0.0.5":
        session = cleaner005.Session(weights, settings.Settings005(values, print_warnings=True),
                                     a.frame_ms)
    else:
        session = cleaner_old.Session(
            weights, settings_old.SettingsOld(values, version, print_warnings=True), a.frame_ms)
    wavio.write(a.output, session.run(x[:, 0]), rate)


if __name__ == "__main__":
    main()
