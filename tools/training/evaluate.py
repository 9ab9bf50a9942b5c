#!/usr/bin/python3
"""Evaluates a checkpoint (or a weight file) on the held-out mixtures of make_dataset.py.

  evaluate.py [CHECKPOINT | WEIGHTS.bin ...] [--data data] [--json OUT]

Each mixture (5 s: 1 s of noise alone, then speech) runs through the 0.0.5 pipeline from a
fresh session state; SI-SDR and STOI are measured after the first second, against the clean
speech, for the input and the output, and averaged by input SNR, then by condition and input
SNR with the models (A, B, ...) side by side.
"""
import argparse
import json
import os
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import nuvel005 as nv  # noqa: E402
from stoi import si_sdr, stoi  # noqa: E402


def clean_all(source, noisy):
    """Cleaned signals aligned with the input (no start delay), by the trainer's torch pass
    for a checkpoint or by the numpy reference for a weight file."""
    if source.endswith(".bin"):
        w = nv.weights_from_file(source)
        out = []
        for x in noisy:
            x16 = np.clip(x * np.float32(32768), -32768, 32767)
            _, _, y = nv.reference_masks_and_output(x16, w)
            y = y[w.cfg.step:w.cfg.step + len(x)]
            out.append(np.pad(y, (0, len(x) - len(y))) / np.float32(32768))
        return np.stack(out), None
    import torch
    from train import load_model

    torch.set_num_threads(4)
    model, ck = load_model(source)
    x16 = np.clip(noisy * np.float32(32768), -32768, 32767).astype(np.float32)
    gains = nv.rescale_gains(np.stack([nv.frames_of(x, model.cfg) for x in x16]), model.cfg)
    outs = []
    with torch.no_grad():
        for i in range(0, len(x16), 50):
            xb = torch.from_numpy(x16[i:i + 50])
            _, _, y = model(xb, torch.from_numpy(gains[i:i + 50]))
            outs.append(model.synthesis(y, xb.shape[1]).numpy() / 32768.0)
    return np.concatenate(outs), ck


def measure(source, d):
    """Per-mixture figures of one model: SI-SDR and STOI in and out, noise-only drop."""
    clean, noisy, lead = d["clean"], d["noisy"], int(d["lead"])
    out, ck = clean_all(source, noisy)
    f = {k: np.zeros(len(clean)) for k in ("sdr_in", "sdr_out", "stoi_in", "stoi_out",
                                          "noise_drop", "speech_gain")}
    for i in range(len(clean)):
        c, x, y = clean[i, lead:], noisy[i, lead:], out[i, lead:]
        f["sdr_in"][i] = si_sdr(c, x)
        f["sdr_out"][i] = si_sdr(c, y)
        f["stoi_in"][i] = stoi(c, x)
        f["stoi_out"][i] = stoi(c, y)
        # Level of the speech left in the output (its projection on the clean speech): far
        # below 0 dB where the model mutes speech.
        a = float(np.dot(y, c) / (np.dot(c, c) + 1e-20))
        f["speech_gain"][i] = 20 * np.log10(max(a, 1e-5))
        ln = noisy[i, SR_SETTLE:lead] - clean[i, SR_SETTLE:lead]
        lo = out[i, SR_SETTLE:lead]
        f["noise_drop"][i] = 10 * np.log10(np.mean(ln ** 2) / (np.mean(lo ** 2) + 1e-20))
    label = source if ck is None else "%s (step %d, %.1f h of training)" % (
        source, ck["step"], ck.get("elapsed", 0.0) / 3600)
    return f, label


def print_by_snr(f, snrs):
    print("| input SNR | SI-SDR in | SI-SDR out | SI-SDR improvement | STOI in | STOI out |"
          " noise-only drop |")
    print("|---|---|---|---|---|---|---|")
    out = {}
    for snr in sorted(set(snrs.tolist())):
        r = {k: float(np.mean(v[snrs == snr])) for k, v in f.items()}
        out[snr] = r
        print("| %d dB | %.2f dB | %.2f dB | %.2f dB | %.3f | %.3f | %.1f dB |" % (
            snr, r["sdr_in"], r["sdr_out"], r["sdr_out"] - r["sdr_in"], r["stoi_in"],
            r["stoi_out"], r["noise_drop"]))
    return out


def print_by_condition(results, d):
    """One row per condition and SNR: SI-SDR improvement, STOI change and speech gain of every
    model."""
    snrs, conds = d["snr"], d["condition"]
    n = len(results)
    head = " | ".join(" | ".join("%s %s" % (what, chr(65 + k)) for k in range(n))
                      for what in ("SI-SDR impr.", "STOI change", "speech gain"))
    print("| condition | input SNR | STOI in | %s |" % head)
    print("|---|---|---" + "|---" * (3 * n) + "|")
    table = {}
    for cond in dict.fromkeys(conds.tolist()):
        for snr in sorted(set(snrs.tolist())):
            sel = (conds == cond) & (snrs == snr)
            imp = [float(np.mean(f["sdr_out"][sel] - f["sdr_in"][sel])) for f, _ in results]
            dst = [float(np.mean(f["stoi_out"][sel] - f["stoi_in"][sel])) for f, _ in results]
            gain = [float(np.mean(f["speech_gain"][sel])) for f, _ in results]
            # Standard error of each model's per-mixture difference from A: how far apart two
            # models must be in a row before the order of their means says anything.
            se = {k: [_paired_se(f[k][sel], results[0][0][k][sel]) for f, _ in results]
                  for k in ("sdr_out", "stoi_out")}
            table["%s %d" % (cond, snr)] = {"sdr_improvement": imp, "stoi_change": dst,
                                            "speech_gain": gain, "sdr_se": se["sdr_out"],
                                            "stoi_se": se["stoi_out"]}
            print("| %s | %d dB | %.3f | %s | %s | %s |" % (
                cond, snr, float(np.mean(results[0][0]["stoi_in"][sel])),
                " | ".join("%.2f dB" % v for v in imp), " | ".join("%+.3f" % v for v in dst),
                " | ".join("%.1f dB" % v for v in gain)))
    return table


def _paired_se(a, b):
    d = np.asarray(a) - np.asarray(b)
    return float(np.std(d, ddof=1) / np.sqrt(len(d))) if len(d) > 1 else 0.0


def print_verdict(table, n):
    """For every model after A: the rows where it is not better than A (SI-SDR improvement or
    STOI change), each with the difference from A and its standard error over the row's
    mixtures, and for every model the rows where it does not improve both."""
    for k in range(n):
        name = chr(65 + k)
        if k:
            worse = []
            for row, r in table.items():
                dsdr = r["sdr_improvement"][k] - r["sdr_improvement"][0]
                dstoi = r["stoi_change"][k] - r["stoi_change"][0]
                if dsdr <= 0 or dstoi <= 0:
                    worse.append("%s (SI-SDR %+.2f +- %.2f dB, STOI %+.4f +- %.4f)" % (
                        row, dsdr, r["sdr_se"][k], dstoi, r["stoi_se"][k]))
            print("%s not better than A in %d of %d rows%s" % (
                name, len(worse), len(table), (": " + ", ".join(worse)) if worse else ""))
        flat = [row for row, r in table.items()
                if r["sdr_improvement"][k] <= 0 or r["stoi_change"][k] <= 0]
        print("%s without a gain in SI-SDR and STOI in %d rows%s" % (
            name, len(flat), (": " + ", ".join(flat)) if flat else ""))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sources", nargs="*",
                    default=[os.path.join(HERE, "runs", "main", "last.pt")],
                    help="checkpoints or weight files; several are compared side by side")
    ap.add_argument("--data", default=os.path.join(HERE, "data"))
    ap.add_argument("--json", help="also write the figures to this file")
    args = ap.parse_args()
    d = np.load(os.path.join(args.data, "eval_mixtures.npz"))
    t0 = time.time()
    results = [measure(src, d) for src in args.sources]
    report = {}
    for k, (f, label) in enumerate(results):
        print("%s: %s, %d held-out mixtures" % (chr(65 + k), label, len(f["sdr_in"])))
        report[label] = print_by_snr(f, d["snr"])
    if "condition" in d:
        report["by condition"] = print_by_condition(results, d)
        print_verdict(report["by condition"], len(results))
    print("(%.0f s)" % (time.time() - t0))
    if args.json:
        json.dump(report, open(args.json, "w"), indent=1)
    return 0


# The noise-only drop is measured on the lead-in after its first half second, once the
# session's start has passed.
SR_SETTLE = 8000

if __name__ == "__main__":
    sys.exit(main())
