#!/usr/bin/python3
"""Writes a 0.0.5 model of the small shape (hidden 64, 3 layers, compress rate 3: 80 bands, one
preview frame) with seeded random weights, as export.py writes a trained one: OUT/small.bin and
OUT/small.ctl. Its masks are far from 0 and 1 everywhere, so every sample of the library's
output is checked by the parity comparison, the start included.

  small_model.py OUT
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "training"))

import torch  # noqa: E402

import export  # noqa: E402
import nuvel005 as nv  # noqa: E402
from model_torch import Denoiser005  # noqa: E402


def main():
    out = sys.argv[1]
    torch.manual_seed(7)
    cfg = nv.Config(hidden=64, layers=3, compress_rate=3, preview_frames=1)
    m = Denoiser005(cfg)
    with torch.no_grad():
        m.mu.copy_(torch.rand(cfg.bands) * 4 + 14)
        m.sd.copy_(torch.rand(cfg.bands) + 1.5)
    w = m.to_weights()
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "small.bin"), "wb") as f:
        f.write(nv.encode_weight_file(nv.weight_records(w)))
    with open(os.path.join(out, "small.ctl"), "w") as f:
        f.write("\n".join(export.control_lines("small.bin", cfg)) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
