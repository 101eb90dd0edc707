"""Fixtures of the qfx package tests: the qfx program to compare with, pictures, PNG and BMP."""

import os
import struct
import subprocess
import zlib

import numpy as np
import pytest


def pytest_runtest_logreport(report):
    # A green run has no skipped test: a skip is a failure here.
    if report.skipped:
        report.outcome = "failed"


@pytest.fixture(scope="session")
def qfx_binary():
    """The qfx program of the same build (QFX_BINARY; ctest and .ci/run set it)."""
    path = os.environ.get("QFX_BINARY", "")
    assert path and os.access(path, os.X_OK), (
        "QFX_BINARY must name the built qfx program (ctest -R python sets it)")
    return path


def picture(height, width, seed):
    """An opaque picture with gradients, edges and noise, BGRA."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    p = np.empty((height, width, 4), np.uint8)
    p[..., 0] = (x * 255 // max(width - 1, 1)).astype(np.uint8)
    p[..., 1] = (y * 255 // max(height - 1, 1)).astype(np.uint8)
    p[..., 2] = np.where((x // 8 + y // 8) % 2 == 0, 220, 40)
    p[..., :3] ^= rng.integers(0, 32, (height, width, 3), dtype=np.uint8)
    p[..., 3] = 255
    return p


def write_png(path, bgra):
    """An 8-bit RGBA PNG of a BGRA picture."""
    h, w, _ = bgra.shape
    rgba = bgra[..., [2, 1, 0, 3]]
    raw = b"".join(b"\x00" + rgba[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def read_bmp(path):
    """The pixels of an uncompressed 24- or 32-bit BMP as BGRA (alpha 255 for 24-bit)."""
    data = open(path, "rb").read()
    assert data[:2] == b"BM", path
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    assert bits in (24, 32), f"{path}: {bits}-bit BMP"
    bpp = bits // 8
    row = (width * bpp + 3) & ~3
    rows = abs(height)
    px = np.frombuffer(data, np.uint8, row * rows, offset).reshape(rows, row)[:, :width * bpp]
    px = px.reshape(rows, width, bpp)
    if height > 0:
        px = px[::-1]
    out = np.full((rows, width, 4), 255, np.uint8)
    out[..., :bpp] = px
    return out


@pytest.fixture
def qfx_render(qfx_binary, tmp_path):
    """Runs `qfx render` on PNG files of the given pictures; returns the output's BGRA frames
    (one for a still output, every frame of a numbered sequence)."""

    def render(effect, pictures, settings=(), options=(), frames=None):
        args = [qfx_binary, "render", effect, "--quiet", "-y"]
        for i, p in enumerate(pictures):
            name = str(tmp_path / f"in{i}.png")
            write_png(name, p)
            args += ["-i", name]
        for key, value in settings:
            args += ["--set", f"{key}={value}"]
        if frames is None:
            out = str(tmp_path / "out.bmp")
        else:
            os.makedirs(tmp_path / "seq", exist_ok=True)
            out = str(tmp_path / "seq" / "f_%03d.bmp")
        args += ["-o", out, *options]
        done = subprocess.run(args, capture_output=True, text=True)
        assert done.returncode == 0, f"{' '.join(args)}: {done.stderr}"
        if frames is None:
            return read_bmp(out)
        names = sorted(os.listdir(tmp_path / "seq"))
        assert len(names) == frames, names
        return [read_bmp(str(tmp_path / "seq" / n)) for n in names]

    return render
