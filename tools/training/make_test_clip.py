#!/usr/bin/python3
"""Builds the small bundled noisy clip of the denoising test from the held-out data.

  make_test_clip.py [--data data] [--out tests/data]

Writes noisy_speech_16k.wav (16 kHz mono, 16-bit, 6 s: 2 s of fan and pink noise alone, then
real recorded speech in the same noise at 10 dB SNR) and noisy_speech_16k.json with the two
stretches (in samples of the input) that check_denoise.py measures.
"""
import argparse
import json
import os
import sys

import numpy as np
import scipy.io.wavfile as wavfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

from make_dataset import SR, active_power  # noqa: E402

LENGTH = 6 * SR
SPEECH_START = 2 * SR


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=os.path.join(HERE, "data"))
    ap.add_argument("--out", default=os.path.join(ROOT, "tests", "data"))
    args = ap.parse_args()
    sp = np.load(os.path.join(args.data, "speech_test.npy"))
    idx = np.load(os.path.join(args.data, "speech_test_idx.npy"))
    meta = json.load(open(os.path.join(args.data, "meta.json")))
    kinds = json.load(open(os.path.join(args.data, "noise_test_meta.json")))
    noise = np.load(os.path.join(args.data, "noise_test.npy"))
    # The held-out telephony prompts come first in the speech file (real voices).
    n_real = sum(v for k, v in meta["sources"]["test"].items() if k.startswith("asterisk"))
    rng = np.random.default_rng(606)
    s = np.zeros(LENGTH)
    pos = SPEECH_START
    while pos < LENGTH - SR // 2:
        i = int(rng.integers(0, n_real))
        u = sp[idx[i]:idx[i + 1]]
        if not 1.0 * SR < len(u) < 2.5 * SR:
            continue
        m = min(len(u), LENGTH - pos)
        s[pos:pos + m] = u[:m]
        pos += m + SR // 5
    speech_end = min(pos, LENGTH)
    fan = noise[kinds.index("fan")][:LENGTH].astype(np.float64)
    pink = noise[kinds.index("pink")][:LENGTH].astype(np.float64)
    nz = fan + 0.5 * pink
    ps = active_power(s[SPEECH_START:speech_end])
    nz *= np.sqrt(ps / np.mean(nz ** 2) / 10 ** (10 / 10))
    x = s + nz
    level = 10 ** (-24 / 20) / np.sqrt(np.mean(x[SPEECH_START:speech_end] ** 2))
    x16 = np.clip(np.round(x * level * 32768), -32768, 32767).astype(np.int16)
    os.makedirs(args.out, exist_ok=True)
    wav = os.path.join(args.out, "noisy_speech_16k.wav")
    wavfile.write(wav, SR, x16)
    desc = {
        "sample_rate": SR,
        "noise_only": [SR // 2, SPEECH_START - SR // 10],
        "speech": [SPEECH_START, int(speech_end)],
        "snr_db": 10,
        "noise": "fan + pink (synthesised, held-out seed)",
        "speech_source": "held-out telephony voice prompts",
        "clean_speech_energy_db": float(10 * np.log10(
            np.mean((s[SPEECH_START:speech_end] * level) ** 2))),
    }
    json.dump(desc, open(os.path.join(args.out, "noisy_speech_16k.json"), "w"), indent=1)
    print(wav, desc)
    return 0


if __name__ == "__main__":
    sys.exit(main())
