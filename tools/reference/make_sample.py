#!/usr/bin/python3
"""Makes the bundled demo sample: a few seconds of synthetic speech (espeak-ng, resampled to
16 kHz by sox) mixed with synthetic noise (pink noise, a 50 Hz hum with harmonics and a fan-like
band), 16-bit mono WAV at 16 kHz. Needs espeak-ng and sox.

  make_sample.py OUT.wav [--snr-db 5] [--seed 7] [--clean CLEAN.wav]
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qorin_ref import wavio  # noqa: E402

TEXT = ("Hello, this is a short test of the noise suppression library."
        "")


def pink(n, rng):
    spec = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(spec.size, dtype=np.float64)
    f[0] = 1
    return np.fft.irfft(spec / np.sqrt(f), n)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--snr-db", type=float, default=5.0)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--clean")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        raw = os.path.join(d, "speech.wav")
        res = os.path.join(d, "speech16.wav")
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", raw, TEXT], check=True)
        subprocess.run(["sox", raw, "-r", "16000", "-c", "1", "-b", "16", res], check=True)
        speech, rate = wavio.read(res)
    speech = speech[:, 0].astype(np.float64)
    rng = np.random.default_rng(a.seed)
    lead = int(0.5 * rate)
    speech = np.concatenate([np.zeros(lead), speech, np.zeros(lead // 2)])
    n = speech.size
    t = np.arange(n) / rate
    hum = sum(np.sin(2 * np.pi * 50 * k * t) / k for k in (1, 2, 3, 5))
    fan = np.fft.irfft(np.fft.rfft(rng.standard_normal(n)) *
                       np.exp(-((np.fft.rfftfreq(n, 1 / rate) - 1200) / 400) ** 2), n)
    noise = pink(n, rng) / np.std(pink(n, rng))
    noise += 0.3 * hum / np.std(hum) + 0.5 * fan / np.std(fan)
    active = speech[np.abs(speech) > 0.01]
    p_speech = np.mean(active ** 2)
    noise *= np.sqrt(p_speech / np.mean(noise ** 2) / 10 ** (a.snr_db / 10))
    mix = speech + noise
    scale = 0.7 / np.abs(mix).max()
    wavio.write(a.out, mix * scale, rate, pcm16=True)
    if a.clean:
        wavio.write(a.clean, speech * scale, rate, pcm16=True)


if __name__ == "__main__":
    main()
