"""Short-time objective intelligibility (STOI), after Taal, Hendriks, Heusdens and Jensen,
"An algorithm for intelligibility prediction of time-frequency weighted noisy speech",
IEEE Trans. Audio, Speech, Lang. Process. 19(7), 2011.

The measure as the paper defines it: both signals at 10 kHz; frames of 256 samples (Hann window,
50 % overlap) whose clean energy lies more than 40 dB below the loudest clean frame are dropped;
a 512-point DFT; 15 one-third-octave bands from 150 Hz; short-time envelopes over 30 frames
(384 ms); the processed envelope scaled to the clean one's energy and clipped at a
signal-to-distortion ratio of -15 dB; the mean correlation over bands and segments.
"""
import numpy as np
import scipy.signal as sps

FS = 10000
FRAME = 256
NFFT = 512
BANDS = 15
MIN_FREQ = 150.0
SEGMENT = 30
BETA_DB = -15.0
DYN_RANGE_DB = 40.0


def third_octave_matrix(fs=FS, nfft=NFFT, bands=BANDS, min_freq=MIN_FREQ):
    f = np.linspace(0, fs, nfft + 1)[:nfft // 2 + 1]
    k = np.arange(bands)
    cf = min_freq * 2.0 ** (k / 3.0)
    lo = min_freq * 2.0 ** ((2 * k - 1) / 6.0)
    hi = min_freq * 2.0 ** ((2 * k + 1) / 6.0)
    obm = np.zeros((bands, len(f)))
    for i in range(bands):
        a = int(np.argmin((f - lo[i]) ** 2))
        b = int(np.argmin((f - hi[i]) ** 2))
        obm[i, a:b] = 1.0
    return obm, cf


def _window():
    return np.hanning(FRAME + 2)[1:-1]


def _frames(x, hop):
    n = (len(x) - FRAME) // hop + 1
    if n <= 0:
        return np.zeros((0, FRAME))
    idx = np.arange(n)[:, None] * hop + np.arange(FRAME)[None, :]
    return x[idx]


def remove_silent_frames(x, y):
    """Drops frames whose clean energy lies more than 40 dB below the maximum; re-synthesises."""
    hop = FRAME // 2
    w = _window()
    xf = _frames(x, hop) * w
    yf = _frames(y, hop) * w
    if len(xf) == 0:
        return x[:0], y[:0]
    en = 20 * np.log10(np.linalg.norm(xf, axis=1) + np.finfo(float).eps)
    keep = en > (en.max() - DYN_RANGE_DB)
    xf, yf = xf[keep], yf[keep]
    n = len(xf)
    xs = np.zeros((n - 1) * hop + FRAME)
    ys = np.zeros_like(xs)
    for i in range(n):
        xs[i * hop:i * hop + FRAME] += xf[i]
        ys[i * hop:i * hop + FRAME] += yf[i]
    return xs, ys


def _stft(x):
    f = _frames(x, FRAME // 2) * _window()
    return np.fft.rfft(f, n=NFFT, axis=1).T  # (bins, frames)


def stoi(clean, processed, fs=16000):
    """STOI of processed against clean (equal-length signals at rate fs); about 0 to 1."""
    x = np.asarray(clean, np.float64)
    y = np.asarray(processed, np.float64)
    if len(x) != len(y):
        raise ValueError("signals differ in length")
    if fs != FS:
        g = np.gcd(int(fs), FS)
        x = sps.resample_poly(x, FS // g, int(fs) // g)
        y = sps.resample_poly(y, FS // g, int(fs) // g)
    x, y = remove_silent_frames(x, y)
    obm, _ = third_octave_matrix()
    xb = np.sqrt(obm @ np.abs(_stft(x)) ** 2)
    yb = np.sqrt(obm @ np.abs(_stft(y)) ** 2)
    m = xb.shape[1]
    if m < SEGMENT:
        raise ValueError("signal too short for STOI (needs %d frames)" % SEGMENT)
    clip = 10 ** (-BETA_DB / 20.0)
    eps = np.finfo(float).eps
    total = 0.0
    count = 0
    for t in range(SEGMENT, m + 1):
        xs = xb[:, t - SEGMENT:t]
        ys = yb[:, t - SEGMENT:t]
        alpha = np.linalg.norm(xs, axis=1, keepdims=True) / (
            np.linalg.norm(ys, axis=1, keepdims=True) + eps)
        yp = np.minimum(alpha * ys, xs * (1 + clip))
        xc = xs - xs.mean(axis=1, keepdims=True)
        yc = yp - yp.mean(axis=1, keepdims=True)
        r = np.sum(xc * yc, axis=1) / (
            np.linalg.norm(xc, axis=1) * np.linalg.norm(yc, axis=1) + eps)
        total += r.sum()
        count += len(r)
    return total / count


def si_sdr(reference, estimate):
    """Scale-invariant signal-to-distortion ratio in dB."""
    s = np.asarray(reference, np.float64)
    e = np.asarray(estimate, np.float64)
    s = s - s.mean()
    e = e - e.mean()
    a = np.dot(e, s) / (np.dot(s, s) + 1e-20)
    target = a * s
    noise = e - target
    return 10 * np.log10((np.dot(target, target) + 1e-20) / (np.dot(noise, noise) + 1e-20))
