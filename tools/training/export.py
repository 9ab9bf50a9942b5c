#!/usr/bin/python3
"""Exports a training checkpoint as the shipped 0.0.5 model.

  export.py [CHECKPOINT] [--out models] [--name nuvel_v005]

Writes into the output folder:
  <name>.json          readable weight description (input of qorin-weight-writer)
  <name>.bin           the binary weight file, written here record by record
  <name>.ctl           the control file: WEIGHT line and the 0.0.5 settings
  models-config.json   a models configuration using the model for both directions

When a build holds qorin-weight-writer (build/*/tools/weight-writer/), it also converts the
JSON and checks that its output is byte-for-byte the file written here.
"""
import argparse
import glob
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import nuvel005 as nv  # noqa: E402

MODEL_NAME = "nuvel-0.0.5-default"

# Settings of the shipped model: only the rescale is on; everything it was not trained with is
# switched off explicitly.
def control_lines(weight_file, cfg):
    return [
        "# Trained 0.0.5 denoiser (tools/training): %d Hz, %d-sample frames, %d bands, "
        "hidden %d, %d layers" % (cfg.sample_rate, cfg.frame_length, cfg.bands, cfg.hidden,
                                  cfg.layers),
        "WEIGHT %s" % weight_file,
        "NUVEL_SMOOT_COEF_v0_0_5 1",
        "NUVEL_SMOOT_RM_MODIFY_v0_0_5 FALSE",
        "NUVEL_HIGH_FREQ_SMOOT_v0_0_5 FALSE",
        "NUVEL_ENABLE_CLIP_FIX_v0_0_5 FALSE",
        "NUVEL_SKIP_FRAME_v0_0_5 FALSE",
        "NUVEL_VOLUME_UP_v0_0_5 FALSE",
        "NUVEL_ENABLE_THRESH_CUT_v0_0_5 FALSE",
        "NUVEL_ENABLE_RM_THRESHOLD_v0_0_5 FALSE",
        "NUVEL_ENABLE_RESCALE_v0_0_5 TRUE",
        "NUVEL_RESCALE_REF_AMPL_v0_0_5 %g" % cfg.rescale_ampl,
        "NUVEL_RESCALE_REF_EN_v0_0_5 %g" % cfg.rescale_en,
        "NUVEL_COMPRESS_RATE_v0_0_5 %d" % cfg.compress_rate,
    ]


def fmt(v):
    """Shortest text that reads back as the same float32."""
    f = np.float32(v)
    for digits in range(6, 10):
        t = "%.*g" % (digits, f)
        if np.float32(float(t)) == f:
            return t
    return "%.9g" % f


def json_description(records):
    """The weight description, one record per line, floats written exactly."""
    lines = []
    for name, t, v in records:
        if t == nv.TYPE_STRING:
            body = '"type": "string", "value": %s' % json.dumps(v)
        elif t == nv.TYPE_INT:
            body = '"type": "int", "value": %d' % v
        elif t == nv.TYPE_FLOAT:
            body = '"type": "float", "value": %s' % fmt(v)
        elif t == nv.TYPE_VECTOR:
            body = '"type": "vector", "value": [%s]' % ",".join(fmt(a) for a in v)
        elif t == nv.TYPE_MATRIX:
            body = '"type": "matrix", "rows": %d, "cols": %d, "value": [%s]' % (
                v.shape[0], v.shape[1], ",".join(fmt(a) for a in v.reshape(-1)))
        elif t == nv.TYPE_VECTORS:
            body = '"type": "vectors", "value": [%s]' % ",".join(
                "[%s]" % ",".join(fmt(a) for a in vec) for vec in v)
        elif t == nv.TYPE_MATRICES:
            body = '"type": "matrices", "value": [%s]' % ",".join(
                '{"rows": %d, "cols": %d, "value": [%s]}' % (
                    m.shape[0], m.shape[1], ",".join(fmt(a) for a in m.reshape(-1))) for m in v)
        else:
            raise ValueError(t)
        lines.append('  {"name": %s, %s}' % (json.dumps(name), body))
    return '{"records": [\n' + ",\n".join(lines) + "\n]}\n"


def models_config(control_file):
    entry = {"name": MODEL_NAME, "config": control_file, "default": True, "minRate": 8000,
             "maxRate": 96001}
    return {"models": {"inbound": [entry], "outbound": [dict(entry)]}}


def export(checkpoint, out, name):
    import torch
    from train import load_model

    torch.set_num_threads(2)
    model, ck = load_model(checkpoint)
    w = model.to_weights()
    cfg = w.cfg
    records = nv.weight_records(w)
    os.makedirs(out, exist_ok=True)
    binary = nv.encode_weight_file(records)
    paths = {k: os.path.join(out, name + k) for k in (".bin", ".json", ".ctl")}
    with open(paths[".bin"], "wb") as f:
        f.write(binary)
    with open(paths[".json"], "w") as f:
        f.write(json_description(records))
    with open(paths[".ctl"], "w") as f:
        f.write("\n".join(control_lines(name + ".bin", cfg)) + "\n")
    with open(os.path.join(out, "models-config.json"), "w") as f:
        json.dump(models_config(name + ".ctl"), f, indent=2)
        f.write("\n")

    # The binary must read back as the same model.
    back = nv.weights_from_file(paths[".bin"], cfg.compress_rate, cfg.rescale_ampl,
                                cfg.rescale_en)
    for a, b in zip(nv.weight_records(back), records):
        assert a[0] == b[0]
        if isinstance(a[2], list):
            assert all(np.array_equal(x, y) for x, y in zip(a[2], b[2]))
        else:
            assert np.array_equal(np.asarray(a[2]), np.asarray(b[2])), a[0]

    tools = sorted(glob.glob(os.path.join(ROOT, "build", "*", "tools", "weight-writer",
                                          "qorin-weight-writer")) +
                   glob.glob(os.path.join(ROOT, "build", "tools", "weight-writer",
                                          "qorin-weight-writer")))
    tool = next((t for t in tools if os.access(t, os.X_OK)), None)
    if tool:
        with tempfile.TemporaryDirectory() as d:
            p = os.path.join(d, "w.bin")
            r = subprocess.run([tool, paths[".json"], p], stderr=subprocess.PIPE, text=True)
            same = r.returncode == 0 and open(p, "rb").read() == binary
            print("qorin-weight-writer: %s" % ("identical output" if same else
                                               "DIFFERS (%s)" % r.stderr.strip()))
            if not same:
                return 1
    print("exported step %d (%s, %.1f h of training) to %s: %d parameters, weight file %d "
          "bytes" % (ck["step"], checkpoint, ck.get("elapsed", 0.0) / 3600, out,
                     cfg.parameter_count(), len(binary)))
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("checkpoint", nargs="?", default=os.path.join(HERE, "runs", "main",
                                                                  "last.pt"))
    ap.add_argument("--out", default=os.path.join(ROOT, "models"))
    ap.add_argument("--name", default="nuvel_v005")
    args = ap.parse_args()
    return export(args.checkpoint, args.out, args.name)


if __name__ == "__main__":
    sys.exit(main())
