"""The 0.0.5 pipeline in torch, batched over sequences, for training.

Parameters are kept in the library's orientation (rows = layer inputs, columns = outputs), so a
checkpoint exports without transposition.  Each sequence is one fresh library session: Step
leading zeros, zero hidden state, zero features before the first frame.
"""
import math

import numpy as np
import torch

import nuvel005 as nv


class Denoiser005(torch.nn.Module):
    def __init__(self, cfg):
        super().__init__()
        self.cfg = cfg
        h, f = cfg.hidden, cfg.features
        self.register_buffer("window", torch.from_numpy(nv.vorbis_window(cfg.frame_length)))
        n = cfg.filt_end - cfg.filt_begin
        comp = nv.band_matrix(n, cfg.compress_rate)
        self.register_buffer("compress", torch.from_numpy(comp))
        self.register_buffer("expand", torch.from_numpy(np.ascontiguousarray(comp.T)))
        self.register_buffer("mu", torch.zeros(cfg.bands))
        self.register_buffer("sd", torch.ones(cfg.bands))

        def mat(r, c, gain=1.0):
            return torch.nn.Parameter(torch.empty(r, c).uniform_(-1, 1) * gain * math.sqrt(
                3.0 / r))

        self.wg = mat(h + f, h, 0.5)
        self.bg = torch.nn.Parameter(torch.full((h,), -1.0))
        self.wn = torch.nn.ParameterList()
        self.bn = torch.nn.ParameterList()
        self.wl = torch.nn.ParameterList()
        self.bl = torch.nn.ParameterList()
        for i, (r, c) in enumerate(cfg.layer_shapes()):
            last = i == cfg.layers - 1
            self.wn.append(mat(r, c, 1.0 if not last else 0.5))
            self.bn.append(torch.nn.Parameter(torch.full((c,), 1.0 if last else 0.0)))
            if not last:
                self.wl.append(mat(r, c, 0.5))
                self.bl.append(torch.nn.Parameter(torch.zeros(c)))

    # ---------------------------------------------------------------- analysis

    def frames(self, x16):
        """(B, L) samples in 16-bit scale -> (B, F, N) analysis frames with Step leading zeros."""
        s, n = self.cfg.step, self.cfg.frame_length
        padded = torch.nn.functional.pad(x16, (s, 0))
        return padded.unfold(1, n, s)

    def features(self, spec, gains):
        """Normalised network input (B, F, P*W) from the spectrum and the rescale gains."""
        cfg = self.cfg
        mag = spec[..., cfg.filt_begin:cfg.filt_end].abs()
        p = (mag * gains[..., None]) ** 2
        feat = torch.log(p @ self.compress + 1000.0)
        pf = cfg.preview_frames
        if pf > 1:
            zeros = torch.zeros_like(feat[:, :pf - 1])
            hist = torch.cat([zeros, feat], dim=1)
            feat = torch.cat([hist[:, k:k + feat.shape[1]] for k in range(pf)], dim=2)
        mu = self.mu.repeat(pf)
        sd = self.sd.repeat(pf)
        return (feat - mu) / sd

    # ---------------------------------------------------------------- network

    def network(self, x):
        """Gated network over (B, F, P*W) features -> band masks (B, F, W)."""
        cfg = self.cfg
        h_dim = cfg.hidden
        b, t, _ = x.shape
        wg, wn0, wl0 = self.wg, self.wn[0], self.wl[0]
        # Input parts of the three affine steps that see [hidden; features].
        pre = torch.cat([x @ wg[h_dim:] + self.bg, x @ wn0[h_dim:] + self.bn[0],
                         x @ wl0[h_dim:] + self.bl[0]], dim=2)
        wh = torch.cat([wg[:h_dim], wn0[:h_dim], wl0[:h_dim]], dim=1)
        h = x.new_zeros(b, h_dim)
        outs = []
        for k in range(t):
            a = pre[:, k] + h @ wh
            g = torch.sigmoid(a[:, :h_dim])
            v = a[:, 2 * h_dim:] + torch.relu(a[:, h_dim:2 * h_dim])
            outs.append(v)
            h = (1 - g) * h + g * v
        v = torch.stack(outs, dim=1)
        for i in range(1, cfg.layers - 1):
            v = (v @ self.wl[i] + self.bl[i]) + torch.relu(v @ self.wn[i] + self.bn[i])
        return torch.sigmoid(v @ self.wn[-1] + self.bn[-1])

    def full_mask(self, band_mask):
        cfg = self.cfg
        bins = band_mask @ self.expand
        b, t, _ = bins.shape
        m = bins.new_zeros(b, t, cfg.coefficients)
        m = torch.cat([m[..., :cfg.filt_begin], bins, m[..., cfg.filt_begin + bins.shape[2]:]],
                      dim=2)
        return m * m

    def forward(self, x16, gains):
        """Returns (spectrum X, mask M, masked spectrum Y) for (B, L) inputs and (B, F) gains."""
        fr = self.frames(x16)
        spec = torch.fft.rfft(fr * self.window, dim=2)
        band_mask = self.network(self.features(spec, gains))
        m = self.full_mask(band_mask)
        return spec, m, spec * m

    def synthesis(self, y_spec, length):
        """Inverse FFT, synthesis window and overlap-add; output aligned with the input."""
        cfg = self.cfg
        y = torch.fft.irfft(y_spec, n=cfg.frame_length, dim=2) * self.window
        b, f, n = y.shape
        total = (f - 1) * cfg.step + n
        out = torch.nn.functional.fold(y.transpose(1, 2), (1, total), (1, n),
                                       stride=(1, cfg.step))
        out = out.reshape(b, total)[:, cfg.step:cfg.step + length]
        if out.shape[1] < length:
            out = torch.nn.functional.pad(out, (0, length - out.shape[1]))
        return out

    # ---------------------------------------------------------------- export

    def to_weights(self):
        def a(p):
            return p.detach().cpu().numpy().astype(np.float32)

        # MU and SD are written for every stacked frame (P x W values), which reads the same
        # whether a reader reuses W values for each frame or indexes P x W values directly.
        pf = self.cfg.preview_frames
        return nv.Weights(self.cfg, np.tile(a(self.mu), pf), np.tile(a(self.sd), pf), a(self.wg),
                          a(self.bg),
                          [a(p) for p in self.wn], [a(p) for p in self.bn],
                          [a(p) for p in self.wl], [a(p) for p in self.bl])
