#!/usr/bin/python3
"""Draws a stereo WAV file as a picture: the waveform of both channels over
time and the spectrogram of the left channel."""
import argparse
import wave

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("wav", help="16-bit stereo WAV file")
    parser.add_argument("png", help="picture to write")
    parser.add_argument("--title", default="headphone signal")
    args = parser.parse_args()

    with wave.open(args.wav, "rb") as w:
        rate = w.getframerate()
        channels = w.getnchannels()
        frames = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    frames = frames.reshape(-1, channels).astype(np.float64) / 32768.0
    t = np.arange(len(frames)) / rate

    fig, (wave_ax, spec_ax) = plt.subplots(2, 1, figsize=(12, 7), sharex=True)
    for ch, name in zip(range(channels), ("left", "right")):
        wave_ax.plot(t, frames[:, ch], linewidth=0.3, label=name)
    wave_ax.set_ylim(-1, 1)
    wave_ax.set_ylabel("amplitude (full scale)")
    wave_ax.legend(loc="upper right")
    wave_ax.set_title(f"{args.title}: {len(frames)} frames at {rate} Hz")
    if len(frames) > 256:
        spec_ax.specgram(frames[:, 0], NFFT=1024, Fs=rate, noverlap=512, cmap="magma", vmin=-160)
    spec_ax.set_ylabel("frequency (Hz)")
    spec_ax.set_xlabel("time (s)")
    fig.tight_layout()
    fig.savefig(args.png, dpi=100)


if __name__ == "__main__":
    main()
