"""Settings of models 0.0.1 to 0.0.4, read from a control file's text values as the library
reads them. 0.0.1 and 0.0.2 read numbers as the C library's atof; 0.0.3 and 0.0.4 only in the
decimal form (so "inf", "nan" and hexadecimal texts read as 0)."""

import math
import re

from .settings import _f32, c_atof, c_atoi, rescale_warning

_DECIMAL = re.compile(r"[ \t\n\v\f\r]*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)")


def decimal(text):
    m = _DECIMAL.match(text)
    return float(m.group(1)) if m else 0.0


class SettingsOld:
    def __init__(self, values, version, print_warnings=False):
        self.version = version
        self.warnings = []
        sfx = "_v" + version.replace(".", "_")
        get = lambda name: values.get("NUVEL_" + name + sfx)  # noqa: E731
        number = decimal if version in ("0.0.3", "0.0.4") else c_atof

        def warn(text):
            self.warnings.append(text)
            if print_warnings:
                print(text, end="")

        def flag(name, default):
            v = get(name)
            return default if v is None else v == "TRUE"

        def real(name):
            v = _f32(number(get(name)))
            return v if math.isfinite(v) else None

        self.smooth = 1.0
        if get("SMOOT_COEF") is not None:
            v = real("SMOOT_COEF")
            self.smooth = v if v is not None else math.nan
        if not (math.isfinite(self.smooth) and 0 < self.smooth <= 1):
            warn("WARNING OF SMOOTH COEF NUMBER VALUE. IT MUST BE iIN INTERVALK (0,1] \n"
                 " DEFAULT VALUE 1.f")
            self.smooth = 1.0
        self.soft_square = flag("SMOOT_RM_MODIFY", False)
        self.high_freq = flag("HIGH_FREQ_SMOOT", False)
        self.window_after = True
        self.window_kind = 0
        if version == "0.0.1":
            self.window_after = flag("ENABLE_WINDOW_AFTER", True)
            if self.window_after:
                kind = get("WINDOW_AFTER")
                if kind == "HAMMING":
                    self.window_kind = 1
                elif kind == "TRIANGL":
                    self.window_kind = 0
        self.clip_fix = flag("ENABLE_CLIP_FIX", False)
        self.clip_point = 25000.0
        if self.clip_fix and get("CLIP_FIX_POINT") is not None:
            self.clip_point = float(c_atoi(get("CLIP_FIX_POINT")))
            if not 1 <= self.clip_point <= 32768:
                warn("WARNING OF CLIP_FIX_POINT NUMBER VALUE. IT MUST BE IN INTERVALK (1,32768) \n"
                     " DEFAULT VALUE 25000")
                self.clip_point = 25000.0
        self.thresh_cut = flag("ENABLE_THRESH_CUT", False)
        self.thresh_ref = 100.0
        if self.thresh_cut and get("THRESH_CUT_REF_EN") is not None:
            self.thresh_ref = float(c_atoi(get("THRESH_CUT_REF_EN")))
            if not 1 <= self.thresh_ref <= 1000:
                warn("WARNING OF THRESH_CUT_REF VALUE. IT MUST BE iIN INTERVALK [1,1000] \n"
                     " DEFAULT VALUE 100")
                self.thresh_ref = 100.0
        self.rm_on = flag("ENABLE_RM_THRESHOLD", False)
        self.rm = 0.5
        if self.rm_on and get("RM_THRESHOLD") is not None:
            v = real("RM_THRESHOLD")
            self.rm = v if v is not None else math.nan
        if self.rm_on and not (math.isfinite(self.rm) and 0 < self.rm <= 1):
            warn("WARNING OF RM_THRESHOLD VALUE. IT MUST BE iIN INTERVALK [0.0,1.0] \n"
                 " DEFAULT VALUE 0.5")
            self.rm = 0.5
        self.rescale = version in ("0.0.3", "0.0.4") and flag("ENABLE_RESCALE", True)
        self.rescale_ampl = 2000.0
        self.rescale_en = 100.0
        if self.rescale:
            for attr, name, default in (("rescale_ampl", "RESCALE_REF_AMPL", 2000),
                                        ("rescale_en", "RESCALE_REF_EN", 100)):
                if get(name) is not None:
                    v = real(name)
                    if v is not None and v > 0:
                        setattr(self, attr, v)
                    else:
                        warn(rescale_warning(name, default))
        self.compress_rate = 1
        if version == "0.0.4" and values.get("NUVEL_COMPRESS_RATE_v0_0_5") is not None:
            self.compress_rate = c_atoi(values["NUVEL_COMPRESS_RATE_v0_0_5"])
