#!/usr/bin/python3
"""Cleans test signals with the library (through qorin-clean-wav, i.e. the C interface) and with
the numpy reference, for seeded random weights of realistic size of every model version and for
each optional setting, and checks that the two agree (relative RMS error of the output).

  compare_reference.py --clean-wav PATH --work DIR [--case NAME ...] [--versions 0.0.1,0.0.2]
                       [--tolerance 1e-4] [--runner CMD]   (CMD in front of the program, e.g. wine64)
"""

import argparse
import os
import shlex
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "reference"))

from qorin_ref import cleaner005, cleaner_old, models, settings, wavio, weightfile  # noqa: E402

SAMPLE = os.path.join(HERE, "..", "data", "synthetic-speech-16k.wav")


def signal(rate, seconds=3.0, seed=11):
    """Tones, noise, a loud burst, a quiet stretch and two runs of digital silence (for the
    skip-frame setting), floats in [-1, 1)."""
    rng = np.random.default_rng(seed)
    n = int(rate * seconds)
    t = np.arange(n) / rate
    x = 0.02 * rng.standard_normal(n)
    for f, a in ((180, 0.2), (430, 0.1), (1250, 0.05), (min(3100, rate / 3), 0.03)):
        x += a * np.sin(2 * np.pi * f * t) * (1 + 0.5 * np.sin(2 * np.pi * 1.3 * t))
    x[int(0.9 * n):int(0.95 * n)] *= 3
    x[int(0.5 * n):int(0.6 * n)] *= 0.05
    x[int(0.3 * n):int(0.3 * n) + rate // 5] = 0
    x[int(0.7 * n):int(0.7 * n) + rate // 7] = 0
    return np.clip(x, -0.99, 0.99).astype(np.float32)


def case(name, settings_=None, frame_ms=10, sample=False, effect=True, **model):
    """effect: the settings must change the output (checked on the reference)."""
    return dict(name=name, settings=settings_ or {}, frame_ms=frame_ms, sample=sample,
                model=model, effect=effect and bool(settings_))


S = "_v0_0_5"
CASES = [
    case("realistic", sample=True),
    case("realistic-synthetic"),
    case("model-30ms", frame_ms_model=30),
    case("three-layers-two-frames", layers=3, preview=2, stacked_mu=True, hidden=64),
    case("compress-rate-1", {"NUVEL_COMPRESS_RATE" + S: "1"}, effect=False, compress_rate=1),
    case("rate-8k", rate=8000),
    case("rate-32k", rate=32000, hidden=64),
    case("frames-20ms", frame_ms=20),
    case("frames-30ms", frame_ms=30),
    case("frames-40ms-30ms-model", frame_ms=40, frame_ms_model=30),
    case("smoothing", {"NUVEL_SMOOT_COEF" + S: "0.7"}),
    case("soft-square", {"NUVEL_SMOOT_RM_MODIFY" + S: "TRUE"}),
    case("high-frequency-smoothing", {"NUVEL_HIGH_FREQ_SMOOT" + S: "TRUE"}),
    case("clip-fix", {"NUVEL_ENABLE_CLIP_FIX" + S: "TRUE", "NUVEL_CLIP_FIX_POINT" + S: "2000"}),
    case("thresh-cut", {"NUVEL_ENABLE_THRESH_CUT" + S: "TRUE",
                        "NUVEL_THRESH_CUT_REF_EN" + S: "300"}),
    case("rm-threshold", {"NUVEL_ENABLE_RM_THRESHOLD" + S: "TRUE",
                          "NUVEL_RM_THRESHOLD" + S: "0.6"}),
    case("no-rescale", {"NUVEL_ENABLE_RESCALE" + S: "FALSE"}),
    case("rescale-levels", {"NUVEL_RESCALE_REF_AMPL" + S: "700",
                            "NUVEL_RESCALE_REF_EN" + S: "5000"}),
    # Levels that cannot work: the defaults are taken (so the output is the plain one).
    case("rescale-levels-unusable", {"NUVEL_RESCALE_REF_AMPL" + S: "0",
                                     "NUVEL_RESCALE_REF_EN" + S: "-inf"}, effect=False),
    case("volume-up", {"NUVEL_VOLUME_UP" + S: "TRUE", "NUVEL_VOLUME_UP_PERCENT" + S: "50"}),
    case("skip-frame", {"NUVEL_SKIP_FRAME" + S: "TRUE"}),
    case("non-finite-settings", {"NUVEL_SMOOT_COEF" + S: "nan",
                                 "NUVEL_RESCALE_REF_AMPL" + S: "inf",
                                 "NUVEL_ENABLE_RM_THRESHOLD" + S: "TRUE",
                                 "NUVEL_RM_THRESHOLD" + S: "-nan"}),
    case("everything", {"NUVEL_SMOOT_COEF" + S: "0.8", "NUVEL_SMOOT_RM_MODIFY" + S: "TRUE",
                        "NUVEL_HIGH_FREQ_SMOOT" + S: "TRUE", "NUVEL_ENABLE_THRESH_CUT" + S: "TRUE",
                        "NUVEL_ENABLE_RM_THRESHOLD" + S: "TRUE", "NUVEL_SKIP_FRAME" + S: "TRUE",
                        "NUVEL_VOLUME_UP" + S: "TRUE", "NUVEL_VOLUME_UP_PERCENT" + S: "20"},
         layers=3, preview=2),
    case("band-gate", {"NUVEL_COMPRESS_RATE" + S: "3", "NUVEL_ENABLE_RESCALE" + S: "FALSE"},
         sample=True, effect=False, kind="band-gate"),
]



def older(version, name, settings_=None, **kw):
    """A case of an older version: its name carries the version, its settings keys the
    version's suffix (written without it here)."""
    sfx = "_v" + version.replace(".", "_")
    named = {}
    for k, v in (settings_ or {}).items():
        named[k if k.startswith("NUVEL_COMPRESS_RATE") else "NUVEL_" + k + sfx] = v
    return case(version + "-" + name, named, version=version, **kw)


for _v in ("0.0.1", "0.0.2", "0.0.3", "0.0.4"):
    CASES += [
        older(_v, "realistic", sample=True),
        older(_v, "realistic-synthetic"),
        older(_v, "model-30ms-frames-20ms", frame_ms=20, frame_ms_model=30),
        older(_v, "three-layers-two-frames", layers=3, preview=2, hidden=48),
        older(_v, "rate-8k", rate=8000, hidden=32),
        older(_v, "frames-40ms", frame_ms=40),
        older(_v, "smoothing", {"SMOOT_COEF": "0.7"}),
        older(_v, "soft-square", {"SMOOT_RM_MODIFY": "TRUE"}),
        older(_v, "high-frequency-smoothing", {"HIGH_FREQ_SMOOT": "TRUE"}),
        older(_v, "clip-fix", {"ENABLE_CLIP_FIX": "TRUE", "CLIP_FIX_POINT": "2000"}),
        older(_v, "thresh-cut", {"ENABLE_THRESH_CUT": "TRUE", "THRESH_CUT_REF_EN": "300"}),
        older(_v, "rm-threshold", {"ENABLE_RM_THRESHOLD": "TRUE", "RM_THRESHOLD": "0.6"}),
    ]
for _v in ("0.0.3", "0.0.4"):
    CASES += [
        older(_v, "stacked-mu", preview=2, stacked_mu=True),
        older(_v, "no-rescale", {"ENABLE_RESCALE": "FALSE"}),
        older(_v, "rescale-levels", {"RESCALE_REF_AMPL": "700", "RESCALE_REF_EN": "5000"}),
        older(_v, "rescale-levels-unusable", {"RESCALE_REF_AMPL": "-5", "RESCALE_REF_EN": "0"},
              effect=False),
    ]
CASES += [
    older("0.0.4", "compress-rate-2", {"NUVEL_COMPRESS_RATE_v0_0_5": "2"}, effect=False,
          compress_rate=2),
    older("0.0.2", "noise-average-16-frames", nat=16),
    older("0.0.1", "hamming-window-after", {"WINDOW_AFTER": "HAMMING"}),
    older("0.0.1", "no-window-after", {"ENABLE_WINDOW_AFTER": "FALSE"}),
    older("0.0.1", "one-layer", layers=1),
]


def build_model(spec, seed):
    m = dict(spec)
    kind = m.pop("kind", "random")
    version = m.pop("version", "0.0.5")
    if "frame_ms_model" in m:
        m["frame_ms"] = m.pop("frame_ms_model")
    if kind == "band-gate":
        return models.band_gate_model(**m)
    if version != "0.0.5":
        return models.random_model_old(version, seed=seed, **m)
    return models.random_model(seed=seed, **m)


def session_of(weights, values, frame_ms):
    if weights["Version"] == "0.0.5":
        return cleaner005.Session(weights, values, frame_ms)
    return cleaner_old.Session(weights, values, frame_ms)


def run_case(c, args, seed):
    work = os.path.join(args.work, c["name"])
    os.makedirs(work, exist_ok=True)
    recs = build_model(c["model"], seed)
    # The library and the reference read the same weight file.
    weightfile.write(os.path.join(work, "model-weights.bin"), recs)
    weights = weightfile.read(os.path.join(work, "model-weights.bin"))
    rate = weights["SampleRate"]
    with open(os.path.join(work, "model.ctl"), "w") as f:
        f.write("WEIGHT model-weights.bin\n")
        for k, v in c["settings"].items():
            f.write("%s %s\n" % (k, v))
    if c["sample"]:
        x, sample_rate = wavio.read(SAMPLE)
        assert sample_rate == rate
        x = x[:, 0]
    else:
        x = signal(rate)
    wavio.write(os.path.join(work, "in.wav"), x, rate)

    out = os.path.join(work, "out.wav")
    command = [args.clean_wav, "--float", "--quiet", "--frame-ms", str(c["frame_ms"]), work,
               "model.ctl", os.path.join(work, "in.wav"), out]
    run = subprocess.run(shlex.split(args.runner) + command,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        return False, "qorin-clean-wav failed:\n" + run.stdout
    y, _ = wavio.read(out)
    y = y[:, 0]

    values = dict(settings.read_control_file(os.path.join(work, "model.ctl")))
    values.pop("WEIGHT")
    session = session_of(weights, values, c["frame_ms"])
    ref = session.run(x)
    n = min(ref.size, y.size)
    err = float(np.sqrt(np.mean((y[:n] - ref[:n]) ** 2) / max(np.mean(ref[:n] ** 2), 1e-30)))
    level = float(np.sqrt(np.mean(ref[:n] ** 2)))
    masks = np.array(session.cleaner.masks)
    spread = float(masks.std()) if masks.size else 0.0
    ok = err <= args.tolerance and level > 1e-4
    text = "rel. RMS error %.2e, output RMS %.4f, mask spread %.3f" % (err, level, spread)
    if c["effect"]:
        plain = session_of(weights, {}, c["frame_ms"]).run(x)
        effect = float(np.sqrt(np.mean((plain[:n] - ref[:n]) ** 2) / np.mean(ref[:n] ** 2)))
        ok = ok and effect > 1e-3
        text += ", effect of the settings %.2e" % effect
    return ok, text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clean-wav", required=True)
    ap.add_argument("--runner", default="", help="command in front of the program (an emulator)")
    ap.add_argument("--work", required=True)
    ap.add_argument("--case", action="append")
    ap.add_argument("--versions", help="comma-separated model versions to run (default: all)")
    ap.add_argument("--tolerance", type=float, default=1e-4)
    ap.add_argument("--seed", type=int, default=20261227)
    args = ap.parse_args()
    failed = 0
    for i, c in enumerate(CASES):
        if args.case and c["name"] not in args.case:
            continue
        if args.versions and c["model"].get("version", "0.0.5") not in args.versions.split(","):
            continue
        ok, text = run_case(c, args, args.seed + i)
        print("%-28s %s  %s" % (c["name"], "ok  " if ok else "FAIL", text), flush=True)
        failed += not ok
    if failed:
        print("%d case(s) failed" % failed)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
