#!/usr/bin/python3
"""Checks of the trainer's pieces: /usr/bin/python3 -m unittest test_training (in this folder)."""
import os
import shutil
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import nuvel005 as nv  # noqa: E402
from stoi import si_sdr, stoi  # noqa: E402


def speech_like(seconds=3.0, seed=0):
    """Syllable-rate modulated harmonic signal: enough structure for STOI's envelopes."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * 16000)) / 16000
    f0 = 120 + 30 * np.sin(2 * np.pi * 0.7 * t)
    phase = 2 * np.pi * np.cumsum(f0) / 16000
    x = sum(np.sin(k * phase) / k for k in range(1, 30))
    env = np.clip(np.sin(2 * np.pi * 4 * t + rng.uniform(0, 6)), 0, None) ** 2
    return x * env * (1 + 0.5 * np.sin(2 * np.pi * 1.3 * t))


class StoiTest(unittest.TestCase):
    def test_identical_signals_give_one(self):
        x = speech_like()
        self.assertAlmostEqual(stoi(x, x), 1.0, places=6)
        self.assertAlmostEqual(stoi(x, 0.01 * x), 1.0, places=6)  # level does not matter

    def test_independent_noise_is_low_and_snr_is_monotonic(self):
        x = speech_like()
        rng = np.random.default_rng(1)
        self.assertLess(stoi(x, rng.standard_normal(len(x))), 0.4)
        n = rng.standard_normal(len(x))
        values = []
        for snr in (-10, -5, 0, 5, 10, 20):
            k = np.sqrt(np.mean(x ** 2) / np.mean(n ** 2) / 10 ** (snr / 10))
            values.append(stoi(x, x + k * n))
        self.assertEqual(values, sorted(values))
        self.assertGreater(values[-1], 0.95)

    def test_too_short_is_refused(self):
        with self.assertRaises(ValueError):
            stoi(np.ones(2000), np.ones(2000))

    def test_si_sdr(self):
        x = speech_like()
        n = np.random.default_rng(2).standard_normal(len(x))
        n *= np.sqrt(np.mean(x ** 2) / np.mean(n ** 2))  # equal power: 0 dB
        self.assertAlmostEqual(si_sdr(x, x + n), 0.0, delta=0.2)
        self.assertGreater(si_sdr(x, 3 * x), 100)


class PipelineTest(unittest.TestCase):
    def test_band_layout(self):
        c = nv.band_matrix(8, 1)
        x = np.arange(8, dtype=np.float32)
        np.testing.assert_array_equal(x @ c, [0, 1, 2, 3, 4 + 5, 6 + 7])
        c = nv.band_matrix(256, 2)
        self.assertEqual(c.shape, (256, 128))
        np.testing.assert_array_equal(c.sum(0), [1] * 64 + [2] * 32 + [4] * 32)

    def test_window_is_power_complementary(self):
        w = nv.vorbis_window(512).astype(np.float64)
        self.assertEqual(w[0], 0.0)
        np.testing.assert_allclose(w[:256] ** 2 + w[256:] ** 2, 1.0, atol=1e-6)

    def test_energy_tracker_keeps_initial_value_until_active(self):
        cfg = nv.Config()
        frames = np.full((30, 512), 3.0, np.float32)  # mean square 9 < 100: never active
        np.testing.assert_array_equal(nv.rescale_gains(frames, cfg), 1.0)
        loud = np.full((300, 512), 4000.0, np.float32)  # mean square 1.6e7
        g = nv.rescale_gains(loud, cfg)
        # The recent mean reaches the threshold on the first frame; the initial 2000^2
        # leaves the active list after 250 active frames.
        self.assertAlmostEqual(float(g[0]), 2000 / np.sqrt((4e6 + 1.6e7) / 2), places=4)
        self.assertAlmostEqual(float(g[-1]), 0.5, places=6)

    def test_start_delay(self):
        self.assertEqual(nv.Config().start_delay(10), 496)
        self.assertEqual(nv.Config(frame_length=480, filt_begin=0, filt_end=240).start_delay(10),
                         400)

    def test_weight_file_example(self):
        blob = nv.encode_weight_file([("Step", nv.TYPE_INT, 160)])
        self.assertEqual(blob, bytes.fromhex("04000000") + b"Step" + bytes.fromhex(
            "01000000a0000000"))
        m = np.arange(6, dtype=np.float32).reshape(2, 3)
        blob = nv.encode_weight_file([("A", nv.TYPE_MATRIX, m), ("A", nv.TYPE_INT, 1),
                                      ("V", nv.TYPE_VECTORS, [m[0], m[1, :1]])])
        v = nv.decode_weight_file(blob)
        np.testing.assert_array_equal(v["A"], m)  # the first record of a name wins
        np.testing.assert_array_equal(v["V"][1], [3.0])
        with self.assertRaises(ValueError):
            nv.decode_weight_file(blob[:-2])

    def test_shipped_json_describes_the_shipped_weight_file(self):
        import json

        models = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "models")
        jpath = os.path.join(models, "nuvel_v005.json")
        if not os.path.exists(jpath):
            self.skipTest("no exported model")
        codes = {"float": nv.TYPE_FLOAT, "int": nv.TYPE_INT, "string": nv.TYPE_STRING,
                 "vector": nv.TYPE_VECTOR, "matrix": nv.TYPE_MATRIX, "vectors": nv.TYPE_VECTORS,
                 "matrices": nv.TYPE_MATRICES}
        records = []
        for r in json.load(open(jpath))["records"]:
            t = codes[r["type"]]
            v = r["value"]
            if t == nv.TYPE_MATRIX:
                v = np.array(v, np.float32).reshape(r["rows"], r["cols"])
            elif t == nv.TYPE_MATRICES:
                v = [np.array(m["value"], np.float32).reshape(m["rows"], m["cols"]) for m in v]
            records.append((r["name"], t, v))
        blob = open(os.path.join(models, "nuvel_v005.bin"), "rb").read()
        self.assertEqual(nv.encode_weight_file(records), blob)

    def test_reference_matches_training_pass(self):
        import parity

        self.assertEqual(parity.cmd_selftest(None), 0)

    def test_average_of_checkpoints(self):
        import subprocess
        import tempfile

        import torch

        with tempfile.TemporaryDirectory() as d:
            paths = []
            for k, v in enumerate((1.0, 3.0)):
                paths.append(os.path.join(d, "%d.pt" % k))
                torch.save({"model": {"w": torch.full((2,), v)}, "step": k, "config": {"h": 1}},
                           paths[-1])
            out = os.path.join(d, "avg.pt")
            run = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "average.py"), out]
            subprocess.run(run + paths, check=True, stdout=subprocess.DEVNULL)
            ck = torch.load(out)
            self.assertEqual(ck["step"], 1)
            self.assertTrue(torch.equal(ck["model"]["w"], torch.full((2,), 2.0)))
            torch.save({"model": {"w": torch.zeros(2)}, "step": 2, "config": {"h": 2}}, paths[0])
            self.assertEqual(subprocess.run(run + paths, stderr=subprocess.DEVNULL).returncode, 1)

    def test_compress_rate_follows_from_the_band_count(self):
        for r in range(5):
            self.assertEqual(nv.compress_rate_for(256, nv.Config(compress_rate=r).bands), r)
        with self.assertRaises(ValueError):
            nv.compress_rate_for(256, 100)


def band_share(x, above_hz):
    """Share of x's energy above above_hz, in dB."""
    p = np.abs(np.fft.rfft(x)) ** 2
    f = np.fft.rfftfreq(len(x), 1 / 16000)
    return 10 * np.log10(p[f > above_hz].sum() / p.sum() + 1e-30)


class ConditionsTest(unittest.TestCase):
    def test_channels_and_floorless_noises_leave_the_upper_band_empty(self):
        import conditions as cd

        rng = np.random.default_rng(3)
        white = rng.standard_normal(32000)
        cases = [("low-pass 3.4 kHz", cd.lowpass(white, 3400.0), 4200),
                 ("telephone band", cd.telephone_band(white), 4200),
                 ("low-passed noise", cd.lowpass_noise(32000, rng), 2500),
                 ("pure hum", cd.pure_hum(32000, rng), 2500),
                 ("wind", cd.wind(32000, rng), 2500)]
        for name, x, above in cases:
            with self.subTest(name):
                self.assertTrue(np.all(np.isfinite(x)))
                self.assertLess(band_share(x, above), -40.0)

    def test_silence_stretches(self):
        import conditions as cd

        rng = np.random.default_rng(4)
        g = cd.silence_stretches(np.ones(96000), rng, near=False)
        self.assertTrue(set(np.unique(g)) == {0.0, 1.0})
        g = cd.silence_stretches(np.ones(96000), rng, near=True)
        quiet = g[g < 1]
        self.assertGreater(len(quiet), 0.2 * 16000)
        self.assertTrue(np.all((quiet >= 10 ** (-70 / 20)) & (quiet <= 10 ** (-50 / 20))))

    def test_offset_is_removed_and_speech_band_kept(self):
        from make_dataset import SR, remove_offset

        t = np.arange(2 * SR) / SR
        tone = 0.1 * np.sin(2 * np.pi * 150.0 * t)
        x = tone.copy()
        x[SR // 2:3 * SR // 2] += 0.2  # an offset only in the recorded part, as in the prompts
        y = remove_offset(x)
        body = slice(SR // 2 + SR // 10, 3 * SR // 2 - SR // 10)
        self.assertLess(abs(np.mean(y[body])), 1e-3)
        self.assertLess(abs(np.mean(y)), 1e-3)
        # 150 Hz, within the range of voices' fundamentals, passes within 0.2 dB.
        ratio = np.sqrt(np.mean(remove_offset(tone)[SR // 4:-SR // 4] ** 2) /
                        np.mean(tone[SR // 4:-SR // 4] ** 2))
        self.assertLess(abs(20 * np.log10(ratio)), 0.2)

    @unittest.skipUnless(shutil.which("ffmpeg"), "needs ffmpeg")
    def test_codec_round_trips_keep_length_and_band(self):
        import conditions as cd

        x = 0.1 * np.random.default_rng(5).standard_normal(16000)
        for name, _, _, rate in cd.CODECS:
            with self.subTest(name):
                y = cd.codec_round_trip(x, name)
                self.assertIsNotNone(y)
                self.assertLess(abs(len(y) - len(x)), 0.2 * len(x))
                if rate == 8000:
                    self.assertLess(band_share(y, 4200), -20.0)


if __name__ == "__main__":
    unittest.main()
