#!/usr/bin/python3
"""Regenerates the training and evaluation data of the 0.0.5 denoiser.

Speech comes from recordings that Debian packages ship (telephony prompts of real voices,
game dialogues, spoken letters) plus espeak-ng sentences; noises are synthesised, with a few
recorded sound effects from the game data mixed in.  Everything is decoded to 16 kHz mono
float32 and written under tools/training/data/ (never committed):

  speech_{train,test}.npy + speech_{train,test}_idx.npy   concatenated utterances, offsets
  babble_{train,test}.npy + _idx                           narrow-band prompts for babble
  noise_{train,test}.npy + noise_{train,test}_meta.json    noise clips of CLIP_SECONDS each
  effects.npy + effects_idx.npy                            recorded transients (bubbles, impacts)
  speech_band_{train,test}.npy + _idx                      band-limited speech: narrow-band
                                                           recordings and codec round trips
  eval_mixtures.npz                                        fixed held-out mixtures (evalset.py)

The split is by file: a stable hash of each file's path puts about 12 % of the files of every
source into the held-out part; noise clips of the two parts come from different seeds and the
babble of each part uses only that part's speech.

Usage: make_dataset.py [--out DIR] [--jobs N] [--espeak N] [--quick]
"""
import argparse
import glob
import hashlib
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import scipy.signal as sps

import conditions as cd

SR = 16000
CLIP_SECONDS = 10.0
TEST_FRACTION = 0.12

HERE = os.path.dirname(os.path.abspath(__file__))

# Voice prompts of the Russian core sounds and of the "armelle" French prompts are never used:
# they are kept apart for other evaluations.
FORBIDDEN = ("/asterisk/sounds/ru", "armelle")


def is_test(path):
    h = hashlib.sha1(os.path.realpath(path).encode()).digest()
    return h[0] < int(256 * TEST_FRACTION)


def forbidden(path):
    rp = os.path.realpath(path).lower()
    return any(f in rp for f in FORBIDDEN)


def decode(path):
    """Decodes any file ffmpeg knows to 16 kHz mono float32."""
    fmt = []
    if path.endswith(".g722"):
        fmt = ["-f", "g722"]
    elif path.endswith(".gsm"):
        fmt = ["-f", "gsm", "-ar", "8000"]
    cmd = ["ffmpeg", "-nostdin", "-v", "error"] + fmt + ["-i", path, "-ac", "1", "-ar", str(SR),
                                                         "-f", "f32le", "-"]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        return None
    return np.frombuffer(r.stdout, dtype=np.float32).copy()


def remove_offset(x, cutoff=40.0):
    """Removes a recording's DC offset and slow drift (zero-phase high-pass at cutoff Hz).
    Several narrow-band prompts carry an offset of up to twice their speech level, often only
    in the recorded part between digital silence, and some wide-band utterances a smaller one;
    left in, it dominated the level and the silence trimming, and as a target it made a model
    that removes it look as if it distorted the speech."""
    if x is None or len(x) < SR // 10:
        return x
    sos = sps.butter(2, cutoff, "highpass", fs=SR, output="sos")
    return sps.sosfiltfilt(sos, x).astype(np.float32)


def trim(x, floor_db=-45.0, margin=0.08):
    """Cuts leading and trailing stretches quieter than floor_db below the peak frame."""
    if x is None or len(x) < SR // 10:
        return None
    hop = 160
    n = len(x) // hop
    e = np.array([np.mean(x[i * hop:(i + 1) * hop] ** 2) for i in range(n)]) + 1e-12
    db = 10 * np.log10(e / e.max())
    act = np.where(db > floor_db)[0]
    if len(act) == 0:
        return None
    a = max(0, act[0] * hop - int(margin * SR))
    b = min(len(x), (act[-1] + 1) * hop + int(margin * SR))
    y = x[a:b]
    return y if len(y) >= SR // 5 else None


def normalise(x):
    """Scales an utterance to an active RMS of 0.05 (about -26 dBFS)."""
    hop = 160
    n = len(x) // hop
    e = np.array([np.mean(x[i * hop:(i + 1) * hop] ** 2) for i in range(n)])
    thr = e.max() * 10 ** (-4.0)
    act = e[e > thr]
    rms = np.sqrt(np.mean(act)) if len(act) else np.sqrt(np.mean(x ** 2))
    return (x * (0.05 / max(rms, 1e-9))).astype(np.float32)


def wideband_sources():
    """(source name, path) of the 16 kHz and wider real speech recordings."""
    out = []
    for voice in ("en_US_f_Allison", "es_MX_f_Allison", "fr_CA_f_June", "it_IT_m_Carlo"):
        for p in sorted(glob.glob("/usr/share/asterisk/sounds/%s/**/*.g722" % voice,
                                  recursive=True)):
            out.append(("asterisk-" + voice, p))
    for p in sorted(glob.glob("/usr/share/games/fillets-ng/sound/*/*/*.ogg")):
        if "/share/" not in p.replace("/usr/share/", "/"):
            out.append(("fillets", p))
    # Spoken letters and syllables: joined into word-like runs later.
    for p in sorted(glob.glob("/usr/share/klettres/*/*/*.ogg")):
        out.append(("klettres", p))
    return [(s, p) for s, p in out if not forbidden(p)]


def narrowband_sources():
    out = []
    for p in sorted(glob.glob("/usr/share/asterisk/sounds/it_IT_f_Menardi/**/*.wav",
                              recursive=True)):
        out.append(("menardi", p))
    try:
        files = subprocess.run(["dpkg", "-L", "asterisk-prompt-es-co"], stdout=subprocess.PIPE,
                               text=True).stdout.split()
        out += [("es-co", p) for p in files if p.endswith(".gsm")]
    except OSError:
        pass
    return [(s, p) for s, p in out if not forbidden(p) and os.path.isfile(p)]


def effect_sources():
    return sorted(glob.glob("/usr/share/games/fillets-ng/sound/share/*.ogg"))


ESPEAK_VOICES = ["en-us", "en-gb", "en-gb-scotland", "en-029", "de", "nl", "es", "es-419", "fr-fr",
                 "it", "pt-br", "pl", "sv", "da", "fi", "cs", "hu", "ro", "el", "tr"]
ESPEAK_VARIANTS = ["", "+m1", "+m2", "+m3", "+m4", "+f1", "+f2", "+f3", "+f4", "+klatt"]


def espeak_sentences(n, rng):
    text = ""
    for f in ("GPL-3", "LGPL-3", "Apache-2.0", "GFDL-1.3", "Artistic"):
        p = os.path.join("/usr/share/common-licenses", f)
        if os.path.isfile(p):
            text += open(p, errors="ignore").read() + " "
    words = [w.strip("\"'()[]<>,;:") for w in text.split()]
    words = [w for w in words if w.isalpha() and len(w) < 14]
    out = []
    for _ in range(n):
        k = int(rng.integers(6, 20))
        s = int(rng.integers(0, len(words) - k))
        out.append(" ".join(words[s:s + k]))
    return out


def espeak_one(args):
    text, voice, pitch, speed, amp = args
    with tempfile.NamedTemporaryFile(suffix=".wav") as f:
        r = subprocess.run(["espeak-ng", "-v", voice, "-p", str(pitch), "-s", str(speed),
                            "-a", str(amp), "-w", f.name, text],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            return None
        return decode(f.name)


def join_klettres(clips, rng):
    """Joins letters/syllables of one folder into runs of 3 to 8 with short pauses."""
    runs = []
    i = 0
    order = rng.permutation(len(clips))
    while i < len(order):
        k = int(rng.integers(3, 9))
        parts = []
        for j in order[i:i + k]:
            parts.append(clips[j])
            parts.append(np.zeros(int(rng.uniform(0.05, 0.3) * SR), np.float32))
        runs.append(np.concatenate(parts))
        i += k
    return runs


def pack(utts):
    idx = np.zeros(len(utts) + 1, np.int64)
    idx[1:] = np.cumsum([len(u) for u in utts])
    return np.concatenate(utts).astype(np.float32), idx


# ---------------------------------------------------------------- noises


def colored(n, rng, exponent):
    """Noise with power spectrum ~ 1/f^exponent (0 white, 1 pink, 2 brown)."""
    spec = rng.standard_normal(n // 2 + 1) + 1j * rng.standard_normal(n // 2 + 1)
    f = np.arange(n // 2 + 1, dtype=np.float64)
    f[0] = 1.0
    spec *= f ** (-exponent / 2.0)
    spec[0] = 0
    x = np.fft.irfft(spec, n)
    return x / (np.std(x) + 1e-12)


def hum(n, rng):
    f0 = rng.choice([50.0, 60.0]) * rng.uniform(0.995, 1.005)
    t = np.arange(n) / SR
    x = np.zeros(n)
    for h in range(1, int(rng.integers(4, 25))):
        if f0 * h > SR / 2 - 200:
            break
        x += rng.uniform(0.05, 1.0) / h ** rng.uniform(0.0, 1.2) * np.sin(
            2 * np.pi * f0 * h * t + rng.uniform(0, 2 * np.pi))
    x += 0.02 * colored(n, rng, 1.0)
    return x / np.std(x)


def fan(n, rng):
    base = colored(n, rng, rng.uniform(0.5, 1.8))
    # A few broad resonances of the housing.
    for _ in range(int(rng.integers(1, 4))):
        fc = rng.uniform(150, 3000)
        b, a = sps.iirpeak(fc / (SR / 2), rng.uniform(1.5, 6))
        base = base + rng.uniform(0.5, 3) * sps.lfilter(b, a, base)
    t = np.arange(n) / SR
    blade = rng.uniform(20, 120)
    tone = sum(rng.uniform(0.05, 0.4) * np.sin(2 * np.pi * blade * k * t + rng.uniform(0, 6.3))
               for k in range(1, 6))
    mod = 1 + rng.uniform(0.0, 0.3) * np.sin(2 * np.pi * rng.uniform(0.1, 2) * t)
    x = (base / np.std(base) + tone) * mod
    return x / np.std(x)


def clicks(n, rng):
    x = 0.02 * colored(n, rng, rng.uniform(0, 2))
    rate = rng.uniform(0.5, 15)  # clicks per second
    for pos in rng.integers(0, n, int(rate * n / SR)):
        ln = int(rng.integers(8, 200))
        burst = rng.standard_normal(ln) * np.exp(-np.arange(ln) / (ln / 4.0))
        x[pos:pos + ln] += rng.uniform(0.3, 3) * burst[:max(0, min(ln, n - pos))]
    return x / np.std(x)


def keyboard(n, rng):
    x = 0.01 * colored(n, rng, 1.0)
    t = 0
    while t < n:
        t += int(rng.exponential(0.18) * SR) + int(0.04 * SR)
        if t >= n:
            break
        for part in range(int(rng.integers(1, 3))):  # key press and release
            ln = int(rng.uniform(0.005, 0.03) * SR)
            burst = rng.standard_normal(ln) * np.exp(-np.arange(ln) / (ln / 5.0))
            fc = rng.uniform(800, 6000)
            b, a = sps.iirpeak(fc / (SR / 2), rng.uniform(1, 4))
            burst = sps.lfilter(b, a, burst)
            p = t + part * int(rng.uniform(0.03, 0.12) * SR)
            seg = burst[:max(0, min(ln, n - p))]
            x[p:p + len(seg)] += rng.uniform(0.3, 1.5) * seg
    return x / np.std(x)


def babble(n, rng, speech, idx, nb, nbidx):
    x = np.zeros(n)
    for _ in range(int(rng.integers(3, 9))):
        pos = 0
        track = np.zeros(n)
        while pos < n:
            if nb is not None and rng.random() < 0.3:
                i = int(rng.integers(0, len(nbidx) - 1))
                u = nb[nbidx[i]:nbidx[i + 1]]
            else:
                i = int(rng.integers(0, len(idx) - 1))
                u = speech[idx[i]:idx[i + 1]]
            m = min(len(u), n - pos)
            track[pos:pos + m] += u[:m]
            pos += m + int(rng.uniform(0, 0.3) * SR)
        x += track * rng.uniform(0.5, 1.5)
    return x / (np.std(x) + 1e-12)


def tones(n, rng):
    t = np.arange(n) / SR
    x = 0.05 * colored(n, rng, 1.0)
    for _ in range(int(rng.integers(1, 4))):
        f = rng.uniform(200, 5000)
        on = (np.sin(2 * np.pi * rng.uniform(0.2, 3) * t) > rng.uniform(-1, 0.8)).astype(float)
        x += rng.uniform(0.2, 1) * np.sin(2 * np.pi * f * t) * on
    return x / np.std(x)


def effects_noise(n, rng, fx, fxidx):
    x = 0.03 * colored(n, rng, rng.uniform(0, 2))
    k = int(rng.uniform(1, 8) * n / SR)
    for _ in range(k):
        i = int(rng.integers(0, len(fxidx) - 1))
        e = fx[fxidx[i]:fxidx[i + 1]]
        p = int(rng.integers(0, n))
        m = min(len(e), n - p)
        x[p:p + m] += rng.uniform(0.2, 2) * e[:m] / (np.std(e) + 1e-9)
    return x / np.std(x)


NOISE_KINDS = ["white", "pink", "brown", "hum", "fan", "babble", "clicks", "keyboard", "tones",
               "effects", "lowpass", "highpass", "purehum", "machine", "wind", "applause",
               "crowd", "mix"]


FLOORLESS = {"lowpass": cd.lowpass_noise, "highpass": cd.highpass_noise,
             "purehum": cd.pure_hum, "machine": cd.machine, "wind": cd.wind,
             "applause": cd.applause}


def make_noise(kind, n, rng, speech, idx, nb, nbidx, fx, fxidx):
    if kind == "white":
        return colored(n, rng, 0.0)
    if kind == "pink":
        return colored(n, rng, 1.0)
    if kind == "brown":
        return colored(n, rng, 2.0)
    if kind == "hum":
        return hum(n, rng)
    if kind == "fan":
        return fan(n, rng)
    if kind == "babble":
        return babble(n, rng, speech, idx, nb, nbidx)
    if kind == "clicks":
        return clicks(n, rng)
    if kind == "keyboard":
        return keyboard(n, rng)
    if kind == "tones":
        return tones(n, rng)
    if kind == "effects":
        if fx is None:
            return clicks(n, rng)
        return effects_noise(n, rng, fx, fxidx)
    if kind in FLOORLESS:
        return FLOORLESS[kind](n, rng)
    if kind == "crowd":
        return cd.crowd(n, rng, babble(n, rng, speech, idx, None, None))
    # A mixture of two other kinds.
    a, b = rng.choice(NOISE_KINDS[:-1], 2, replace=False)
    x = make_noise(a, n, rng, speech, idx, nb, nbidx, fx, fxidx) + rng.uniform(
        0.2, 1) * make_noise(b, n, rng, speech, idx, nb, nbidx, fx, fxidx)
    return x / np.std(x)


# ------------------------------------------------------ mixing (shared with the trainer)


def random_eq(x, rng, strength_db):
    """Random tilt plus up to two peaking bands of +-strength_db, zero phase not needed."""
    y = x.astype(np.float64)
    if rng.random() < 0.7:
        # First-order tilt: a one-pole low or high shelf.
        fc = rng.uniform(300, 4000)
        g = 10 ** (rng.uniform(-strength_db, strength_db) / 20)
        b, a = sps.butter(1, fc / (SR / 2), btype="low" if rng.random() < 0.5 else "high")
        y = y + (g - 1) * sps.lfilter(b, a, y)
    for _ in range(int(rng.integers(0, 3))):
        fc = rng.uniform(100, 7000)
        b, a = sps.iirpeak(fc / (SR / 2), rng.uniform(1.0, 4))  # Q < 1 is unstable up high
        g = 10 ** (rng.uniform(-strength_db, strength_db) / 20)
        y = y + (g - 1) * sps.lfilter(b, a, y)
    return y


def active_power(x, hop=160):
    n = len(x) // hop
    if n == 0:
        return float(np.mean(x ** 2) + 1e-12)
    e = np.mean(x[:n * hop].reshape(n, hop) ** 2, axis=1)
    thr = e.max() * 1e-3
    a = e[e > thr]
    return float(np.mean(a)) if len(a) else float(np.mean(e) + 1e-12)


def band_limited_speech(wide, narrow, rng, fraction=0.2, chunk=12):
    """Speech as band-limited channels deliver it: the narrow-band recordings (8 kHz,
    resampled) and codec round trips of a random fraction of the wide-band utterances, a few
    utterances per ffmpeg call (codec delays shift the cuts by a few milliseconds)."""
    out = list(narrow)
    pick = [wide[i] for i in rng.permutation(len(wide))[:int(fraction * len(wide))]]
    jobs = []
    for c in range(0, len(pick), chunk):
        gap = np.zeros(int(0.2 * SR), np.float32)
        utts = pick[c:c + chunk]
        joined = np.concatenate([np.concatenate([u, gap]) for u in utts])
        ends = np.cumsum([len(u) + len(gap) for u in utts])
        jobs.append((joined, ends, cd.CODECS[int(rng.integers(len(cd.CODECS)))][0]))

    def run(job):
        joined, ends, codec = job
        y = cd.codec_round_trip(joined, codec)
        if y is None:
            return []
        starts = np.concatenate([[0], ends[:-1]])
        return [normalise(y[a:b].astype(np.float32)) for a, b in zip(starts, ends)
                if b <= len(y)]

    with ThreadPoolExecutor(6) as ex:
        for utts in ex.map(run, jobs):
            out += utts
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(HERE, "data"))
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--espeak", type=int, default=900, help="espeak-ng utterances")
    ap.add_argument("--noise-clips", type=int, default=450)
    ap.add_argument("--quick", action="store_true", help="small data set for a smoke test")
    ap.add_argument("--eval-only", action="store_true",
                    help="only rebuild eval_mixtures.npz from the existing files")
    args = ap.parse_args()
    if args.quick:
        args.espeak, args.noise_clips = 40, 30
    os.makedirs(args.out, exist_ok=True)
    rng = np.random.default_rng(20240605)

    if not args.eval_only:
        make_sources(args, rng)
    make_eval(args)
    return 0


def make_sources(args, rng):
    wb = wideband_sources()
    nbs = narrowband_sources()
    if args.quick:
        wb, nbs = wb[::20], nbs[::20]
    print("decoding %d wide-band and %d narrow-band files" % (len(wb), len(nbs)), flush=True)
    with ThreadPoolExecutor(args.jobs) as ex:
        wav = list(ex.map(lambda sp: trim(remove_offset(decode(sp[1]))), wb))
        nbw = list(ex.map(lambda sp: trim(remove_offset(decode(sp[1]))), nbs))

    parts = {"train": [], "test": []}
    sources = {"train": {}, "test": {}}
    kl = {}
    for (src, p), x in zip(wb, wav):
        if x is None:
            continue
        split = "test" if is_test(p) else "train"
        if src == "klettres":
            kl.setdefault((split, os.path.dirname(p)), []).append(x)
            continue
        parts[split].append(normalise(x))
        sources[split][src] = sources[split].get(src, 0) + 1
    for (split, d), clips in sorted(kl.items()):
        for run in join_klettres(clips, rng):
            parts[split].append(normalise(run))
            sources[split]["klettres"] = sources[split].get("klettres", 0) + 1

    print("espeak-ng: %d utterances" % args.espeak, flush=True)
    texts = espeak_sentences(args.espeak, rng)
    jobs = []
    for i, t in enumerate(texts):
        v = ESPEAK_VOICES[int(rng.integers(len(ESPEAK_VOICES)))] + ESPEAK_VARIANTS[int(
            rng.integers(len(ESPEAK_VARIANTS)))]
        jobs.append((t, v, int(rng.integers(20, 80)), int(rng.integers(120, 220)),
                     int(rng.integers(60, 150))))
    with ThreadPoolExecutor(args.jobs) as ex:
        synth = list(ex.map(espeak_one, jobs))
    for i, x in enumerate(synth):
        x = trim(remove_offset(x))
        if x is None:
            continue
        split = "test" if i % 9 == 0 else "train"
        parts[split].append(normalise(x))
        sources[split]["espeak-ng"] = sources[split].get("espeak-ng", 0) + 1

    nb_parts = {"train": [], "test": []}
    for (src, p), x in zip(nbs, nbw):
        if x is not None:
            nb_parts["test" if is_test(p) else "train"].append(normalise(x))

    fx = [trim(decode(p), floor_db=-60) for p in effect_sources()]
    fx = [f / (np.max(np.abs(f)) + 1e-9) for f in fx if f is not None]
    fxa, fxidx = pack(fx) if fx else (None, None)
    if fx:
        np.save(os.path.join(args.out, "effects.npy"), fxa)
        np.save(os.path.join(args.out, "effects_idx.npy"), fxidx)

    meta = {"sources": sources, "sample_rate": SR}
    brng = np.random.default_rng(555)
    for split in ("train", "test"):
        sp, idx = pack(parts[split])
        np.save(os.path.join(args.out, "speech_%s.npy" % split), sp)
        np.save(os.path.join(args.out, "speech_%s_idx.npy" % split), idx)
        meta["speech_%s_seconds" % split] = len(sp) / SR
        nb, nbidx = (pack(nb_parts[split]) if nb_parts[split] else (None, None))
        if nb is not None:
            np.save(os.path.join(args.out, "babble_%s.npy" % split), nb)
            np.save(os.path.join(args.out, "babble_%s_idx.npy" % split), nbidx)
        band = band_limited_speech(parts[split], nb_parts[split], brng)
        bsp, bidx = pack(band)
        np.save(os.path.join(args.out, "speech_band_%s.npy" % split), bsp)
        np.save(os.path.join(args.out, "speech_band_%s_idx.npy" % split), bidx)
        meta["speech_band_%s_seconds" % split] = len(bsp) / SR
        count = args.noise_clips if split == "train" else 3 * len(NOISE_KINDS)
        nrng = np.random.default_rng(1000 if split == "train" else 2000)
        n = int(CLIP_SECONDS * SR)
        clips = np.zeros((count, n), np.float32)
        kinds = []
        for c in range(count):
            kind = NOISE_KINDS[c % len(NOISE_KINDS)]
            clips[c] = make_noise(kind, n, nrng, sp, idx, nb, nbidx, fxa, fxidx)
            kinds.append(kind)
        np.save(os.path.join(args.out, "noise_%s.npy" % split), clips)
        json.dump(kinds, open(os.path.join(args.out, "noise_%s_meta.json" % split), "w"))
        print("%s: %.0f s speech in %d utterances, %d noise clips" %
              (split, len(sp) / SR, len(idx) - 1, count), flush=True)

    json.dump(meta, open(os.path.join(args.out, "meta.json"), "w"), indent=1)
    print(json.dumps(meta, indent=1))


def make_eval(args):
    import evalset  # imports this module's mixing helpers

    evalset.make_eval(args.out)


if __name__ == "__main__":
    sys.exit(main())
