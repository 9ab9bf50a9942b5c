#!/usr/bin/python3
"""Writes a version 0.0.5 weight file (and optionally its JSON description for
qorin-weight-writer).

  make_weights.py random OUT.bin [--seed N] [--hidden 96] [--layers 2] [--rate 16000]
                  [--frame-ms 32] [--preview 1] [--compress-rate 2] [--stacked-mu] [--json J]
  make_weights.py constant OUT.bin [--bias 20]        mask sigmoid(bias)^2 everywhere in band
  make_weights.py band-gate OUT.bin                   the analytic per-band noise gate
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qorin_ref import models, weightfile  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("kind", choices=["random", "constant", "band-gate"])
    ap.add_argument("out")
    ap.add_argument("--json", help="also write the readable description here")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--hidden", type=int, default=96)
    ap.add_argument("--layers", type=int, default=2)
    ap.add_argument("--rate", type=int, default=None, help="default 16000")
    ap.add_argument("--frame-ms", type=int, default=None, help="default 32")
    ap.add_argument("--preview", type=int, help="default 1 (band-gate: 3)")
    ap.add_argument("--compress-rate", type=int, default=None, help="default 2 (band-gate: 3)")
    ap.add_argument("--begin", type=int, default=None, help="default 1")
    ap.add_argument("--stacked-mu", action="store_true")
    ap.add_argument("--bias", type=float, default=20.0)
    a = ap.parse_args()
    geo = {k: v for k, v in (("rate", a.rate), ("frame_ms", a.frame_ms), ("preview", a.preview),
                              ("compress_rate", a.compress_rate), ("begin", a.begin))
           if v is not None}
    if a.kind == "random":
        recs = models.random_model(seed=a.seed, hidden=a.hidden, layers=a.layers,
                                   stacked_mu=a.stacked_mu, **geo)
    elif a.kind == "constant":
        recs = models.constant_model(output_bias=a.bias, **geo)
    else:
        recs = models.band_gate_model(**geo)
    weightfile.write(a.out, recs)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(weightfile.to_json(recs), f)


if __name__ == "__main__":
    main()
