#!/usr/bin/python3
"""Trains the 0.0.5 denoiser; checkpoints regularly and resumes from the last checkpoint.

  train.py [--run runs/main] [--data data] [--steps 60000]

Run it again with the same --run folder to go on from <run>/last.pt.
"""
import argparse
import json
import os
import sys
import time

import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import nuvel005 as nv  # noqa: E402
from mixer import Batches  # noqa: E402
from model_torch import Denoiser005  # noqa: E402

DEFAULT_CONFIG = dict(sample_rate=16000, frame_length=512, filt_begin=1, filt_end=257,
                      preview_frames=2, hidden=96, layers=3, compress_rate=2)


def spectral_loss(y, s, scale, c=0.3, under=0.0, speech_scale=None):
    """Power-law compressed magnitude and complex spectral distance, level independent; with
    `under`, speech magnitudes that the output falls short of count that much extra.  With
    `speech_scale` (per sequence) that extra term is measured relative to the speech's own
    level rather than the input's, so removing quiet speech under loud noise costs as much
    as removing speech at high SNR."""
    y = y / scale[:, None, None]
    s = s / scale[:, None, None]
    py = y.real ** 2 + y.imag ** 2 + 1e-8
    ps = s.real ** 2 + s.imag ** 2 + 1e-8
    my, ms = py ** (c / 2), ps ** (c / 2)
    mag = torch.mean((my - ms) ** 2)
    cy = y * py ** ((c - 1) / 2)
    cs = s * ps ** ((c - 1) / 2)
    cplx = torch.mean((cy - cs).abs() ** 2)
    loss = 0.7 * mag + 0.3 * cplx
    if under:
        if speech_scale is not None:
            k = (scale / speech_scale)[:, None, None] ** c
            my, ms = my * k, ms * k
        loss = loss + under * torch.mean(torch.relu(ms - my) ** 2)
    return loss


def feature_stats(model, loader, batches):
    sums, sq, count = 0.0, 0.0, 0
    it = iter(loader)
    with torch.no_grad():
        for _ in range(batches):
            noisy, _, gains = next(it)
            spec = torch.fft.rfft(model.frames(noisy) * model.window, dim=2)
            cfg = model.cfg
            mag = spec[..., cfg.filt_begin:cfg.filt_end].abs()
            feat = torch.log(((mag * gains[..., None]) ** 2) @ model.compress + 1000.0)
            f = feat.reshape(-1, feat.shape[-1]).double()
            sums = sums + f.sum(0)
            sq = sq + (f * f).sum(0)
            count += f.shape[0]
    mu = sums / count
    sd = torch.sqrt(torch.clamp(sq / count - mu * mu, min=1e-4))
    return mu.float(), sd.float()


def save(path, model, opt, step, args, extra):
    tmp = path + ".tmp"
    torch.save({"model": model.state_dict(), "opt": opt.state_dict(), "step": step,
                "config": model.cfg.as_dict(), "args": vars(args), **extra}, tmp)
    os.replace(tmp, path)


def load_model(path):
    ck = torch.load(path, map_location="cpu")
    model = Denoiser005(nv.Config.from_dict(ck["config"]))
    model.load_state_dict(ck["model"])
    return model, ck


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--run", default=os.path.join(HERE, "runs", "main"))
    ap.add_argument("--data", default=os.path.join(HERE, "data"))
    ap.add_argument("--steps", type=int, default=60000)
    ap.add_argument("--batch", type=int, default=24)
    ap.add_argument("--seconds", type=float, default=6.0)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--ckpt-every", type=int, default=500)
    ap.add_argument("--keep-every", type=int, default=5000)
    ap.add_argument("--log-every", type=int, default=50)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--under", type=float, default=0.5,
                    help="extra weight of speech attenuation in the loss (0 before step 4500)")
    ap.add_argument("--under-by-speech", action="store_true",
                    help="measure the speech attenuation term relative to the speech level")
    ap.add_argument("--high-snr-share", type=float, default=0.0,
                    help="share of the sequences mixed at 5 to 25 dB SNR instead of the usual mix")
    ap.add_argument("--teacher",
                    help="checkpoint of a trained model whose output is a second target")
    ap.add_argument("--teacher-share", type=float, default=0.5,
                    help="share of the loss measured against the teacher's output")
    # Network size of a new run (a resumed run keeps the size stored in its checkpoint).
    ap.add_argument("--hidden", type=int, default=DEFAULT_CONFIG["hidden"])
    ap.add_argument("--layers", type=int, default=DEFAULT_CONFIG["layers"])
    ap.add_argument("--compress-rate", type=int, default=DEFAULT_CONFIG["compress_rate"])
    ap.add_argument("--preview-frames", type=int, default=DEFAULT_CONFIG["preview_frames"])
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    os.makedirs(args.run, exist_ok=True)
    last = os.path.join(args.run, "last.pt")

    cfg = nv.Config(**dict(DEFAULT_CONFIG, hidden=args.hidden, layers=args.layers,
                           compress_rate=args.compress_rate,
                           preview_frames=args.preview_frames))
    if os.path.exists(last):
        cfg = nv.Config.from_dict(torch.load(last, map_location="cpu")["config"])
    train = torch.utils.data.DataLoader(
        Batches(args.data, "train", cfg, args.batch, args.seconds, args.seed + int(time.time()),
                args.high_snr_share),
        batch_size=None, num_workers=args.workers,
        worker_init_fn=lambda _: torch.set_num_threads(1), persistent_workers=args.workers > 0)
    val = next(iter(Batches(args.data, "test", cfg, 16, args.seconds, 12345)))

    elapsed = 0.0
    if os.path.exists(last):
        model, ck = load_model(last)
        opt = torch.optim.Adam(model.parameters(), lr=args.lr)
        opt.load_state_dict(ck["opt"])
        step = ck["step"]
        elapsed = ck.get("elapsed", 0.0)
        print("resumed from %s at step %d (%.1f h trained)" % (last, step, elapsed / 3600),
              flush=True)
    else:
        model = Denoiser005(cfg)
        mu, sd = feature_stats(model, train, 40)
        model.mu.copy_(mu)
        model.sd.copy_(sd)
        opt = torch.optim.Adam(model.parameters(), lr=args.lr)
        step = 0
        print("new model: %s, %d parameters" % (json.dumps(cfg.as_dict()),
                                                cfg.parameter_count()), flush=True)
    teacher = None
    if args.teacher:
        teacher, _ = load_model(args.teacher)
        teacher.eval()
        tc = teacher.cfg
        if (tc.sample_rate, tc.frame_length, tc.step) != (cfg.sample_rate, cfg.frame_length,
                                                          cfg.step):
            print("the teacher's framing differs from the model's", file=sys.stderr)
            return 1
        print("teacher %s, %d parameters, share %.2f" % (args.teacher, tc.parameter_count(),
                                                         args.teacher_share), flush=True)
    n_params = sum(p.numel() for p in model.parameters())
    assert n_params == cfg.parameter_count(), (n_params, cfg.parameter_count())

    t0 = time.time()
    run_loss, run_n, skipped = 0.0, 0, 0
    it = iter(train)
    while step < args.steps:
        lr = args.lr * max(0.05, 0.5 ** (step / 15000.0))
        for g in opt.param_groups:
            g["lr"] = lr
        noisy, clean, gains = next(it)
        x, m, y = model(noisy, gains)
        s = torch.fft.rfft(model.frames(clean) * model.window, dim=2)
        scale = torch.sqrt(torch.mean(noisy ** 2, dim=1) + 1.0)
        sscale = (torch.sqrt(torch.mean(clean ** 2, dim=1) + 1.0)
                  if args.under_by_speech else None)
        loss = spectral_loss(y, s, scale, under=args.under, speech_scale=sscale)
        if teacher is not None:
            # The teacher's output is a target that a causal masking network can reach; the
            # term against the clean speech keeps the student from taking on all its faults.
            with torch.no_grad():
                ty = teacher(noisy, gains)[2]
            share = args.teacher_share
            loss = (1.0 - share) * loss + share * spectral_loss(y, ty, scale)
        opt.zero_grad()
        loss.backward()
        norm = torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        if not (torch.isfinite(loss) and torch.isfinite(norm)):
            # One bad batch must not poison the weights (and with them every later
            # checkpoint): skip it, and keep it for a look.
            skipped += 1
            print("step %d: loss %s, gradient norm %s: batch skipped (%d so far)" %
                  (step, loss.item(), norm.item(), skipped), flush=True)
            torch.save({"noisy": noisy, "clean": clean, "gains": gains},
                       os.path.join(args.run, "skipped-batch.pt"))
            continue
        opt.step()
        step += 1
        run_loss += loss.item()
        run_n += 1
        if step % args.log_every == 0:
            now = time.time()
            print("step %d loss %.5f lr %.2e %.2f s/step" %
                  (step, run_loss / run_n, lr, (now - t0) / run_n), flush=True)
            elapsed += now - t0
            t0 = now
            run_loss, run_n = 0.0, 0
        if step % args.ckpt_every == 0 or step == args.steps:
            with torch.no_grad():
                vx, vm, vy = model(val[0], val[2])
                vs = torch.fft.rfft(model.frames(val[1]) * model.window, dim=2)
                vscale = torch.sqrt(torch.mean(val[0] ** 2, dim=1) + 1.0)
                vloss = spectral_loss(vy, vs, vscale).item()
            print("step %d validation loss %.5f" % (step, vloss), flush=True)
            save(last, model, opt, step, args, {"elapsed": elapsed, "val_loss": vloss})
            if step % args.keep_every == 0:
                save(os.path.join(args.run, "step%06d.pt" % step), model, opt, step, args,
                     {"elapsed": elapsed, "val_loss": vloss})
    return 0


if __name__ == "__main__":
    sys.exit(main())
