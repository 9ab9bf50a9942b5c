"""Minimal RIFF/WAVE reading and writing: PCM 16/24/32-bit and IEEE float 32/64-bit."""

import struct

import numpy as np


def read(path):
    """Returns (samples as float32 array of shape (frames, channels), rate)."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s: not a RIFF/WAVE file" % path)
    pos, fmt, payload = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE and len(body) >= 26:
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif cid == b"data":
            payload = body
        pos += 8 + size + (size & 1)
    if fmt is None or payload is None:
        raise ValueError("%s: no fmt or data chunk" % path)
    tag, channels, rate, _, _, bits = fmt
    if tag == 3 and bits in (32, 64):
        x = np.frombuffer(payload[:len(payload) // (bits // 8) * (bits // 8)],
                          dtype="<f4" if bits == 32 else "<f8").astype(np.float32)
    elif tag == 1 and bits == 16:
        x = np.frombuffer(payload[:len(payload) // 2 * 2], dtype="<i2").astype(np.float32) / 32768
    elif tag == 1 and bits == 32:
        x = (np.frombuffer(payload[:len(payload) // 4 * 4], dtype="<i4").astype(np.float64) /
             2**31).astype(np.float32)
    elif tag == 1 and bits == 24:
        b = np.frombuffer(payload[:len(payload) // 3 * 3], dtype=np.uint8).reshape(-1, 3)
        v = (b[:, 0].astype(np.int32) | (b[:, 1].astype(np.int32) << 8) |
             (b[:, 2].astype(np.int32) << 16))
        v = np.where(v >= 2**23, v - 2**24, v)
        x = (v / 2**23).astype(np.float32)
    else:
        raise ValueError("%s: unsupported sample format (tag %d, %d bits)" % (path, tag, bits))
    frames = x.size // channels
    return x[:frames * channels].reshape(frames, channels), rate


def write(path, samples, rate, pcm16=False):
    """Writes mono or (frames, channels) samples as 32-bit float, or 16-bit PCM."""
    x = np.asarray(samples, dtype=np.float32)
    if x.ndim == 1:
        x = x[:, None]
    channels = x.shape[1]
    if pcm16:
        body = np.clip(np.round(x * 32768), -32768, 32767).astype("<i2").tobytes()
        tag, bits = 1, 16
    else:
        body = x.astype("<f4").tobytes()
        tag, bits = 3, 32
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt
    chunks += b"data" + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)
