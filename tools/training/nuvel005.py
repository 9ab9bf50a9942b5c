"""The 0.0.5 cleaner's frame pipeline, in numpy (reference) and in torch (training).

Both follow the library's cleaner step for step: samples in 16-bit scale, Step leading zeros in
the input FIFO, the periodic Vorbis window, a real FFT, the rescale gain of the energy tracker
(which depends on the input only, so it is computed in advance with an exact numpy copy of the
tracker), band powers of bins [FiltrBegin, FiltrEnd), octave band compression, log(p + 1000),
the stack of PreviewFrames frames with zero features before the start, normalisation by MU and
SD, the gated network from a zero state, band expansion, the squared mask, the inverse FFT, the
synthesis window and the overlap-add.  The settings that the shipped model leaves off (skip
frame, clip fix, volume up, smoothing, thresh cut, RM threshold, soft square) are not modelled.

Weight matrices are stored as the library reads them: one row per layer input, one column per
layer output, so a layer computes y = b + A^T x.
"""
import math
import struct

import numpy as np

# ------------------------------------------------------------------ configuration


class Config:
    """Dimensions of one 0.0.5 model."""

    def __init__(self, sample_rate=16000, frame_length=512, filt_begin=1, filt_end=257,
                 preview_frames=2, hidden=96, layers=3, compress_rate=2,
                 rescale_ampl=2000.0, rescale_en=100.0):
        self.sample_rate = sample_rate
        self.frame_length = frame_length
        self.step = frame_length // 2
        self.coefficients = frame_length // 2 + 1
        self.filt_begin = filt_begin
        self.filt_end = filt_end
        self.preview_frames = preview_frames
        self.hidden = hidden
        self.layers = layers
        self.compress_rate = compress_rate
        self.rescale_ampl = rescale_ampl
        self.rescale_en = rescale_en
        n = filt_end - filt_begin
        r = compress_rate
        assert frame_length * 1000 in (30 * sample_rate, 32 * sample_rate)
        assert 0 <= filt_begin < filt_end <= self.coefficients
        assert r == 0 or n % (1 << (r + 1)) == 0
        self.bands = n * (r + 2) // (1 << (r + 1))
        self.features = self.bands * preview_frames
        assert filt_begin + self.bands * (1 << (r + 1)) // (r + 2) <= self.coefficients
        assert layers >= 2 and preview_frames >= 1

    def as_dict(self):
        return {k: getattr(self, k) for k in (
            "sample_rate", "frame_length", "filt_begin", "filt_end", "preview_frames", "hidden",
            "layers", "compress_rate", "rescale_ampl", "rescale_en")}

    @staticmethod
    def from_dict(d):
        return Config(**d)

    def layer_shapes(self):
        """(rows, cols) of WeightNonLinear[i]; WeightLinear[i] for i < layers - 1 alike."""
        h, f = self.hidden, self.features
        shapes = [(h + f, h)] + [(h, h)] * (self.layers - 2) + [(h, self.bands)]
        return shapes

    def parameter_count(self):
        h, f = self.hidden, self.features
        n = (h + f) * h + h  # gate
        for i, (r, c) in enumerate(self.layer_shapes()):
            n += r * c + c
            if i < self.layers - 1:
                n += r * c + c
        return n

    def start_delay(self, session_ms=10):
        model_ms = self.frame_length * 1000 // self.sample_rate
        table = {32: {10: 31, 15: 28, 20: 28, 30: 30, 32: 16, 40: 28},
                 30: {10: 25, 15: 15, 20: 25, 30: 15, 32: 29, 40: 25}}
        return table[model_ms][session_ms] * self.sample_rate // 1000


# ------------------------------------------------------------------ shared pieces


def vorbis_window(n):
    """Periodic Vorbis window, computed in double and rounded to float."""
    i = np.arange(n, dtype=np.float64)
    s = np.sin(i * (math.pi / n))
    return np.sin(s * s * (math.pi / 2)).astype(np.float32)


def band_matrix(n, r):
    """0/1 matrix C (n x W) with bands = bins @ C, the library's octave grouping."""
    k = (2 * n) >> (r + 1)
    groups = [[i] for i in range(min(k, n))]
    if k < n:
        p, g, s = k, 2, k
        while p < n:
            if p == 2 * s:
                g *= 2
                s = p
            groups.append(list(range(p, p + g)))
            p += g
    c = np.zeros((n, len(groups)), np.float32)
    for j, grp in enumerate(groups):
        c[grp, j] = 1.0
    return c


def frames_of(x, cfg):
    """Analysis frames (F, N) of a 16-bit-scale signal, with Step leading zeros."""
    s, n = cfg.step, cfg.frame_length
    padded = np.concatenate([np.zeros(s, np.float32), x.astype(np.float32)])
    count = (len(padded) - n) // s + 1 if len(padded) >= n else 0
    idx = np.arange(count)[:, None] * s + np.arange(n)[None, :]
    return padded[idx]


def rescale_gains(frames, cfg):
    """Exact copy of the energy tracker: the rescale gain of each analysis frame.

    frames: (B, F, N) or (F, N) float32 unwindowed analysis frames in 16-bit scale.
    Returns float32 gains of shape (B, F) or (F,).
    """
    single = frames.ndim == 2
    if single:
        frames = frames[None]
    b, f, n = frames.shape
    k = 10
    cap = cfg.sample_rate * 4 // cfg.step
    thr = float(np.float32(cfg.rescale_en))
    init = float(np.float32(cfg.rescale_ampl) * np.float32(cfg.rescale_ampl))
    e_all = np.einsum("bfn,bfn->bf", frames.astype(np.float64), frames.astype(np.float64)) / n
    recent = np.zeros((b, k))
    rpos = 0
    rsum = np.zeros(b)
    active = np.zeros((b, cap))
    active[:, 0] = init
    apos = np.full(b, 1 % cap, np.int64)
    asum = np.full(b, init)
    count = np.ones(b, np.int64)
    out = np.zeros((b, f), np.float32)
    ampl = np.float32(cfg.rescale_ampl)
    rows = np.arange(b)
    for t in range(f):
        e = e_all[:, t]
        v = e / k
        rsum = rsum + (v - recent[:, rpos])
        recent[:, rpos] = v
        rpos = (rpos + 1) % k
        act = rsum >= thr
        grow = act & (count < cap)
        full = act & ~grow
        asum = np.where(grow, asum + e, asum)
        oldest = active[rows, apos]
        asum = np.where(full, asum + (e - oldest), asum)
        active[rows[act], apos[act]] = e[act]
        apos = np.where(act, (apos + 1) % cap, apos)
        count = np.where(grow, count + 1, count)
        mean = (asum / count).astype(np.float32)
        g = np.where(mean > np.float32(1e-6),
                     ampl / np.sqrt(np.maximum(mean, np.float32(1e-30))), np.float32(1.0))
        out[:, t] = g.astype(np.float32)
    return out[0] if single else out


# ------------------------------------------------------------------ numpy reference


def sigmoid_np(v):
    return (1.0 / (1.0 + np.exp(-v.astype(np.float64)))).astype(np.float32)


class Weights:
    """The weight records of a 0.0.5 model as numpy arrays (library orientation)."""

    def __init__(self, cfg, mu, sd, wg, bg, wn, bn, wl, bl):
        self.cfg = cfg
        self.mu, self.sd = np.asarray(mu, np.float32), np.asarray(sd, np.float32)
        self.wg, self.bg = np.asarray(wg, np.float32), np.asarray(bg, np.float32)
        self.wn = [np.asarray(a, np.float32) for a in wn]
        self.bn = [np.asarray(a, np.float32) for a in bn]
        self.wl = [np.asarray(a, np.float32) for a in wl]
        self.bl = [np.asarray(a, np.float32) for a in bl]


def reference_masks_and_output(x16, w):
    """Runs a 16-bit-scale signal through the pipeline in numpy float32.

    Returns (band masks (F, W), full masks (F, C), output in padded coordinates).  The output
    sample that reconstructs input sample j sits at index Step + j.
    """
    cfg = w.cfg
    n, s, c = cfg.frame_length, cfg.step, cfg.coefficients
    win = vorbis_window(n)
    fr = frames_of(x16, cfg)
    gains = rescale_gains(fr, cfg)
    spec = np.fft.rfft((fr * win).astype(np.float32), axis=1).astype(np.complex64)
    mag = np.abs(spec[:, cfg.filt_begin:cfg.filt_end]).astype(np.float32)
    p = np.square(mag * gains[:, None]).astype(np.float32)
    bands = (p @ band_matrix(cfg.filt_end - cfg.filt_begin, cfg.compress_rate)).astype(np.float32)
    feat = np.log(bands + np.float32(1000)).astype(np.float32)
    wdt = feat.shape[1]
    pf = cfg.preview_frames
    hist = np.concatenate([np.zeros((pf - 1, wdt), np.float32), feat], axis=0)
    mu = np.resize(w.mu, pf * wdt)
    sd = np.resize(w.sd, pf * wdt)
    h = np.zeros(cfg.hidden, np.float32)
    band_masks = np.zeros((len(fr), cfg.bands), np.float32)
    layers = len(w.wn)
    for t in range(len(fr)):
        x = ((hist[t:t + pf].reshape(-1) - mu) / sd).astype(np.float32)
        z = np.concatenate([h, x])
        g = sigmoid_np(w.bg + w.wg.T @ z)
        v = z
        for i in range(layers - 1):
            a = w.bn[i] + w.wn[i].T @ v
            b = w.bl[i] + w.wl[i].T @ v
            v = (b + np.maximum(a, 0)).astype(np.float32)
            if i == 0:
                h = ((np.float32(1) - g) * h + g * v).astype(np.float32)
        band_masks[t] = sigmoid_np(w.bn[-1] + w.wn[-1].T @ v)
    expand = band_matrix(cfg.filt_end - cfg.filt_begin, cfg.compress_rate).T
    bins = band_masks @ expand
    m = np.zeros((len(fr), c), np.float32)
    m[:, cfg.filt_begin:cfg.filt_begin + bins.shape[1]] = bins
    m = m * m
    y = np.fft.irfft(spec * m, n=n, axis=1).astype(np.float32) * win
    out = np.zeros((len(fr) - 1) * s + n if len(fr) else 0, np.float32)
    for t in range(len(fr)):
        out[t * s:t * s + n] += y[t]
    return band_masks, m, out


def library_session_output(x, w, session_ms=10):
    """What a library session at the model rate returns for float samples x in [-1, 1).

    The input is cut into whole session frames (a partial last frame is dropped, as a caller
    can only hand over whole frames), scaled to 16-bit, clipped, cleaned and scaled back; the
    result is delayed by the start delay exactly as the library's cleaner delays it.
    """
    cfg = w.cfg
    fs = session_ms * cfg.sample_rate // 1000
    total = len(x) // fs * fs
    x16 = np.clip(np.asarray(x[:total], np.float32) * np.float32(32768.0), -32768.0, 32767.0)
    _, masks, out = reference_masks_and_output(x16, w)
    d = cfg.start_delay(session_ms)
    y = np.zeros(total, np.float32)
    j = np.arange(total)
    # Output sample j is the overlap-add at padded position Step + j - d: it reconstructs
    # input sample j - d, and just before the delay ends it already holds the first frame's
    # spread into the leading zeros.
    src = cfg.step + j - d
    ok = (src >= 0) & (src < len(out))
    y[ok] = out[src[ok]]
    y = np.clip(y, -32768.0, 32767.0) * np.float32(3.0517578125e-05)
    return y.astype(np.float32), masks


# ------------------------------------------------------------------ weight records

TYPE_FLOAT, TYPE_INT, TYPE_STRING, TYPE_VECTOR, TYPE_MATRIX, TYPE_VECTORS, TYPE_MATRICES = range(7)


def weight_records(w):
    """The records of the weight file, in file order: (name, type, value)."""
    cfg = w.cfg
    return [
        ("Version", TYPE_STRING, "0.0.5"),
        ("SampleRate", TYPE_INT, cfg.sample_rate),
        ("FrameLength", TYPE_INT, cfg.frame_length),
        ("Step", TYPE_INT, cfg.step),
        ("CoefficientNumber", TYPE_INT, cfg.coefficients),
        ("FiltrBegin", TYPE_INT, cfg.filt_begin),
        ("FiltrEnd", TYPE_INT, cfg.filt_end),
        ("PreviewFrames", TYPE_INT, cfg.preview_frames),
        ("MU", TYPE_VECTOR, w.mu),
        ("SD", TYPE_VECTOR, w.sd),
        ("WeightGRU", TYPE_MATRIX, w.wg),
        ("BaesGRU", TYPE_VECTOR, w.bg),
        ("WeightNonLinear", TYPE_MATRICES, w.wn),
        ("BaesNonLinear", TYPE_VECTORS, w.bn),
        ("WeightLinear", TYPE_MATRICES, w.wl),
        ("BaesLinear", TYPE_VECTORS, w.bl),
    ]


def _vec(v):
    v = np.asarray(v, "<f4").reshape(-1)
    return struct.pack("<i", len(v)) + v.tobytes()


def _mat(m):
    m = np.asarray(m, "<f4")
    return struct.pack("<ii", m.shape[0], m.shape[1]) + np.ascontiguousarray(m).tobytes()


def encode_weight_file(records):
    out = bytearray()
    for name, t, v in records:
        nb = name.encode()
        out += struct.pack("<i", len(nb)) + nb + struct.pack("<I", t)
        if t == TYPE_FLOAT:
            out += struct.pack("<f", float(v))
        elif t == TYPE_INT:
            out += struct.pack("<i", int(v))
        elif t == TYPE_STRING:
            tb = v.encode()
            out += struct.pack("<i", len(tb)) + tb
        elif t == TYPE_VECTOR:
            out += _vec(v)
        elif t == TYPE_MATRIX:
            out += _mat(v)
        elif t == TYPE_VECTORS:
            out += struct.pack("<i", len(v)) + b"".join(_vec(a) for a in v)
        elif t == TYPE_MATRICES:
            out += struct.pack("<i", len(v)) + b"".join(_mat(a) for a in v)
        else:
            raise ValueError(t)
    return bytes(out)


def decode_weight_file(data):
    """Parses a weight file strictly into {name: value}; the first record of a name wins."""
    pos = 0
    values = {}

    def take(fmt):
        nonlocal pos
        size = struct.calcsize(fmt)
        if pos + size > len(data):
            raise ValueError("weight file ends inside a record")
        r = struct.unpack_from(fmt, data, pos)
        pos += size
        return r

    def floats(count):
        nonlocal pos
        if count < 0 or pos + 4 * count > len(data):
            raise ValueError("bad count")
        a = np.frombuffer(data, "<f4", count, pos).astype(np.float32)
        pos += 4 * count
        return a

    def matrix():
        r, c = take("<ii")
        return floats(r * c).reshape(r, c)

    while pos < len(data):
        (n,) = take("<i")
        if n < 0 or pos + n > len(data):
            raise ValueError("bad name length")
        name = data[pos:pos + n].decode()
        pos += n
        (t,) = take("<I")
        if t == TYPE_FLOAT:
            v = take("<f")[0]
        elif t == TYPE_INT:
            v = take("<i")[0]
        elif t == TYPE_STRING:
            (m,) = take("<i")
            v = data[pos:pos + m].decode()
            pos += m
        elif t == TYPE_VECTOR:
            v = floats(take("<i")[0])
        elif t == TYPE_MATRIX:
            v = matrix()
        elif t == TYPE_VECTORS:
            v = [floats(take("<i")[0]) for _ in range(take("<i")[0])]
        elif t == TYPE_MATRICES:
            v = [matrix() for _ in range(take("<i")[0])]
        else:
            raise ValueError("unknown type code %d" % t)
        values.setdefault(name, v)
    return values


def compress_rate_for(bins, bands):
    """The compress rate that groups `bins` band bins into `bands` bands (the weight file
    does not record it; the count of bands falls strictly with the rate)."""
    for r in range(0, 16):
        if r == 0 and bands == bins:
            return 0
        if r and bins % (1 << (r + 1)) == 0 and bins * (r + 2) // (1 << (r + 1)) == bands:
            return r
    raise ValueError("no compress rate groups %d bins into %d bands" % (bins, bands))


def weights_from_file(path, compress_rate=None, rescale_ampl=2000.0, rescale_en=100.0):
    """A 0.0.5 weight file; without `compress_rate` it follows from the output layer's size."""
    v = decode_weight_file(open(path, "rb").read())
    if v["Version"] != "0.0.5":
        raise ValueError("not a 0.0.5 weight file")
    wn = v["WeightNonLinear"]
    if compress_rate is None:
        compress_rate = compress_rate_for(v["FiltrEnd"] - v["FiltrBegin"], wn[-1].shape[1])
    cfg = Config(sample_rate=v["SampleRate"], frame_length=v["FrameLength"],
                 filt_begin=v["FiltrBegin"], filt_end=v["FiltrEnd"],
                 preview_frames=v["PreviewFrames"], hidden=wn[-1].shape[0], layers=len(wn),
                 compress_rate=compress_rate, rescale_ampl=rescale_ampl, rescale_en=rescale_en)
    assert v["Step"] == cfg.step and v["CoefficientNumber"] == cfg.coefficients
    return Weights(cfg, v["MU"], v["SD"], v["WeightGRU"], v["BaesGRU"], wn,
                   v["BaesNonLinear"], v["WeightLinear"], v["BaesLinear"])
