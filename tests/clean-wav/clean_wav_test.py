"""qorin-clean-wav's failures: each exits with 1 and its reason, and leaves no OUT.wav (nor a
temporary file) behind; an old OUT.wav survives a failed run. With BUILD_DIR, the tool that
`cmake --install` puts into a prefix cleans a file too.

    clean_wav_test.py CLEAN_WAV MODELS_DIR WORK_DIR [BUILD_DIR]
"""
import os
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import wave


def write_wav(path, samples, rate=16000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(int(s).to_bytes(2, "little", signed=True) for s in samples))


def limit_file_size():
    # Writes past 64 KiB fail with EFBIG instead of killing the process.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))


def main():
    tool, models, work = sys.argv[1:4]
    runner = shlex.split(os.environ.get("QORIN_RUNNER", ""))  # an emulator, for a cross build
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tone = [int(8000 * ((i // 20) % 2 * 2 - 1)) for i in range(16000 * 3)]  # 3 s, 400 Hz square
    write_wav(os.path.join(work, "tone.wav"), tone)
    write_wav(os.path.join(work, "empty.wav"), [])
    os.makedirs(os.path.join(work, "taken.wav"))

    # (label, input, output name, limit the file size, text expected on stderr)
    cases = [
        ("input without samples", "empty.wav", "out.wav", False, "holds no samples"),
        ("output folder missing", "tone.wav", "no/such/out.wav", False,
         "No such file or directory"),
        ("output is a folder", "tone.wav", "taken.wav", False, "Is a directory"),
        ("write cut short", "tone.wav", "out.wav", True, "cannot write"),
    ]
    failures = 0
    for label, source, target, limited, reason in cases:
        old = os.path.join(work, "out.wav")
        with open(old, "wb") as f:
            f.write(b"old contents")
        before = sorted(os.listdir(work))
        run = subprocess.run(
            runner + [tool, "--quiet", models, "nuvel_v005.ctl", os.path.join(work, source),
             os.path.join(work, target)],
            capture_output=True, text=True, preexec_fn=limit_file_size if limited else None)
        after = sorted(os.listdir(work))
        problems = []
        if run.returncode != 1:
            problems.append("exit code %d" % run.returncode)
        if reason not in run.stderr:
            problems.append("no %r in stderr %r" % (reason, run.stderr))
        if after != before:
            problems.append("files changed: %s -> %s" % (before, after))
        with open(old, "rb") as f:
            if f.read() != b"old contents":
                problems.append("the old out.wav was replaced")
        if problems:
            failures += 1
            print("FAIL %s: %s" % (label, "; ".join(problems)))
        else:
            print("ok   %s" % label)

    # And a run that succeeds writes the whole file under its own name, nothing else, replacing
    # an old file of that name.
    out = os.path.join(work, "good.wav")
    with open(out, "wb") as f:
        f.write(b"old contents")
    run = subprocess.run(runner + [tool, "--quiet", models, "nuvel_v005.ctl",
                          os.path.join(work, "tone.wav"), out], capture_output=True, text=True)
    with wave.open(out, "rb") as w:
        frames = w.getnframes()
    leftovers = [n for n in os.listdir(work) if n.startswith("good.wav.")]
    if run.returncode != 0 or frames < len(tone) or leftovers:
        failures += 1
        print("FAIL success: exit %d, %d frames, leftovers %s" % (run.returncode, frames, leftovers))
    else:
        print("ok   success")

    if len(sys.argv) > 4:
        prefix = os.path.join(work, "prefix")
        subprocess.run(["cmake", "--install", sys.argv[4], "--prefix", prefix],
                       check=True, capture_output=True)
        installed = os.path.join(prefix, "bin", os.path.basename(tool))  # ".exe" on Windows
        out = os.path.join(work, "installed.wav")
        run = subprocess.run(runner + [installed, "--quiet", models, "nuvel_v005.ctl",
                              os.path.join(work, "tone.wav"), out], capture_output=True, text=True)
        if run.returncode != 0 or not os.path.exists(out):
            failures += 1
            print("FAIL installed tool: exit %d, %s" % (run.returncode, run.stderr))
        else:
            print("ok   installed tool")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
