"""Weight sets for version 0.0.5 models: seeded random ones of realistic size, and analytic
ones (constant mask, per-band gate)."""

import numpy as np

from . import weightfile as wf


def geometry(rate=16000, frame_ms=32, begin=1, bands_end=None, compress_rate=2, preview=1):
    n = rate * frame_ms // 1000
    step = n // 2
    coef = n // 2 + 1
    end = coef if bands_end is None else bands_end
    group = 2 ** (compress_rate + 1)
    end = begin + (end - begin) // group * group
    width = (end - begin) * (compress_rate + 2) // group
    return dict(rate=rate, n=n, step=step, coef=coef, begin=begin, end=end, width=width,
                preview=preview, compress_rate=compress_rate)


def records(geo, mu, sd, lin, nonlin, blin, bnonlin, gru, bgru, version="0.0.5"):
    return [
        ("Version", wf.STRING, version),
        ("SampleRate", wf.INT, geo["rate"]),
        ("FrameLength", wf.INT, geo["n"]),
        ("Step", wf.INT, geo["step"]),
        ("FiltrBegin", wf.INT, geo["begin"]),
        ("FiltrEnd", wf.INT, geo["end"]),
        ("PreviewFrames", wf.INT, geo["preview"]),
        ("CoefficientNumber", wf.INT, geo["coef"]),
        ("MU", wf.VECTOR, mu),
        ("SD", wf.VECTOR, sd),
        ("WeightLinear", wf.MATRICES, lin),
        ("WeightNonLinear", wf.MATRICES, nonlin),
        ("BaesLinear", wf.VECTORS, blin),
        ("BaesNonLinear", wf.VECTORS, bnonlin),
        ("WeightGRU", wf.MATRIX, gru),
        ("BaesGRU", wf.VECTOR, bgru),
    ]


def random_model(seed=1, hidden=96, layers=2, stacked_mu=False, **geo_args):
    """Seeded random weights with the shapes of a real model (about 77k parameters at 16 kHz
    with the defaults). The scales keep the network out of saturation so the mask varies."""
    geo = geometry(**geo_args)
    rng = np.random.default_rng(seed)
    f = geo["width"] * geo["preview"]
    h = hidden
    w = geo["width"]

    def mat(rows, cols, scale=1.0):
        return (rng.standard_normal((rows, cols)) * scale / np.sqrt(rows)).astype(np.float32)

    def vec(size, scale=0.1):
        return (rng.standard_normal(size) * scale).astype(np.float32)

    sizes = [h + f] + [h] * (layers - 1)
    nonlin = [mat(sizes[i], h) for i in range(layers - 1)] + [mat(h, w, 2.0)]
    lin = [mat(sizes[i], h) for i in range(layers - 1)]
    bnonlin = [vec(h) for _ in range(layers - 1)] + [vec(w, 0.5)]
    blin = [vec(h) for _ in range(layers - 1)]
    mu_len = f if stacked_mu else w
    mu = rng.uniform(10, 20, mu_len).astype(np.float32)
    sd = rng.uniform(1, 4, mu_len).astype(np.float32)
    return records(geo, mu, sd, lin, nonlin, blin, bnonlin, mat(h + f, h), vec(h))


def constant_model(output_bias=20.0, hidden=8, **geo_args):
    """Zero weights and one output bias: every band's mask is sigmoid(bias)^2 (1.0 for 20)."""
    geo = geometry(**geo_args)
    f = geo["width"] * geo["preview"]
    z = np.zeros
    return records(geo, z(geo["width"], np.float32), np.ones(geo["width"], np.float32),
                   [z((hidden + f, hidden), np.float32)],
                   [z((hidden + f, hidden), np.float32), z((hidden, geo["width"]), np.float32)],
                   [z(hidden, np.float32)],
                   [z(hidden, np.float32), np.full(geo["width"], output_bias, np.float32)],
                   z((hidden + f, hidden), np.float32), z(hidden, np.float32))


def band_gate_model(rise_db_per_s=3.0, threshold_db=13.0, slope=1.0, floor_db=-24.0, preview=3,
                    compress_rate=3, **geo_args):
    """An analytic, untrained per-band noise gate built from the network's own pieces.

    Features are x_b = log(p_b + 1000) - 40 (MU = 40, SD = 1): the natural log of band power,
    always negative. The hidden state has 2W units. The first W hold s_b = -N_b, where N_b is a
    minimum tracker of the current frame's x_b: it follows x_b down at once and rises by delta
    per analysis frame, N <- min(x, N + delta), written as s <- (s - delta) + relu(-x - s + delta)
    with a gate of 1. The other W units are the band's margin over its noise floor,
    d_b = max(k (m_b - N_b - theta), -M) = -M + relu(k (m_b + s_b - theta) + M), m_b being the
    mean of x_b over the stacked (preview) frames; their gate is 0 and their state unused. The
    output layer reads the d units: mask_b = sigmoid(d_b), squared by the cleaner, so the gain
    runs from sigmoid(-M)^2 (the floor) up to 1 for bands well above their noise floor.
    Its control file must set the compress rate it was built for and switch rescaling off.
    """
    geo = geometry(preview=preview, compress_rate=compress_rate, **geo_args)
    w = geo["width"]
    f = w * geo["preview"]
    h = 2 * w
    frames_per_s = geo["rate"] / geo["step"]
    nats = np.log(10) / 10  # one dB of power in natural-log units
    delta = rise_db_per_s * nats / frames_per_s
    theta = threshold_db * nats
    floor_amp = 10 ** (floor_db / 20)  # amplitude gain = sigmoid(-M)^2
    m = float(np.log(1 / np.sqrt(floor_amp) - 1))  # sigmoid(-M) = sqrt(floor)
    k = slope
    frames = geo["preview"]
    lin0 = np.zeros((h + f, h), np.float32)
    nl0 = np.zeros((h + f, h), np.float32)
    blin0 = np.zeros(h, np.float32)
    bnl0 = np.zeros(h, np.float32)
    for b in range(w):
        lin0[b, b] = 1
        blin0[b] = -delta
        nl0[h + (frames - 1) * w + b, b] = -1  # the tracker follows the current frame
        for j in range(frames):  # the margin uses the mean of the stacked frames
            nl0[h + j * w + b, w + b] = k / frames
        nl0[b, b] = -1
        bnl0[b] = delta
        blin0[w + b] = -m
        nl0[b, w + b] = k
        bnl0[w + b] = -k * theta + m
    out = np.zeros((h, w), np.float32)
    for b in range(w):
        out[w + b, b] = 1
    bgru = np.concatenate([np.full(w, 30, np.float32), np.full(w, -30, np.float32)])
    return records(geo, np.full(w, 40, np.float32), np.ones(w, np.float32), [lin0], [nl0, out],
                   [blin0], [bnl0, np.zeros(w, np.float32)], np.zeros((h + f, h), np.float32),
                   bgru)


def random_model_old(version, seed=1, hidden=64, layers=2, stacked_mu=False, nat=4, rate=16000,
                     frame_ms=32, begin=1, bands_end=None, compress_rate=1, preview=1):
    """Seeded random weights of models 0.0.1 to 0.0.4 with the shapes of a real model. The scales
    keep the networks out of saturation so the mask varies."""
    bands = version == "0.0.4"
    geo = geometry(rate=rate, frame_ms=frame_ms, begin=begin, bands_end=bands_end,
                   compress_rate=compress_rate if bands else 0, preview=preview)
    if not bands:
        geo["width"] = geo["end"] - geo["begin"]
    rng = np.random.default_rng(seed)
    w = geo["width"]
    h = hidden
    feed_forward = version in ("0.0.1", "0.0.2")

    def mat(rows, cols, scale=1.0):
        return (rng.standard_normal((rows, cols)) * scale / np.sqrt(rows)).astype(np.float32)

    def vec(size, scale=0.1):
        return (rng.standard_normal(size) * scale).astype(np.float32)

    if feed_forward:
        f = w * (geo["preview"] + 1)
        sizes = [f] + [h] * (layers - 1)
        out_rows = sizes[layers - 1] if layers > 1 else f
        nonlin = [mat(sizes[i], h) for i in range(layers - 1)] + [mat(out_rows, w, 2.0)]
        lin = [mat(sizes[i], h) for i in range(layers - 1)] + [mat(out_rows, w)]  # never used
        bnonlin = [vec(h) for _ in range(layers - 1)] + [vec(w, 0.5)]
        blin = [vec(h) for _ in range(layers - 1)] + [vec(w)]
        mu = rng.uniform(3, 8, f).astype(np.float32)
        sd = rng.uniform(1, 4, f).astype(np.float32)
    else:
        f = w * geo["preview"]
        sizes = [h + f] + [h] * (layers - 1)
        nonlin = [mat(sizes[i], h, 0.7) for i in range(layers - 1)] + [mat(h, w, 2.0)]
        lin = [mat(sizes[i], h, 0.7) for i in range(layers - 1)]
        bnonlin = [vec(h) for _ in range(layers - 1)] + [vec(w, 0.5)]
        blin = [vec(h) for _ in range(layers - 1)]
        mu_len = f if stacked_mu else w
        low, high = (10, 20) if bands else (3, 8)
        mu = rng.uniform(low, high, mu_len).astype(np.float32)
        sd = rng.uniform(1, 4, mu_len).astype(np.float32)
    recs = [
        ("Version", wf.STRING, version),
        ("SampleRate", wf.INT, geo["rate"]),
        ("FrameLength", wf.INT, geo["n"]),
        ("Step", wf.INT, geo["step"]),
        ("FiltrBegin", wf.INT, geo["begin"]),
        ("FiltrEnd", wf.INT, geo["end"]),
        ("PreviewFrames", wf.INT, geo["preview"]),
        ("CoefficientNumber", wf.INT, geo["coef"]),
        ("MU", wf.VECTOR, mu),
        ("SD", wf.VECTOR, sd),
        ("WeightLinear", wf.MATRICES, lin),
        ("WeightNonLinear", wf.MATRICES, nonlin),
        ("BaesLinear", wf.VECTORS, blin),
        ("BaesNonLinear", wf.VECTORS, bnonlin),
    ]
    if feed_forward:
        recs += [
            ("NATFrameCount", wf.INT, nat),
            ("HeadenMultiplier", wf.VECTORS,
             [rng.uniform(0.8, 1.2, h).astype(np.float32) for _ in range(layers - 1)]),
            ("HeadenReducer", wf.VECTORS, [vec(h) for _ in range(layers - 1)]),
        ]
    return recs
