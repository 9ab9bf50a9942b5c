"""Model 0.0.5 settings, read from a control file's text values as the library reads them."""

import math
import re

import numpy as np

_DEC = re.compile(r"[ \t\n\v\f\r]*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)")
_HEX = re.compile(r"[ \t\n\v\f\r]*([+-]?0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)"
                  r"(?:[pP][+-]?\d+)?)")
_SPECIAL = re.compile(r"[ \t\n\v\f\r]*([+-]?)(inf(?:inity)?|nan)", re.IGNORECASE)
_INT = re.compile(r"[ \t\n\v\f\r]*([+-]?\d+)")


def c_atof(text):
    """The C library's atof in the C locale: the longest number at the front, else 0."""
    m = _HEX.match(text)
    if m:
        s = m.group(1)
        if not re.search(r"[pP]", s):
            s += "p0"
        return float.fromhex(s)
    m = _SPECIAL.match(text)
    if m:
        v = math.inf if m.group(2).lower().startswith("inf") else math.nan
        return -v if m.group(1) == "-" else v
    m = _DEC.match(text)
    return float(m.group(1)) if m else 0.0


def c_atoi(text):
    m = _INT.match(text)
    if not m:
        return 0
    v = int(m.group(1))
    return max(min(v, 2**31 - 1), -2**31)


def _f32(v):
    with np.errstate(over="ignore"):
        return float(np.float32(v))


def rescale_warning(name, default):
    """The warning of a rescale level that is no finite number above 0."""
    return ("WARNING OF %s VALUE. IT MUST BE A FINITE NUMBER ABOVE 0 \n DEFAULT VALUE %d"
            % (name, default))


class Settings005:
    """The settings table, in its reading order. Non-finite numbers are invalid."""

    def __init__(self, values, print_warnings=False):
        self.warnings = []
        get = values.get

        def warn(text):
            self.warnings.append(text)
            if print_warnings:
                print(text, end="")

        def on(key):
            return get(key) == "TRUE"

        def real(v):
            return math.isfinite(v)

        sfx = "_v0_0_5"
        self.smooth = 1.0
        if get("NUVEL_SMOOT_COEF" + sfx) is not None:
            self.smooth = _f32(c_atof(get("NUVEL_SMOOT_COEF" + sfx)))
        if not (real(self.smooth) and 0 < self.smooth <= 1):
            warn("WARNING OF SMOOTH COEF NUMBER VALUE. IT MUST BE iIN INTERVALK (0,1] \n"
                 " DEFAULT VALUE 1.f")
            self.smooth = 1.0
        self.soft_square = on("NUVEL_SMOOT_RM_MODIFY" + sfx)
        self.high_freq = on("NUVEL_HIGH_FREQ_SMOOT" + sfx)
        self.clip_fix = on("NUVEL_ENABLE_CLIP_FIX" + sfx)
        self.clip_point = 25000.0
        if self.clip_fix and get("NUVEL_CLIP_FIX_POINT" + sfx) is not None:
            self.clip_point = float(c_atoi(get("NUVEL_CLIP_FIX_POINT" + sfx)))
            if not 1 <= self.clip_point <= 32768:
                warn("WARNING OF CLIP_FIX_POINT NUMBER VALUE. IT MUST BE IN INTERVALK (1,32768) \n"
                     " DEFAULT VALUE 25000")
                self.clip_point = 25000.0
        self.skip = on("NUVEL_SKIP_FRAME" + sfx)
        self.volume_up = False
        self.volume_pct = 0.0
        if on("NUVEL_VOLUME_UP" + sfx) and get("NUVEL_VOLUME_UP_PERCENT" + sfx) is not None:
            pct = _f32(c_atof(get("NUVEL_VOLUME_UP_PERCENT" + sfx)))
            if real(pct) and 0 < pct < 200:
                self.volume_up = True
                self.volume_pct = pct
                if not self.clip_fix:
                    warn("WARNING: Enabled Clip fix, because VolumeUp is Enabled\n")
                    self.clip_fix = True
        self.thresh_cut = on("NUVEL_ENABLE_THRESH_CUT" + sfx)
        self.thresh_ref = 100.0
        if self.thresh_cut and get("NUVEL_THRESH_CUT_REF_EN" + sfx) is not None:
            self.thresh_ref = float(c_atoi(get("NUVEL_THRESH_CUT_REF_EN" + sfx)))
            if not 1 <= self.thresh_ref <= 1000:
                warn("WARNING OF THRESH_CUT_REF VALUE. IT MUST BE iIN INTERVALK [1,1000] \n"
                     " DEFAULT VALUE 100")
                self.thresh_ref = 100.0
        self.rm_on = on("NUVEL_ENABLE_RM_THRESHOLD" + sfx)
        self.rm = 0.5
        if self.rm_on and get("NUVEL_RM_THRESHOLD" + sfx) is not None:
            self.rm = _f32(c_atof(get("NUVEL_RM_THRESHOLD" + sfx)))
            if not (real(self.rm) and 0 < self.rm <= 1):
                warn("WARNING OF RM_THRESHOLD VALUE. IT MUST BE iIN INTERVALK [0.0,1.0] \n"
                     " DEFAULT VALUE 0.5")
                self.rm = 0.5
        key = "NUVEL_ENABLE_RESCALE" + sfx
        self.rescale = True if get(key) is None else get(key) == "TRUE"
        self.rescale_ampl = 2000.0
        self.rescale_en = 100.0
        if self.rescale:
            for attr, name, default in (("rescale_ampl", "RESCALE_REF_AMPL", 2000),
                                        ("rescale_en", "RESCALE_REF_EN", 100)):
                if get("NUVEL_" + name + sfx) is not None:
                    v = _f32(c_atof(get("NUVEL_" + name + sfx)))
                    if real(v) and v > 0:
                        setattr(self, attr, v)
                    else:
                        warn(rescale_warning(name, default))
        self.compress_rate = 2
        if get("NUVEL_COMPRESS_RATE" + sfx) is not None:
            self.compress_rate = c_atoi(get("NUVEL_COMPRESS_RATE" + sfx))


def read_control_file(path):
    """Key/value lines of a control file: blank lines, whitespace lines and lines starting with
    '#' are skipped; key = first word, value = the rest, trimmed."""
    pairs = []
    ws = " \t\n\v\f\r"
    with open(path, "rb") as f:
        for raw in f.read().split(b"\n"):
            line = raw.decode("latin-1")
            if not line or line[0] == "#" or not line.strip(ws):
                continue
            body = line.lstrip(ws)
            i = 0
            while i < len(body) and body[i] not in ws:
                i += 1
            key, value = body[:i], body[i:].strip(ws)
            if not value:
                raise ValueError("control line without value: %r" % line)
            pairs.append((key, value))
    return pairs
