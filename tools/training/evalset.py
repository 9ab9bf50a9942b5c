"""The fixed held-out evaluation mixtures, a set of rows per condition.

Conditions: five noise families on wide-band speech and band-limited speech (narrow-band
recordings, codec round trips, low-pass and telephone channels) in noise of any family.
Every condition has PER_CONDITION speech/noise pairs, each mixed at every SNR of EVAL_SNRS,
so only the SNR differs between the rows of one condition.  Each mixture: 1 s of noise alone,
then held-out speech, 5 s in all, speech-part level -40 to -15 dBFS.
"""
import json
import os

import numpy as np

import conditions as cd
from make_dataset import SR, active_power, random_eq

EVAL_SNRS = (-5, 0, 5, 10, 20)
PER_CONDITION = 40
FAMILIES = {
    "steady broadband": ("white", "pink", "brown", "fan", "highpass"),
    "low-frequency": ("lowpass", "wind"),
    "tonal/harmonic": ("hum", "purehum", "machine", "tones"),
    "babble": ("babble",),
    "impulsive": ("applause", "crowd", "clicks", "keyboard"),
}
BAND_LIMITED = "band-limited speech"
CONDITIONS = tuple(FAMILIES) + (BAND_LIMITED,)


def _speech(rng, sp, idx, length, lead):
    s = np.zeros(length)
    pos = lead
    while pos < length - SR // 4:
        i = int(rng.integers(0, len(idx) - 1))
        u = sp[idx[i]:idx[i + 1]]
        m = min(len(u), length - pos)
        s[pos:pos + m] = u[:m]
        pos += m + int(rng.uniform(0.1, 0.5) * SR)
    return s


def make_eval(folder):
    sp = np.load(os.path.join(folder, "speech_test.npy"))
    idx = np.load(os.path.join(folder, "speech_test_idx.npy"))
    bsp = np.load(os.path.join(folder, "speech_band_test.npy"))
    bidx = np.load(os.path.join(folder, "speech_band_test_idx.npy"))
    noise = np.load(os.path.join(folder, "noise_test.npy"))
    kinds = json.load(open(os.path.join(folder, "noise_test_meta.json")))
    rng = np.random.default_rng(77)
    length, lead = int(5.0 * SR), int(1.0 * SR)
    pairs = []
    for cond in CONDITIONS:
        allowed = FAMILIES.get(cond, tuple(k for f in FAMILIES.values() for k in f))
        clips = [c for c, k in enumerate(kinds) if k in allowed]
        for k in range(PER_CONDITION):
            if cond == BAND_LIMITED:
                if k % 2:
                    s = _speech(rng, bsp, bidx, length, lead)
                else:
                    s = cd.random_channel(_speech(rng, sp, idx, length, lead), rng)
            else:
                s = _speech(rng, sp, idx, length, lead)
            s = random_eq(s, rng, 4.0)
            c = clips[(k + int(rng.integers(0, len(clips)))) % len(clips)]
            off = int(rng.integers(0, noise.shape[1] - length))
            nz = random_eq(noise[c, off:off + length], rng, 8.0)
            pairs.append((s, nz, cond, kinds[c], rng.uniform(-40, -15)))
    out = {k: [] for k in ("clean", "noisy", "snr", "condition", "kind")}
    for snr in EVAL_SNRS:
        for s, nz, cond, kind, level_db in pairs:
            ps = active_power(s[lead:])
            pn = np.mean(nz[lead:] ** 2) + 1e-12
            x = s + nz * np.sqrt(ps / pn / 10 ** (snr / 10))
            level = 10 ** (level_db / 20) / np.sqrt(np.mean(x[lead:] ** 2))
            peak = np.max(np.abs(x)) * level
            if peak > 0.95:
                level *= 0.95 / peak
            out["clean"].append((s * level).astype(np.float32))
            out["noisy"].append((x * level).astype(np.float32))
            out["snr"].append(snr)
            out["condition"].append(cond)
            out["kind"].append(kind)
    np.savez(os.path.join(folder, "eval_mixtures.npz"), lead=lead,
             **{k: (np.stack(v) if k in ("clean", "noisy") else np.array(v))
                for k, v in out.items()})
    print("eval_mixtures.npz: %d mixtures" % len(out["clean"]))
