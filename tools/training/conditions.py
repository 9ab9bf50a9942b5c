"""Input conditions beyond steady broadband noise on wide-band speech.

Speech channels (band limits, telephone band, codec round trips through ffmpeg), noises
without a broadband floor (low-passed and high-passed noise, pure mains hum, machine tones,
gusty wind), impulsive noises (applause, crowd), synthetic room reverberation and
silence stretches.  All functions take and return float arrays at 16 kHz; `rng` is a numpy
Generator.
"""
import subprocess

import numpy as np
import scipy.signal as sps

SR = 16000

# Cut-off frequencies of the random low-pass channel (Hz).
LOWPASS_CUTOFFS = (3400.0, 4000.0, 5500.0, 7000.0)

# ffmpeg round trips: (name, encoder arguments, container, channel rate).
CODECS = (
    ("gsm", ["-c:a", "libgsm"], "gsm", 8000),
    ("mulaw", ["-c:a", "pcm_mulaw"], "wav", 8000),
    ("alaw", ["-c:a", "pcm_alaw"], "wav", 8000),
    ("mp3", ["-c:a", "libmp3lame", "-b:a", "16k"], "mp3", 8000),
    ("mp3-24k", ["-c:a", "libmp3lame", "-b:a", "24k"], "mp3", 16000),
    ("opus", ["-c:a", "libopus", "-b:a", "8k", "-application", "voip"], "ogg", 8000),
)


def colored(n, rng, exponent):
    """Noise with power spectrum ~ 1/f^exponent, unit standard deviation."""
    spec = rng.standard_normal(n // 2 + 1) + 1j * rng.standard_normal(n // 2 + 1)
    f = np.arange(n // 2 + 1, dtype=np.float64)
    f[0] = 1.0
    spec *= f ** (-exponent / 2.0)
    spec[0] = 0
    x = np.fft.irfft(spec, n)
    return x / (np.std(x) + 1e-12)


def unit(x):
    return x / (np.std(x) + 1e-12)


# ---------------------------------------------------------------- speech channels


def lowpass(x, cutoff, order=10):
    sos = sps.butter(order, cutoff / (SR / 2), btype="low", output="sos")
    return sps.sosfilt(sos, x)


def telephone_band(x, low=300.0, high=3400.0):
    sos = sps.butter(4, low / (SR / 2), btype="high", output="sos")
    return lowpass(sps.sosfilt(sos, x), high)


def random_channel(x, rng):
    """A low-pass at one of LOWPASS_CUTOFFS or the telephone band, chosen at random."""
    if rng.random() < 0.3:
        return telephone_band(x, rng.uniform(200, 400), rng.uniform(3200, 3600))
    return lowpass(x, rng.choice(LOWPASS_CUTOFFS) * rng.uniform(0.97, 1.03))


def codec_round_trip(x, codec):
    """x (16 kHz float) through one of CODECS and back to 16 kHz; None where ffmpeg fails."""
    name, enc, fmt, rate = next(c for c in CODECS if c[0] == codec)
    pcm = np.clip(x, -1, 1).astype("<f4").tobytes()
    head = ["ffmpeg", "-nostdin", "-v", "error", "-f", "f32le", "-ar", str(SR), "-ac", "1",
            "-i", "-"]
    r = subprocess.run(head + ["-ar", str(rate)] + enc + ["-f", fmt, "-"], input=pcm,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0 or not r.stdout:
        return None
    demux = ["-f", "gsm", "-ar", "8000"] if fmt == "gsm" else []
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error"] + demux +
                       ["-i", "-", "-ac", "1", "-ar", str(SR), "-f", "f32le", "-"],
                       input=r.stdout, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        return None
    return np.frombuffer(r.stdout, dtype=np.float32).astype(np.float64)


# ---------------------------------------------------------------- noises without a floor


def lowpass_noise(n, rng):
    """Coloured noise steeply low-passed at 80 Hz to 1.5 kHz: the upper bands stay empty."""
    x = colored(n, rng, rng.uniform(0, 2))
    return unit(lowpass(x, rng.uniform(80, 1500), order=8))


def highpass_noise(n, rng):
    x = colored(n, rng, rng.uniform(0, 1))
    sos = sps.butter(8, rng.uniform(1500, 6000) / (SR / 2), btype="high", output="sos")
    return unit(sps.sosfilt(sos, x))


def harmonic_series(n, rng, f0, top):
    t = np.arange(n) / SR
    x = np.zeros(n)
    for h in range(1, int(top / f0) + 1):
        x += rng.uniform(0.05, 1.0) / h ** rng.uniform(0.0, 1.2) * np.sin(
            2 * np.pi * f0 * h * t + rng.uniform(0, 2 * np.pi))
    return x


def pure_hum(n, rng):
    """Mains hum of harmonics of 50 or 60 Hz up to 300 Hz to 2 kHz, nothing else."""
    f0 = rng.choice([50.0, 60.0]) * rng.uniform(0.997, 1.003)
    return unit(harmonic_series(n, rng, f0, rng.uniform(300, 2000)))


def machine(n, rng):
    """Single tones or harmonic series at machine frequencies (motors, transformers,
    compressors), slowly varying in level, without a floor."""
    x = np.zeros(n)
    t = np.arange(n) / SR
    for _ in range(int(rng.integers(1, 4))):
        f0 = rng.uniform(25, 1200)
        if rng.random() < 0.5:
            part = np.sin(2 * np.pi * f0 * t + rng.uniform(0, 6.3))
        else:
            part = harmonic_series(n, rng, f0, min(SR / 2 - 500, f0 * rng.integers(2, 12)))
        env = 1 + rng.uniform(0, 0.3) * np.sin(2 * np.pi * rng.uniform(0.05, 1) * t)
        x += rng.uniform(0.2, 1) * unit(part) * env
    return unit(x)


def slow_envelope(n, rng, rate_hz, depth):
    """Positive random envelope varying at about rate_hz."""
    k = max(4, int(n / SR * rate_hz) + 2)
    pts = rng.standard_normal(k)
    env = np.interp(np.arange(n), np.linspace(0, n, k), pts)
    env = sps.sosfiltfilt(sps.butter(2, min(0.99, 4 * rate_hz / (SR / 2)), output="sos"), env)
    return np.exp(depth * env / (np.std(env) + 1e-9))


def wind(n, rng):
    """Gusty low-frequency rumble: brown-ish noise under 150 to 800 Hz with gusts."""
    x = lowpass(colored(n, rng, rng.uniform(1, 2.5)), rng.uniform(150, 800), order=4)
    return unit(unit(x) * slow_envelope(n, rng, rng.uniform(0.3, 2), rng.uniform(0.4, 1.0)))


# ---------------------------------------------------------------- impulsive noises


def claps(n, rng, rate):
    """Random claps per second through short resonant filters (hand cavities)."""
    x = np.zeros(n)
    count = int(rate * n / SR)
    pos = rng.integers(0, n, count)
    ln = 400
    decay = np.exp(-np.arange(ln) / (SR * 0.004))
    for family in range(4):  # four resonance families, each filters a quarter of the claps
        part = np.zeros(n)
        for p in pos[family::4]:
            m = min(ln, n - p)
            part[p:p + m] += rng.uniform(0.3, 1.0) * rng.standard_normal(m) * decay[:m]
        fc = rng.uniform(700, 2500)
        b, a = sps.iirpeak(fc / (SR / 2), rng.uniform(2, 6))
        x += sps.lfilter(b, a, part) + 0.3 * part
    return x


def applause(n, rng):
    x = claps(n, rng, rng.uniform(30, 400))
    env = slow_envelope(n, rng, 0.5, rng.uniform(0.0, 0.5))
    return unit(x * env)


def crowd(n, rng, babble_track):
    """Crowd: murmur of many voices (the given babble) with scattered claps and cheers."""
    x = unit(lowpass(babble_track, rng.uniform(2500, 5000), order=4))
    x += rng.uniform(0.2, 1.0) * unit(claps(n, rng, rng.uniform(5, 60)))
    return unit(x)


# ---------------------------------------------------------------- rooms and silences


def room_response(rng):
    """Synthetic room impulse response: direct path plus exponentially decaying noise
    (RT60 0.15 to 0.8 s), darker late tail."""
    rt60 = rng.uniform(0.15, 0.8)
    ln = int(rt60 * SR)
    t = np.arange(ln) / SR
    tail = rng.standard_normal(ln) * np.exp(-6.9 * t / rt60)
    tail = lowpass(tail, rng.uniform(3000, 7500), order=2)
    h = tail * rng.uniform(0.2, 0.7) / (np.sqrt(np.sum(tail ** 2)) + 1e-12)
    pre = int(rng.uniform(0.002, 0.01) * SR)
    h = np.concatenate([np.zeros(pre), h])
    h[0] = 1.0
    return h


def reverberate(x, rng):
    return sps.fftconvolve(x, room_response(rng))[:len(x)]


def silence_stretches(x, rng, near):
    """Zeroes (or, with near, scales by -50 to -70 dB) one to three stretches of 0.2 to
    1.5 s; returns the factors applied per sample, so a target can follow."""
    gain = np.ones(len(x))
    for _ in range(int(rng.integers(1, 4))):
        ln = int(rng.uniform(0.2, 1.5) * SR)
        p = int(rng.integers(0, max(1, len(x) - ln)))
        gain[p:p + ln] = 10 ** (rng.uniform(-70, -50) / 20) if near else 0.0
    return gain
