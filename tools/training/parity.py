#!/usr/bin/python3
"""What the trainer's forward pass makes of a WAV file, for comparison with the library.

  parity.py clean WEIGHTS.bin IN.wav OUT.wav [--masks MASKS.npy] [--frame-ms 10]
      Cleans IN.wav (16 kHz mono, the model's rate) exactly as a library session with frames
      of --frame-ms would: whole frames only, samples scaled to 16-bit and clipped, the
      cleaner's start delay, clipped and scaled back.  Writes OUT.wav as 32-bit float and,
      with --masks, the per-frame bin masks (frames x CoefficientNumber) as a numpy file.

  parity.py compare A.wav B.wav [--tol 1e-4] [--lag N] [--allow-length-change]
      Maximum absolute difference of two WAV files (float scale), sample A[i] against
      B[i + N]; exit 1 above the tolerance or when the lengths differ (with
      --allow-length-change only the common part is compared, for a tool that drops the start
      delay or flushes it at the end).

  parity.py selftest
      Checks the reference pass against the training pass on random weights.

  parity.py random FOLDER [--hidden 96] [--compress-rate 2] [--preview-frames 2] [--seed 1]
      Writes a model of that size with random weights (FOLDER/random.bin, random.ctl).
"""
import argparse
import os
import sys

import numpy as np
import scipy.io.wavfile as wavfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import nuvel005 as nv  # noqa: E402


def read_wav(path):
    rate, x = wavfile.read(path)
    if x.ndim > 1:
        raise SystemExit("%s: only mono files are compared" % path)
    if x.dtype == np.int16:
        x = x.astype(np.float32) / 32768.0
    elif x.dtype == np.int32:
        x = x.astype(np.float32) / 2147483648.0
    elif x.dtype == np.uint8:
        x = (x.astype(np.float32) - 128) / 128.0
    return rate, x.astype(np.float32)


def cmd_clean(args):
    w = nv.weights_from_file(args.weights)
    rate, x = read_wav(args.input)
    if rate != w.cfg.sample_rate:
        raise SystemExit("%s: %d Hz, the model runs at %d Hz" % (args.input, rate,
                                                                 w.cfg.sample_rate))
    y, masks = nv.library_session_output(x, w, args.frame_ms)
    wavfile.write(args.output, rate, y)
    if args.masks:
        np.save(args.masks, masks)
    print("%s: %d samples cleaned, start delay %d samples" % (args.output, len(y),
                                                              w.cfg.start_delay(args.frame_ms)))
    return 0


def cmd_compare(args):
    ra, a = read_wav(args.a)
    rb, b = read_wav(args.b)
    if ra != rb or (len(a) != len(b) and not args.allow_length_change):
        print("differ in rate or length: %d Hz %d samples, %d Hz %d samples" % (ra, len(a), rb,
                                                                               len(b)))
        return 1
    if args.lag >= 0:
        b = b[args.lag:]
    else:
        a = a[-args.lag:]
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    diff = np.abs(a.astype(np.float64) - b)
    worst = float(diff.max()) if len(diff) else 0.0
    rel = float(np.sqrt(np.mean(diff ** 2) / (np.mean(a.astype(np.float64) ** 2) + 1e-30)))
    print("max |difference| %.3g at sample %d, relative RMS %.3g (tolerance %.3g)" % (
        worst, int(diff.argmax()) if len(diff) else 0, rel, args.tol))
    return 0 if worst <= args.tol else 1


def cmd_selftest(_):
    import torch
    from model_torch import Denoiser005

    torch.manual_seed(3)
    cfg = nv.Config()
    m = Denoiser005(cfg)
    with torch.no_grad():
        m.mu.copy_(torch.rand(cfg.bands) * 4 + 14)
        m.sd.copy_(torch.rand(cfg.bands) + 1.5)
    w = m.to_weights()
    rng = np.random.default_rng(3)
    x = (rng.standard_normal(16000) * 0.05).astype(np.float32)
    x[:3000] *= 0.01
    y, masks = nv.library_session_output(x, w)
    x16 = np.clip(x * np.float32(32768), -32768, 32767)
    gains = nv.rescale_gains(nv.frames_of(x16, cfg), cfg)
    with torch.no_grad():
        _, mt, yt = m(torch.from_numpy(x16)[None], torch.from_numpy(gains)[None])
        out = m.synthesis(yt, len(x))[0].numpy() / 32768.0
    d = cfg.start_delay(10)
    ok_mask = np.abs(mt[0].numpy() - masks).max()
    ok_out = np.abs(out[:len(x) - d] - y[d:]).max()
    print("mask difference %.2g, output difference %.2g" % (ok_mask, ok_out))
    # The weight file must round-trip.
    blob = nv.encode_weight_file(nv.weight_records(w))
    vals = nv.decode_weight_file(blob)
    assert np.array_equal(vals["WeightGRU"], w.wg) and vals["Version"] == "0.0.5"
    return 0 if ok_mask < 1e-5 and ok_out < 1e-5 else 1


def cmd_random(args):
    """A model of the given size with random weights (masks far from 0 and 1, so every
    sample of the output, the start included, carries signal), as .bin and .ctl in a folder."""
    import torch
    from export import control_lines
    from model_torch import Denoiser005

    torch.manual_seed(args.seed)
    cfg = nv.Config(hidden=args.hidden, compress_rate=args.compress_rate,
                    preview_frames=args.preview_frames)
    m = Denoiser005(cfg)
    with torch.no_grad():
        m.mu.copy_(torch.rand(cfg.bands) * 4 + 14)
        m.sd.copy_(torch.rand(cfg.bands) + 1.5)
    w = m.to_weights()
    os.makedirs(args.folder, exist_ok=True)
    with open(os.path.join(args.folder, "random.bin"), "wb") as f:
        f.write(nv.encode_weight_file(nv.weight_records(w)))
    with open(os.path.join(args.folder, "random.ctl"), "w") as f:
        f.write("\n".join(control_lines("random.bin", cfg)) + "\n")
    print("%s: random model, %d parameters" % (args.folder, cfg.parameter_count()))
    return 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("clean")
    c.add_argument("weights")
    c.add_argument("input")
    c.add_argument("output")
    c.add_argument("--masks")
    c.add_argument("--frame-ms", type=int, default=10, choices=(10, 20, 30, 40))
    p = sub.add_parser("compare")
    p.add_argument("a")
    p.add_argument("b")
    p.add_argument("--tol", type=float, default=1e-4)
    p.add_argument("--lag", type=int, default=0)
    p.add_argument("--allow-length-change", action="store_true")
    sub.add_parser("selftest")
    r = sub.add_parser("random")
    r.add_argument("folder")
    r.add_argument("--hidden", type=int, default=96)
    r.add_argument("--compress-rate", type=int, default=2)
    r.add_argument("--preview-frames", type=int, default=2)
    r.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    return {"clean": cmd_clean, "compare": cmd_compare, "selftest": cmd_selftest,
            "random": cmd_random}[args.cmd](args)


if __name__ == "__main__":
    sys.exit(main())
