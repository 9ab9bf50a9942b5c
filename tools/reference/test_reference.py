#!/usr/bin/python3
"""Checks of the reference itself against the behaviour its building blocks must have."""

import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qorin_ref import cleaner005, cleaner_old, dsp, models, settings, wavio, weightfile  # noqa: E402,E501


class Bands(unittest.TestCase):
    def test_compress_expand_eight_bins(self):
        x = np.arange(1, 9, dtype=np.float32)
        c = dsp.compress_bands(x, 1)
        np.testing.assert_array_equal(c, [1, 2, 3, 4, 11, 15])
        np.testing.assert_array_equal(dsp.expand_bands(c, 1), [1, 2, 3, 4, 11, 11, 15, 15])
        np.testing.assert_array_equal(dsp.compress_bands(x, 0), x)

    def test_realistic_layout(self):
        x = np.arange(256, dtype=np.float32)
        c = dsp.compress_bands(x, 2)
        self.assertEqual(c.size, 128)
        self.assertEqual(c[64], 64 + 65)
        self.assertEqual(c[96], 128 + 129 + 130 + 131)
        e = dsp.expand_bands(c, 2)
        self.assertEqual(e.size, 256)
        self.assertTrue(np.all(e[128:132] == c[96]))


class Shapes(unittest.TestCase):
    def test_soft_square(self):
        y = dsp.soft_square(1, 3, 0.05, np.array([0, 0.05, 1], np.float32))
        self.assertEqual(y[0], 0)
        self.assertAlmostEqual(float(y[1]), 0.02625, places=7)
        self.assertAlmostEqual(float(y[2]), 1, places=5)

    def test_vorbis_power_complementary(self):
        w = dsp.vorbis_window(512).astype(np.float64)
        np.testing.assert_allclose(w[:256] ** 2 + w[256:] ** 2, 1, atol=1e-6)
        self.assertEqual(w[0], 0)


class Gates(unittest.TestCase):
    def test_threshold_activity(self):
        g = dsp.EnThreshold(10, 250, 100)
        g.update(np.full(10, np.sqrt(999)))
        self.assertEqual(g.count, 0)
        g.update(np.full(10, np.sqrt(1000)))
        self.assertEqual(g.count, 1)

    def test_gate_closes_ten_frames_after_a_burst(self):
        g = dsp.EnThreshold(10, 250, 100)
        silence = np.zeros(16)
        self.assertEqual(g.update(np.full(16, 300.0)), 1)
        gains = [g.update(silence) for _ in range(12)]
        self.assertEqual(gains[:9], [1] * 9)
        self.assertEqual(gains[9:], [0] * 3)

    def test_mean_energy_keeps_initial_value_until_active(self):
        m = dsp.MeanEnergy(10, 250, 100, 2000.0 ** 2)
        self.assertEqual(m.update(np.full(10, 1.0)), 4e6)


class Settings(unittest.TestCase):
    def test_numbers(self):
        self.assertEqual(settings.c_atof(" 0.7x"), 0.7)
        self.assertEqual(settings.c_atof("abc"), 0)
        self.assertEqual(settings.c_atof("0x10"), 16)
        self.assertTrue(np.isnan(settings.c_atof("nan")))
        self.assertEqual(settings.c_atoi("12.9"), 12)

    def test_defaults_and_invalid_values(self):
        s = settings.Settings005({})
        self.assertEqual((s.smooth, s.rescale, s.rescale_ampl, s.compress_rate), (1, True, 2000, 2))
        self.assertEqual(s.warnings, [])
        for text in ("0", "1.5", "nan", "inf"):
            s = settings.Settings005({"NUVEL_SMOOT_COEF_v0_0_5": text})
            self.assertEqual(s.smooth, 1)
            self.assertEqual(len(s.warnings), 1)
        s = settings.Settings005({"NUVEL_ENABLE_RESCALE_v0_0_5": "TRUE",
                                  "NUVEL_RESCALE_REF_AMPL_v0_0_5": "inf"})
        self.assertEqual(s.rescale_ampl, 2000)
        self.assertEqual(s.warnings, [settings.rescale_warning("RESCALE_REF_AMPL", 2000)])
        s = settings.Settings005({"NUVEL_VOLUME_UP_v0_0_5": "TRUE",
                                  "NUVEL_VOLUME_UP_PERCENT_v0_0_5": "50"})
        self.assertTrue(s.volume_up and s.clip_fix)
        self.assertEqual(s.clip_point, 25000)


def tone_mix(n, rate=16000, seed=3):
    rng = np.random.default_rng(seed)
    t = np.arange(n) / rate
    x = sum(a * np.sin(2 * np.pi * f * t + p) for a, f, p in
            zip(rng.uniform(0.02, 0.1, 6), rng.uniform(80, 3000, 6), rng.uniform(0, 6, 6)))
    return x.astype(np.float32)


class Pipeline(unittest.TestCase):
    def passthrough(self, frame_ms_model, delay):
        w = {k: v for k, _, v in models.constant_model(begin=0, frame_ms=frame_ms_model)}
        session = cleaner005.Session(w, {"NUVEL_ENABLE_RESCALE_v0_0_5": "FALSE"}, 10)
        x = tone_mix(16000)
        y = session.run(x)
        # Before the delay only the leak of the one bin outside the band (Nyquist) shows.
        self.assertLess(np.abs(y[:delay]).max(), 1e-3 * np.abs(x).max())
        self.assertTrue(np.all(y[:delay - 256] == 0))
        ref = x[:y.size - delay]
        err = np.sqrt(np.mean((y[delay:] - ref) ** 2) / np.mean(ref ** 2))
        self.assertLess(err, 1e-4)
        self.assertEqual(session.cleaner.delay, delay)

    def test_passthrough_delays_by_the_start_delay(self):
        self.passthrough(32, 496)
        self.passthrough(30, 400)

    def test_analysis_frames_on_calls_2_4_5_7_8(self):
        w = {k: v for k, _, v in models.random_model(seed=2)}
        c = cleaner005.Cleaner005(w, {}, 10)
        counts = []
        for _ in range(8):
            before = len(c.masks)
            c.clean(np.zeros(160, np.float32))
            counts.append(len(c.masks) - before)
        self.assertEqual(counts, [0, 1, 0, 1, 1, 0, 1, 1])

    def test_random_model_masks_vary(self):
        w = {k: v for k, _, v in models.random_model(seed=5)}
        s = cleaner005.Session(w, {}, 10)
        s.run(tone_mix(8000) + np.random.default_rng(1).normal(0, 0.01, 8000).astype(np.float32))
        m = np.array(s.cleaner.masks[5:])[:, 1:257]
        self.assertGreater(m.std(), 0.05)
        self.assertTrue(np.all(s.cleaner.masks[-1][0] == 0))

    def test_nan_is_cleaned_as_zero(self):
        w = {k: v for k, _, v in models.random_model(seed=5)}
        s = cleaner005.Session(w, {}, 10)
        x = tone_mix(3200)
        x[500] = np.nan
        self.assertTrue(np.all(np.isfinite(s.run(x))))


class OlderPipelines(unittest.TestCase):
    def constant(self, version, frame_ms_model):
        """Zero weights and an output bias of 20: a mask of 1 on the bins [0, 256)."""
        w = {}
        for k, code, v in models.random_model_old(version, begin=0, hidden=8,
                                                  frame_ms=frame_ms_model):
            if code in (weightfile.MATRICES, weightfile.VECTORS):
                v = [np.zeros_like(a) for a in v]
            elif k == "MU":
                v = np.zeros_like(v)
            w[k] = v
        w["BaesNonLinear"][-1][:] = 20
        return w

    def test_passthrough_of_every_version(self):
        x = tone_mix(16000)
        for version in ("0.0.1", "0.0.2", "0.0.3", "0.0.4"):
            for frame_ms_model, delay in ((32, 496), (30, 400)):
                session = cleaner_old.Session(self.constant(version, frame_ms_model), {}, 10)
                y = session.run(x)
                self.assertEqual(session.cleaner.delay, delay)
                self.assertLess(np.abs(y[:delay]).max(), 1e-3 * np.abs(x).max())
                ref = x[:y.size - delay]
                err = np.sqrt(np.mean((y[delay:] - ref) ** 2) / np.mean(ref ** 2))
                # 0.0.1 masks the raw frame's spectrum, whose Nyquist bin (outside the band)
                # holds more of the signal than the windowed one.
                self.assertLess(err, 2e-3 if version == "0.0.1" else 1e-4, version)

    def test_hamming_re_synthesis_gain(self):
        x = tone_mix(16000)
        for values in ({"NUVEL_WINDOW_AFTER_v0_0_1": "HAMMING"},
                       {"NUVEL_ENABLE_WINDOW_AFTER_v0_0_1": "FALSE"}):
            y = cleaner_old.Session(self.constant("0.0.1", 32), values, 10).run(x)
            gain = np.sqrt(np.mean(y[496:] ** 2) / np.mean(x[:y.size - 496] ** 2))
            self.assertTrue(1.07 <= gain <= 1.08, gain)

    def test_rescale_levels_that_cannot_work_take_the_default_with_a_warning(self):
        from qorin_ref.settings_old import SettingsOld
        ampl = settings.rescale_warning("RESCALE_REF_AMPL", 2000)
        en = settings.rescale_warning("RESCALE_REF_EN", 100)
        # (version, amplitude text, energy text, amplitude, energy, warnings)
        rows = [("0.0.5", "700", "5e3", 700, 5000, []),
                ("0.0.5", "0", "0", 2000, 100, [ampl, en]),
                ("0.0.5", "-1", "1e39", 2000, 100, [ampl, en]),
                ("0.0.5", "nan", "-inf", 2000, 100, [ampl, en]),
                # Only the decimal form is a number in 0.0.3 and 0.0.4: "inf" reads as 0.
                ("0.0.4", "inf", "-3", 2000, 100, [ampl, en]),
                ("0.0.4", "1e99", "0.5", 2000, 0.5, [ampl]),
                ("0.0.3", "-5", "250", 2000, 250, [ampl])]
        for version, a, e, want_a, want_e, warnings in rows:
            sfx = "_v" + version.replace(".", "_")
            values = {"NUVEL_RESCALE_REF_AMPL" + sfx: a, "NUVEL_RESCALE_REF_EN" + sfx: e}
            s = (settings.Settings005(values) if version == "0.0.5"
                 else SettingsOld(values, version))
            self.assertEqual((s.rescale_ampl, s.rescale_en, s.warnings),
                             (want_a, want_e, warnings), (version, a, e))
        # With rescaling off the levels are not read.
        s = SettingsOld({"NUVEL_ENABLE_RESCALE_v0_0_3": "FALSE",
                         "NUVEL_RESCALE_REF_AMPL_v0_0_3": "0"}, "0.0.3")
        self.assertEqual(s.warnings, [])

    def test_decimal_numbers_of_003_and_004(self):
        from qorin_ref.settings_old import SettingsOld
        s = SettingsOld({"NUVEL_SMOOT_COEF_v0_0_2": "0x0.8"}, "0.0.2")
        self.assertEqual(s.smooth, 0.5)


class Files(unittest.TestCase):
    def test_weight_round_trip(self):
        recs = models.random_model(seed=1)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "w.bin")
            weightfile.write(path, recs)
            back = weightfile.read(path)
        self.assertEqual(back["Version"], "0.0.5")
        self.assertEqual(back["WeightGRU"].shape, (224, 96))
        count = sum(np.asarray(v).size for k, t, v in recs if t in (3, 4)) + sum(
            sum(np.asarray(m).size for m in v) for k, t, v in recs if t in (5, 6))
        self.assertTrue(76000 < count < 78000, count)

    def test_step_example(self):
        self.assertEqual(weightfile.encode([("Step", weightfile.INT, 160)]).hex(),
                         "04000000" + b"Step".hex() + "01000000" + "a0000000")

    def test_wav_round_trip(self):
        x = tone_mix(100)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "a.wav")
            wavio.write(path, x, 16000)
            y, rate = wavio.read(path)
        self.assertEqual(rate, 16000)
        np.testing.assert_array_equal(y[:, 0], x)


if __name__ == "__main__":
    unittest.main()
