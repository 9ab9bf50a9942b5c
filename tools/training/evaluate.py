#!/usr/bin/python3
"""Evaluates a checkpoint (or a weight file) on the held-out mixtures of make_dataset.py.

  evaluate.py [CHECKPOINT | WEIGHTS.bin] [--data data] [--json OUT]

Each mixture (5 s: 1 s of noise alone, then speech) runs through the 0.0.5 pipeline from a
fresh session state; SI-SDR and STOI are measured after the first second, against the clean
speech, for the input and the output, and averaged by input SNR.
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source", nargs="?", default=os.path.join(HERE, "runs", "main", "last.pt"))
    ap.add_argument("--data", default=os.path.join(HERE, "data"))
    ap.add_argument("--json", help="also write the figures to this file")
    args = ap.parse_args()
    d = np.load(os.path.join(args.data, "eval_mixtures.npz"))
    clean, noisy, snrs, lead = d["clean"], d["noisy"], d["snr"], int(d["lead"])
    t0 = time.time()
    out, ck = clean_all(args.source, noisy)
    rows = {}
    for i in range(len(clean)):
        c, x, y = clean[i, lead:], noisy[i, lead:], out[i, lead:]
        r = rows.setdefault(int(snrs[i]), {"sdr_in": [], "sdr_out": [], "stoi_in": [],
                                           "stoi_out": [], "noise_drop": []})
        r["sdr_in"].append(si_sdr(c, x))
        r["sdr_out"].append(si_sdr(c, y))
        r["stoi_in"].append(stoi(c, x))
        r["stoi_out"].append(stoi(c, y))
        ln = noisy[i, :lead] - clean[i, :lead]
        lo = out[i, SR_SETTLE:lead]
        r["noise_drop"].append(10 * np.log10(np.mean(ln[SR_SETTLE:] ** 2) /
                                             (np.mean(lo ** 2) + 1e-20)))
    label = args.source if ck is None else "%s (step %d, %.1f h of training)" % (
        args.source, ck["step"], ck.get("elapsed", 0.0) / 3600)
    print("held-out mixtures: %d; model %s" % (len(clean), label))
    print("| input SNR | SI-SDR in | SI-SDR out | SI-SDR improvement | STOI in | STOI out |"
          " noise-only drop |")
    print("|---|---|---|---|---|---|---|")
    figures = {}
    for snr in sorted(rows):
        r = {k: float(np.mean(v)) for k, v in rows[snr].items()}
        figures[snr] = r
        print("| %d dB | %.2f dB | %.2f dB | %.2f dB | %.3f | %.3f | %.1f dB |" % (
            snr, r["sdr_in"], r["sdr_out"], r["sdr_out"] - r["sdr_in"], r["stoi_in"],
            r["stoi_out"], r["noise_drop"]))
    kinds = d["kind"] if "kind" in d else None
    if kinds is not None:
        print("SI-SDR improvement by noise kind (all SNRs): " + ", ".join(
            "%s %.1f dB" % (k, np.mean([si_sdr(clean[i, lead:], out[i, lead:]) -
                                        si_sdr(clean[i, lead:], noisy[i, lead:])
                                        for i in range(len(clean)) if kinds[i] == k]))
            for k in sorted(set(kinds))))
    print("(%.0f s)" % (time.time() - t0))
    if args.json:
        json.dump({"source": label, "figures": figures}, open(args.json, "w"), indent=1)
    return 0


# The noise-only drop is measured on the lead-in after its first half second, once the
# session's start has passed.
SR_SETTLE = 8000

if __name__ == "__main__":
    sys.exit(main())
