"""The 0.0.1 to 0.0.4 cleaners and a library session at the model's rate, frame by frame."""

import numpy as np

from . import dsp
from . import cleaner005
from .cleaner005 import START_DELAY_MS, _affine
from .settings_old import SettingsOld

f32 = np.float32


def _layer(nonlin, bnonlin, lin, blin, z):
    a = _affine(nonlin, bnonlin, z)
    b = _affine(lin, blin, z)
    return (b + np.maximum(a, f32(0))).astype(np.float32)


class _Framing:
    """Streams instead of the library's compacting FIFOs: the input starts with one step of
    zeros, the output with the start delay."""

    def __init__(self, w, frame_ms):
        self.rate = int(w["SampleRate"])
        self.n = int(w["FrameLength"])
        self.step = int(w["Step"])
        self.preview = int(w["PreviewFrames"])
        self.coef = int(w["CoefficientNumber"])
        self.begin = int(w["FiltrBegin"])
        self.end = int(w["FiltrEnd"])
        assert self.n == 2 * self.step and self.coef == self.n // 2 + 1
        assert 0 <= self.begin < self.end <= self.coef and self.preview >= 1
        self.mu = np.asarray(w["MU"], dtype=np.float32)
        self.sd = np.asarray(w["SD"], dtype=np.float32)
        self.lin = w["WeightLinear"]
        self.nonlin = w["WeightNonLinear"]
        self.blin = w["BaesLinear"]
        self.bnonlin = w["BaesNonLinear"]
        model_ms = self.n * 1000 // self.rate
        self.session_len = frame_ms * self.rate // 1000
        self.delay = START_DELAY_MS.get(model_ms, {}).get(frame_ms, 0) * self.rate // 1000
        self.inp = np.zeros(self.step, dtype=np.float32)
        self.inp_read = 0
        self.out = np.zeros(self.delay, dtype=np.float32)
        self.out_read = 0
        self.masks = []

    def shape(self, x):
        """Embeds the network's output, shapes it, blends it and gates it (the mask chain)."""
        s = self.s
        m = np.zeros(self.coef, dtype=np.float32)
        m[self.begin:self.begin + x.size] = x[:self.coef - self.begin]
        m = dsp.soft_square(1, 3, 0.05, m) if s.soft_square else (m * m).astype(np.float32)
        if s.high_freq:
            h = m.size // 2
            m[h:] = m[h:] * m[h:]
        c = f32(s.smooth)
        if c != 1:
            m = ((f32(1) - c) * self.prev_mask + c * m).astype(np.float32)
        if s.rm_on:
            t = f32(s.rm)
            low = m < t
            if self.version in ("0.0.3", "0.0.4"):
                m[low] = (m[low] * f32(f32(1) / t) * m[low]).astype(np.float32)
            else:
                m[low] = (m[low] * m[low] / t).astype(np.float32)
        if self.gate is not None:
            m = self.gate.apply(m)
        self.prev_mask = m
        self.masks.append(m.copy())
        return m

    def finish(self, out):
        if self.s.clip_fix:
            mx = out.max()
            if mx > self.s.clip_point:
                out = (out * f32(f32(self.s.clip_point) / mx)).astype(np.float32)
        return out

    def clean(self, frame):
        frame = np.asarray(frame, dtype=np.float32)
        assert frame.size == self.session_len
        self.inp = np.concatenate([self.inp, frame])
        while self.inp.size - self.inp_read >= 2 * self.step:
            result = self.process_frame(self.inp[self.inp_read:self.inp_read + self.n])
            self.inp_read += self.step
            self.out = np.concatenate([self.out, np.zeros(self.step, dtype=np.float32)])
            start = self.out.size - 2 * self.step
            assert start >= self.out_read, "overlap-add reaches before the read position"
            self.out[start:start + self.n] += result
        assert self.out.size - self.out_read >= self.session_len
        result = self.out[self.out_read:self.out_read + self.session_len].copy()
        self.out_read += self.session_len
        return result


class CleanerRecurrent(_Framing):
    """Versions 0.0.3 (per-bin log magnitudes) and 0.0.4 (log band powers)."""

    def __init__(self, weights, settings, frame_ms, version):
        super().__init__(weights, frame_ms)
        self.version = version
        self.s = settings if isinstance(settings, SettingsOld) else SettingsOld(settings, version)
        s = self.s
        bins = self.end - self.begin
        self.r = s.compress_rate if version == "0.0.4" else None
        self.width = bins if self.r is None else bins * (self.r + 2) // 2 ** (self.r + 1)
        hidden = self.nonlin[-1].shape[0]
        if self.nonlin[0].shape[0] != hidden + self.width * self.preview:
            raise ValueError("the features do not fit the network's input width")
        self.window = dsp.vorbis_window(self.n)
        self.prev_mask = np.zeros(self.coef, dtype=np.float32)
        self.history = np.zeros(self.width * self.preview, dtype=np.float32)
        self.hidden = np.zeros(hidden, dtype=np.float32)
        self.gate = (dsp.EnThreshold(10, self.rate * 4 // self.n, s.thresh_ref)
                     if s.thresh_cut else None)
        self.tracker = (dsp.MeanEnergy(10, self.rate * 4 // self.step, s.rescale_en,
                                       f32(s.rescale_ampl) * f32(s.rescale_ampl))
                        if s.rescale else None)

    def run_network(self, x):
        z = np.concatenate([self.hidden, x]).astype(np.float32)
        for i in range(len(self.nonlin) - 1):
            z = _layer(self.nonlin[i], self.bnonlin[i], self.lin[i], self.blin[i], z)
        self.hidden = z
        return dsp.sigmoid(_affine(self.nonlin[-1], self.bnonlin[-1], z))

    def process_frame(self, frame):
        s = self.s
        w = (frame * self.window).astype(np.float32)
        if self.gate is not None:
            self.gate.update(w)
        spectrum = dsp.rfft(w)
        g = f32(1)
        if self.tracker is not None:
            e = self.tracker.update(frame)
            if e > 1e-6:
                g = f32(f32(s.rescale_ampl) / np.sqrt(f32(e)))
        mag = np.abs(spectrum[self.begin:self.end]).astype(np.float32)
        if self.r is None:
            feats = np.log((mag * g).astype(np.float32) + f32(1)).astype(np.float32)
        else:
            p = ((mag * g).astype(np.float32) ** 2).astype(np.float32)
            feats = np.log(dsp.compress_bands(p, self.r) + f32(1000)).astype(np.float32)
        self.history = np.concatenate([self.history[feats.size:], feats])
        idx = np.arange(self.history.size)
        x = ((self.history - self.mu[idx % self.mu.size]) / self.sd[idx % self.sd.size]).astype(
            np.float32)
        x = self.run_network(x)
        if self.r is not None:
            x = dsp.expand_bands(x, self.r)
        m = self.shape(x)
        y = dsp.irfft(spectrum * m, self.n)
        return self.finish((y * self.window).astype(np.float32))


class CleanerFeedForward(_Framing):
    """Versions 0.0.2 (Vorbis windows) and 0.0.1 (Hamming analysis, window-after)."""

    def __init__(self, weights, settings, frame_ms, version):
        super().__init__(weights, frame_ms)
        self.version = version
        self.s = settings if isinstance(settings, SettingsOld) else SettingsOld(settings, version)
        s = self.s
        self.width = self.end - self.begin
        self.nat = int(weights["NATFrameCount"])
        self.hm = weights["HeadenMultiplier"]
        self.hr = weights["HeadenReducer"]
        assert self.nat >= 1 and self.mu.size == (self.preview + 1) * self.width
        if version == "0.0.2":
            self.window = dsp.vorbis_window(self.n)
            self.synthesis = self.window
        else:
            self.window = dsp.hamming_window(self.n)
            self.synthesis = None
            if s.window_after:
                self.synthesis = self.window if s.window_kind == 1 else dsp.triangle_window(self.n)
        self.prev_mask = np.zeros(self.coef, dtype=np.float32)
        self.history = np.zeros(self.width * self.preview, dtype=np.float32)
        self.noise_frames = [np.zeros(self.width, dtype=np.float32) for _ in range(self.nat)]
        self.noise_sum = np.zeros(self.width, dtype=np.float32)
        self.gate = (dsp.EnThreshold(10, self.rate * 4 // self.n, s.thresh_ref)
                     if s.thresh_cut else None)

    def run_network(self, x):
        layers = len(self.lin)
        for i in range(layers - 1):
            x = _layer(self.nonlin[i], self.bnonlin[i], self.lin[i], self.blin[i], x)
            x = (x * self.hm[i][:x.size]).astype(np.float32)
            x = (x - self.hr[i][:x.size]).astype(np.float32)
        return dsp.sigmoid(_affine(self.nonlin[layers - 1], self.bnonlin[layers - 1], x))

    def process_frame(self, frame):
        w = (frame * self.window).astype(np.float32)
        if self.gate is not None:
            self.gate.update(w)
        spectrum = dsp.rfft(w)
        feats = np.log(np.abs(spectrum[self.begin:self.end]).astype(np.float32) + f32(1)).astype(
            np.float32)
        self.history = np.concatenate([self.history[feats.size:], feats])
        s_in = np.concatenate([self.history, self.noise_sum])
        x = ((s_in - self.mu) / self.sd[:self.mu.size]).astype(np.float32)
        m = self.shape(self.run_network(x))
        keep = (f32(1) - m[self.begin:self.end]).astype(np.float32)
        band = spectrum[self.begin:self.end]
        removed = (band.real * keep).astype(np.float32) + 1j * (band.imag * keep).astype(
            np.float32)
        residual = np.log(np.abs(removed.astype(np.complex64)).astype(np.float32) + f32(1)).astype(
            np.float32)
        oldest = self.noise_frames.pop()
        self.noise_sum = (self.noise_sum - oldest).astype(np.float32)
        newest = (residual / f32(self.nat)).astype(np.float32)
        self.noise_frames.insert(0, newest)
        self.noise_sum = (self.noise_sum + newest).astype(np.float32)
        if self.version == "0.0.1" and self.s.window_after:
            spectrum = dsp.rfft(frame)
        y = dsp.irfft(spectrum * m, self.n)
        if self.synthesis is not None:
            y = (y * self.synthesis).astype(np.float32)
        return self.finish(y)


def make_cleaner(weights, settings, frame_ms):
    version = weights["Version"]
    if version in ("0.0.3", "0.0.4"):
        return CleanerRecurrent(weights, settings, frame_ms, version)
    if version in ("0.0.1", "0.0.2"):
        return CleanerFeedForward(weights, settings, frame_ms, version)
    raise ValueError("no reference for version %r" % version)


class Session(cleaner005.Session):
    """A library session whose input and output rates equal the model's rate."""

    def __init__(self, weights, settings, frame_ms):  # pylint: disable=super-init-not-called
        self.cleaner = make_cleaner(weights, settings, frame_ms)
        self.frame = self.cleaner.session_len
