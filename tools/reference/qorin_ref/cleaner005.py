"""The 0.0.5 cleaner and a library session at the model's rate, frame by frame."""

import numpy as np

from . import dsp
from .settings import Settings005

f32 = np.float32

# Start delay in ms: model frame ms -> session frame ms -> delay.
START_DELAY_MS = {
    32: {10: 31, 15: 28, 20: 28, 30: 30, 32: 16, 40: 28},
    30: {10: 25, 15: 15, 20: 25, 30: 15, 32: 29, 40: 25},
}


def _affine(a, b, x):
    """y = b + A^T x in single precision; A has one row per input and one column per output."""
    return (b[:a.shape[1]] + a.T.astype(np.float32) @ x.astype(np.float32)).astype(np.float32)


class Cleaner005:
    def __init__(self, weights, settings, frame_ms):
        """weights: dict from weightfile.read; settings: dict of the control file's text values
        (or a Settings005); frame_ms: the session's frame duration."""
        self.s = settings if isinstance(settings, Settings005) else Settings005(settings)
        w = weights
        self.rate = int(w["SampleRate"])
        self.n = int(w["FrameLength"])
        self.step = int(w["Step"])
        self.preview = int(w["PreviewFrames"])
        self.coef = int(w["CoefficientNumber"])
        self.begin = int(w["FiltrBegin"])
        self.end = int(w["FiltrEnd"])
        self.mu = np.asarray(w["MU"], dtype=np.float32)
        self.sd = np.asarray(w["SD"], dtype=np.float32)
        self.lin = w["WeightLinear"]
        self.nonlin = w["WeightNonLinear"]
        self.blin = w["BaesLinear"]
        self.bnonlin = w["BaesNonLinear"]
        self.gru = w["WeightGRU"]
        self.bgru = w["BaesGRU"]
        r = self.s.compress_rate
        self.r = r
        assert self.n == 2 * self.step and self.coef == self.n // 2 + 1
        assert 0 <= self.begin < self.end <= self.coef and self.preview >= 1
        self.width = (self.end - self.begin) * (r + 2) // 2 ** (r + 1)
        hidden = self.nonlin[-1].shape[0]
        if self.gru.shape != (hidden + self.width * self.preview, hidden):
            raise ValueError("the compress rate %d does not fit the network's input width" % r)
        self.window = dsp.vorbis_window(self.n)
        model_ms = self.n * 1000 // self.rate
        self.session_len = frame_ms * self.rate // 1000
        delay = START_DELAY_MS.get(model_ms, {}).get(frame_ms, 0)
        self.delay = delay * self.rate // 1000
        # Streams instead of the library's compacting FIFOs: the input starts with one step of
        # zeros, the output with the start delay.
        self.inp = np.zeros(self.step, dtype=np.float32)
        self.inp_read = 0
        self.out = np.zeros(self.delay, dtype=np.float32)
        self.out_read = 0
        self.prev_mask = np.zeros(self.coef, dtype=np.float32)
        self.history = np.zeros(self.width * self.preview, dtype=np.float32)
        self.hidden = np.zeros(self.nonlin[-1].shape[0], dtype=np.float32)
        self.skip_flag = False
        self.gate = (dsp.EnThreshold(10, self.rate * 4 // self.n, self.s.thresh_ref)
                     if self.s.thresh_cut else None)
        self.tracker = (dsp.MeanEnergy(10, self.rate * 4 // self.step, self.s.rescale_en,
                                       f32(self.s.rescale_ampl) * f32(self.s.rescale_ampl))
                        if self.s.rescale else None)
        self.masks = []  # the mask of every analysis frame, for inspection

    def run_network(self, x):
        z = np.concatenate([self.hidden, x]).astype(np.float32)
        g = dsp.sigmoid(_affine(self.gru, self.bgru, z))
        layers = len(self.nonlin)
        for i in range(layers - 1):
            a = _affine(self.nonlin[i], self.bnonlin[i], z)
            b = _affine(self.lin[i], self.blin[i], z)
            z = (b + np.maximum(a, f32(0))).astype(np.float32)
            if i == 0:
                h = self.hidden
                self.hidden = ((f32(1) - g[:z.size]) * h[:z.size] + g[:z.size] * z).astype(
                    np.float32)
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
        p = ((mag * g).astype(np.float32) ** 2).astype(np.float32)
        bands = dsp.compress_bands(p, self.r)
        feats = np.log(bands + f32(1000)).astype(np.float32)
        self.history = np.concatenate([self.history[feats.size:], feats])
        idx = np.arange(self.history.size)
        x = ((self.history - self.mu[idx % self.mu.size]) / self.sd[idx % self.sd.size]).astype(
            np.float32)
        if s.skip and self.skip_flag:
            x = np.ones(len(self.bnonlin[-1]), dtype=np.float32)
        else:
            x = self.run_network(x)
        x = dsp.expand_bands(x, self.r)
        m = np.zeros(self.coef, dtype=np.float32)
        m[self.begin:self.begin + x.size] = x
        if s.soft_square:
            m = dsp.soft_square(1, 3, 0.05, m)
        else:
            m = (m * m).astype(np.float32)
        if s.high_freq:
            h = m.size // 2
            m[h:] = m[h:] * m[h:]
        c = f32(s.smooth)
        if c != 1:
            m = ((f32(1) - c) * self.prev_mask + c * m).astype(np.float32)
        if s.rm_on:
            t = f32(s.rm)
            inv = f32(f32(1) / t)
            low = m < t
            m[low] = (m[low] * inv * m[low]).astype(np.float32)
        if self.gate is not None:
            m = self.gate.apply(m)
        self.prev_mask = m
        self.masks.append(m.copy())
        y = dsp.irfft(spectrum * m, self.n)
        if s.volume_up:
            y = (y * f32(f32(s.volume_pct) / f32(100) + f32(1))).astype(np.float32)
        out = (y * self.window).astype(np.float32)
        if s.clip_fix:
            mx = out.max()
            if mx > s.clip_point:
                out = (out * f32(f32(s.clip_point) / mx)).astype(np.float32)
        return out

    def clean(self, frame):
        """One session frame in 16-bit scale at the model's rate -> the cleaned frame."""
        frame = np.asarray(frame, dtype=np.float32)
        assert frame.size == self.session_len
        if self.s.skip:
            peak = max(abs(frame.max()), abs(frame.min()))
            self.skip_flag = bool(0 >= peak)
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


def clip(x):
    """The session's clip at 16-bit scale; NaN becomes 0."""
    x = np.nan_to_num(np.asarray(x, dtype=np.float32), nan=0.0, posinf=32767.0, neginf=-32768.0)
    return np.clip(x, f32(-32768), f32(32767)).astype(np.float32)


class Session:
    """A library session whose input and output rates equal the model's rate."""

    def __init__(self, weights, settings, frame_ms):
        self.cleaner = Cleaner005(weights, settings, frame_ms)
        self.frame = self.cleaner.session_len

    def process(self, samples):
        """One frame of floats in [-1, 1) -> the cleaned frame, as floats in [-1, 1)."""
        work = clip((np.asarray(samples, dtype=np.float32) * f32(32768)).astype(np.float32))
        work = clip(self.cleaner.clean(work))
        return (work * f32(3.0517578125e-05)).astype(np.float32)

    def run(self, signal):
        """Cleans a whole signal frame by frame; a last partial frame is dropped."""
        frames = len(signal) // self.frame
        return np.concatenate([self.process(signal[i * self.frame:(i + 1) * self.frame])
                               for i in range(frames)]) if frames else np.zeros(0, np.float32)
