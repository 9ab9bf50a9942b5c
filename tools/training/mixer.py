"""Random noisy/clean training sequences from the data set of make_dataset.py."""
import json
import os

import numpy as np
import torch

import conditions as cd
import nuvel005 as nv
from make_dataset import SR, active_power, random_eq


class DataSet:
    def __init__(self, folder, split):
        self.speech = np.load(os.path.join(folder, "speech_%s.npy" % split), mmap_mode="r")
        self.idx = np.load(os.path.join(folder, "speech_%s_idx.npy" % split))
        self.noise = np.load(os.path.join(folder, "noise_%s.npy" % split), mmap_mode="r")
        self.kinds = json.load(open(os.path.join(folder, "noise_%s_meta.json" % split)))
        band = os.path.join(folder, "speech_band_%s.npy" % split)
        self.band = np.load(band, mmap_mode="r") if os.path.exists(band) else None
        self.band_idx = np.load(band[:-4] + "_idx.npy") if self.band is not None else None

    def utterance(self, rng, band=False):
        sp, idx = (self.band, self.band_idx) if band else (self.speech, self.idx)
        i = int(rng.integers(0, len(idx) - 1))
        return np.asarray(sp[idx[i]:idx[i + 1]], np.float64)

    def noise_crop(self, rng, length):
        c = int(rng.integers(0, len(self.noise)))
        clip = self.noise[c]
        out = np.zeros(length)
        pos = 0
        while pos < length:  # loop the clip from a random offset when the sequence is longer
            off = int(rng.integers(0, len(clip) - 1))
            m = min(len(clip) - off, length - pos)
            out[pos:pos + m] = clip[off:off + m]
            pos += m
        return out


def make_example(ds, rng, length, high_snr_share=0.0):
    """One (noisy, clean) pair in [-1, 1) scale, as one fresh session would see it."""
    while True:
        noisy, clean = _example(ds, rng, length, high_snr_share)
        if np.all(np.isfinite(noisy)) and np.all(np.isfinite(clean)):
            return noisy, clean


def _example(ds, rng, length, high_snr_share):
    s = np.zeros(length)
    r = rng.random()
    if r > 0.04:  # 4 % of the sequences hold noise only
        # Band-limited speech in about a third of the sequences: narrow-band recordings and
        # codec round trips, or a low-pass/telephone channel applied here.
        channel = rng.random()
        band = ds.band is not None and channel < 0.15
        pos = int(rng.uniform(0.0, 1.5) * SR)
        while pos < length - SR // 5:
            u = ds.utterance(rng, band)
            m = min(len(u), length - pos)
            s[pos:pos + m] = u[:m] * 10 ** (rng.uniform(-8, 8) / 20)
            pos += m + int(rng.uniform(0.05, 1.2) * SR)
        if 0.15 <= channel < 0.35:
            s = cd.random_channel(s, rng)
        if rng.random() < 0.15:
            s = cd.reverberate(s, rng)
        if rng.random() < 0.5:
            s = random_eq(s, rng, 5.0)
    nz = ds.noise_crop(rng, length)
    if rng.random() < 0.3:
        nz = nz + 10 ** (rng.uniform(-12, 0) / 20) * ds.noise_crop(rng, length)
    if rng.random() < 0.8:
        nz = random_eq(nz, rng, 10.0)
    if rng.random() < 0.3:  # slowly varying noise level
        t = np.arange(length) / SR
        env = 1 + rng.uniform(0.2, 0.8) * np.sin(2 * np.pi * rng.uniform(0.05, 0.5) * t +
                                                  rng.uniform(0, 6.3))
        nz = nz * env
    if rng.random() < 0.25:  # a faint broadband floor under any noise
        nz = nz + 10 ** (rng.uniform(-60, -30) / 20) * cd.colored(length, rng,
                                                                  rng.uniform(0, 1))
    ps = active_power(s) if np.any(s) else 1e-4
    pn = np.mean(nz ** 2) + 1e-12
    if high_snr_share and rng.random() < high_snr_share:
        snr = rng.uniform(5, 25)  # a fine-tuning focus on the milder mixtures
    else:
        snr = rng.uniform(-5, 20) if rng.random() < 0.9 else rng.uniform(20, 40)
    nz = nz * np.sqrt(ps / pn / 10 ** (snr / 10))
    x = s + nz
    level = 10 ** (rng.uniform(-58, -10) / 20) / np.sqrt(np.mean(x ** 2) + 1e-12)
    gain = np.full(length, level)
    r = rng.random()
    if r < 0.1:  # a level step of the whole input (another microphone gain)
        gain[int(rng.integers(SR, length)):] *= 10 ** (rng.uniform(-15, 15) / 20)
    elif r < 0.2:  # digital silence or near-silence stretches
        gain *= cd.silence_stretches(x, rng, near=r >= 0.15)
    peak = np.max(np.abs(x * gain))
    if peak > 0.98:
        gain *= 0.98 / peak
    return (x * gain).astype(np.float32), (s * gain).astype(np.float32)


class Batches(torch.utils.data.IterableDataset):
    """Endless batches: noisy and clean (B, L) in 16-bit scale and the rescale gains (B, F)."""

    def __init__(self, folder, split, cfg, batch, seconds, seed, high_snr_share=0.0):
        self.folder, self.split, self.cfg = folder, split, cfg
        self.high_snr_share = high_snr_share
        self.batch, self.length, self.seed = batch, int(seconds * SR), seed

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        wid = info.id if info else 0
        rng = np.random.default_rng([self.seed, wid])
        ds = DataSet(self.folder, self.split)
        while True:
            noisy = np.zeros((self.batch, self.length), np.float32)
            clean = np.zeros((self.batch, self.length), np.float32)
            for b in range(self.batch):
                noisy[b], clean[b] = make_example(ds, rng, self.length, self.high_snr_share)
            noisy16 = np.clip(noisy * np.float32(32768), -32768, 32767)
            clean16 = clean * np.float32(32768)
            fr = np.stack([nv.frames_of(x, self.cfg) for x in noisy16])
            gains = nv.rescale_gains(fr, self.cfg)
            yield torch.from_numpy(noisy16), torch.from_numpy(clean16), torch.from_numpy(gains)
