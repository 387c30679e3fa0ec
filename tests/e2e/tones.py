"""Tones played into the cable's input sink of the private sound server and measured
on a sink's monitor, as the end-to-end journeys hear what the engine plays."""

import math
import struct
import subprocess
import threading

RATE = 48000
TONE_AMPLITUDE = 0.1  # -20 dBFS: far from the soft clip and well above the gate



class Tones:
    """A 1 kHz tone on the left and a 4 kHz tone on the right, played into the
    cable's input sink until stopped."""

    def __init__(self, left=1000, right=4000):
        self.left, self.right = left, right
        self.proc = subprocess.Popen(["pacat", "--playback", "--device=cable_input", "--format=float32le",
                                      f"--rate={RATE}", "--channels=2", "--latency-msec=40", "--raw"],
                                     stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.running = True
        self.thread = threading.Thread(target=self._feed, daemon=True)
        self.thread.start()

    def _feed(self):
        block = 4800  # a whole number of periods of both tones: blocks join without a seam
        frames = []
        for n in range(block):
            frames.append(struct.pack("<ff", TONE_AMPLITUDE * math.sin(2 * math.pi * self.left * n / RATE),
                                      TONE_AMPLITUDE * math.sin(2 * math.pi * self.right * n / RATE)))
        data = b"".join(frames)
        try:
            while self.running:
                self.proc.stdin.write(data)
                self.proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass

    def stop(self):
        self.running = False
        self.proc.terminate()
        self.proc.wait()
        self.thread.join(timeout=10)


def record(seconds=0.5, sink="headphones"):
    """Stereo float frames from a sink's monitor, after the first 0.2 s are dropped
    (the stream's start, before it carries steady data)."""
    skip = int(0.2 * RATE) * 8
    want = int(seconds * RATE) * 8
    proc = subprocess.Popen(["parec", f"--device={sink}.monitor", "--format=float32le", f"--rate={RATE}",
                             "--channels=2", "--latency-msec=40", "--raw"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    data = b""
    try:
        while len(data) < skip + want:
            chunk = proc.stdout.read(skip + want - len(data))
            if not chunk:
                break
            data += chunk
    finally:
        proc.terminate()
        proc.wait()
    samples = struct.unpack(f"<{len(data[skip:]) // 4}f", data[skip:skip + (len(data[skip:]) // 8) * 8])
    return samples[0::2], samples[1::2]


# Flat-top window terms: the amplitude read within half a bin of the tone is right to
# a few hundredths of a decibel.
FLAT_TOP = (0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368)
SEGMENT = 1200  # 25 ms: bins of 40 Hz


def level_db(samples, frequency):
    """The tone's amplitude at one frequency in dBFS: the power mean of Goertzel
    readings over 25 ms flat-top windows. The engine steers its resampler by up to
    0.5 % to keep its ring half full (20 Hz at 4 kHz), so the reading must not
    depend on where within half a bin the tone lands."""
    count = len(samples) // SEGMENT
    if count == 0:
        return -200.0
    window = [sum((-1) ** k * a * math.cos(2 * math.pi * k * i / (SEGMENT - 1)) for k, a in enumerate(FLAT_TOP))
              for i in range(SEGMENT)]
    window_sum = sum(window)
    coefficient = 2 * math.cos(2 * math.pi * frequency / RATE)
    total = 0.0
    for start in range(0, count * SEGMENT, SEGMENT):
        s1 = s2 = 0.0
        for w, x in zip(window, samples[start:start + SEGMENT]):
            s0 = x * w + coefficient * s1 - s2
            s2, s1 = s1, s0
        power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
        total += 4 * max(power, 0.0) / (window_sum * window_sum)
    amplitude = math.sqrt(total / count)
    return 20 * math.log10(amplitude) if amplitude > 0 else -200.0


def levels():
    """(1 kHz on the left, 4 kHz on the right, 4 kHz on the left, 1 kHz on the right) in dBFS."""
    left, right = record()
    return (level_db(left, 1000), level_db(right, 4000), level_db(left, 4000), level_db(right, 1000))


def window_levels(samples, frequency):
    """The tone's level in each 0.1 s window, lowest first."""
    step = RATE // 10
    return sorted(level_db(samples[i:i + step], frequency) for i in range(0, len(samples) - step + 1, step))


def loud_quarter(levels):
    # A dropout of wine's takes sound out of its window; it never adds sound.
    return levels[len(levels) * 3 // 4]
