#!/usr/bin/python3
"""Averages the weights of several checkpoints of one network size (the last one gives step,
config and optimiser state): the last steps of one run, for a model steadier than any single
step of it, or runs that went on from the same checkpoint.  A checkpoint named twice counts
twice, so `average.py OUT A B B` gives a third of A and two thirds of B.

  average.py OUT.pt CHECKPOINT.pt [CHECKPOINT.pt ...]
"""
import sys

import torch


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out, paths = sys.argv[1], sys.argv[2:]
    cks = [torch.load(p, map_location="cpu") for p in paths]
    base = cks[-1]
    if any(c["config"] != base["config"] for c in cks):
        print("average.py: the checkpoints are of different network sizes", file=sys.stderr)
        return 1
    base["model"] = {k: sum(c["model"][k].float() for c in cks) / len(cks) for k in base["model"]}
    base["averaged"] = paths
    torch.save(base, out)
    print("averaged %d checkpoints (steps %s) into %s" % (
        len(cks), ", ".join(str(c["step"]) for c in cks), out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
