"""Numeric building blocks of the cleaner, computed as the library does: single precision where
it works in single precision, double where it works in double."""

import collections
import math

import numpy as np

f32 = np.float32


def vorbis_window(n):
    """Power-complementary sine window, periodic: w[i] = sin(pi/2 * sin(pi*i/n)^2)."""
    w = np.empty(n, dtype=np.float32)
    for i in range(n):
        s = math.sin(i * (math.pi / n))
        w[i] = math.sin(s * s * (math.pi / 2))
    return w


def rfft(x):
    """N real samples to the N/2+1 bins X[k] = sum x[n] e^(-2 pi i k n / N), unscaled."""
    return np.fft.rfft(x.astype(np.float64)).astype(np.complex64)


def irfft(spectrum, n):
    """The inverse of rfft, scaled by 1/N."""
    return np.fft.irfft(spectrum.astype(np.complex128), n).astype(np.float32)


def compress_bands(x, r):
    """Folds n bins into octave-grouped bands: the first n/2^r bins stay, then groups of 2, 4, ...
    bins per octave, each summed in index order in single precision."""
    x = np.asarray(x, dtype=np.float32)
    n = x.size
    k = (2 * n) // (2 ** (r + 1))
    if k >= n:
        return x[:k].copy()
    out = list(x[:k])
    p, g, s = k, 2, k
    while p < n:
        if p == 2 * s:
            g *= 2
            s = p
        acc = f32(0)
        for j in range(g):
            acc = f32(acc + x[p + j])
        out.append(acc)
        p += g
    return np.array(out, dtype=np.float32)


def expand_bands(x, r):
    """Spreads band values back over the bins they came from."""
    x = np.asarray(x, dtype=np.float32)
    m = x.size
    n = (m * 2 ** (r + 1)) // (r + 2)
    y = np.zeros(n, dtype=np.float32)
    y[:min(m, n)] = x[:min(m, n)]
    g, e, w, q = 2 ** r, n, n - 1, m - 1
    if w <= q:
        return y
    while w > q:
        if w < e // 2:
            g //= 2
            e //= 2
            if g == 1:
                break
        y[w - g + 1:w + 1] = x[q]
        w -= g
        q -= 1
    return y


def soft_square(a, b, c, x):
    out = np.empty_like(x)
    for i, v in enumerate(x.astype(np.float64)):
        d = v - c
        out[i] = v * v / (1 + math.exp(-(d * b) / c)) + v / (1 + math.exp((d * a) / c))
    return out


def sigmoid(x):
    return (1.0 / (1.0 + np.exp(-x.astype(np.float64)))).astype(np.float32)


def frame_energy(x):
    x = np.asarray(x, dtype=np.float64)
    return float(np.dot(x, x)) / x.size


class EnThreshold:
    """Energy gate: a gain from 1 to 0 as the recent energy falls from 1/15 to 1/80 of the mean
    energy of recent active frames."""

    def __init__(self, k, length, threshold):
        self.k = k
        self.length = length
        self.threshold = float(f32(threshold))
        self.recent = collections.deque([0.0] * k)
        self.active = collections.deque([0.0] * length)
        self.recent_sum = 0.0
        self.active_sum = 0.0
        self.count = 0
        self.gain = f32(1)

    def update(self, frame):
        e = frame_energy(frame)
        v = e / self.k
        self.recent_sum += v - self.recent[0]
        self.recent.popleft()
        self.recent.append(v)
        if v >= self.threshold:
            if self.count != self.length:
                self.count += 1
            self.active_sum += e - self.active[0]
            self.active.popleft()
            self.active.append(e)
        if self.count == 0:
            self.gain = f32(1)
        else:
            hi = self.active_sum / (15 * self.count)
            lo = self.active_sum / (80 * self.count)
            m = self.recent_sum
            if m >= hi:
                self.gain = f32(1)
            elif m <= lo:
                self.gain = f32(0)
            else:
                self.gain = f32(((m - lo) / (hi - lo)) ** 2)
        return self.gain

    def apply(self, mask):
        if self.gain == 1:
            return mask
        if self.gain == 0:
            return np.zeros_like(mask)
        return (mask * self.gain).astype(np.float32)


class MeanEnergy:
    """Mean energy of the last `length` active frames (activity: the mean of the last k frame
    energies reaches the threshold); the initial value counts as one active frame."""

    def __init__(self, k, length, threshold, initial):
        self.k = k
        self.length = length
        self.threshold = float(f32(threshold))
        self.recent = collections.deque([0.0] * k)
        self.active = collections.deque([float(f32(initial))])
        self.recent_sum = 0.0
        self.active_sum = float(f32(initial))
        self.count = 1

    def update(self, frame):
        e = frame_energy(frame)
        v = e / self.k
        self.recent_sum += v - self.recent[0]
        self.recent.popleft()
        self.recent.append(v)
        if self.recent_sum >= self.threshold:
            if self.count < self.length:
                self.active_sum += e
                self.count += 1
            else:
                self.active_sum += e - self.active[0]
                self.active.popleft()
            self.active.append(e)
        return f32(self.active_sum / self.count)


def hamming_window(n):
    """Symmetric Hamming window: w[i] = 0.54 - 0.46 cos(2 pi i / (n - 1))."""
    step = 2 * math.pi / (n - 1)
    return np.array([0.54 - math.cos(i * step) * 0.46 for i in range(n)], dtype=np.float32)


def triangle_window(n):
    """Periodic triangle with its peak 1 at n/2: 2i/n rising, then 1 - 2i/n falling."""
    w = np.zeros(n, dtype=np.float32)
    half = n // 2
    for i in range(half):
        w[i] = f32(2.0 * i / n)
        w[half + i] = f32(1) - f32(2.0 * i / n)
    return w
