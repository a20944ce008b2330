"""ICC displays as pictures' sources and destinations: beside Little CMS (Pillow's ImageCms),
beside kpf image's own conversion of the same picture, and the refusals."""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path
from typing import Optional

import numpy as np
import pytest

import dezirir
from dezirir import DezirirError

from conftest import WIDE_GAMUT

ImageCms = pytest.importorskip("PIL.ImageCms")
from PIL import Image  # noqa: E402

COLORD = Path("/usr/share/color/icc/colord")
SRGB = COLORD / "sRGB.icc"
PROPHOTO = COLORD / "ProPhotoRGB.icc"
ADOBE = COLORD / "AdobeRGB1998.icc"

pytestmark = pytest.mark.skipif(not SRGB.is_file(), reason="colord's profiles are not installed")


def lab_of_srgb(rgb: np.ndarray) -> np.ndarray:
    """CIELAB (D65) of 8-bit sRGB values."""
    v = rgb / 255.0
    linear = np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)
    m = np.array([[0.4124, 0.3576, 0.1805], [0.2126, 0.7152, 0.0722], [0.0193, 0.1192, 0.9505]])
    xyz = linear @ m.T / np.array([0.95047, 1.0, 1.08883])
    f = np.where(xyz > (6 / 29) ** 3, np.cbrt(xyz), xyz / (3 * (6 / 29) ** 2) + 4 / 29)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]),
                     200 * (f[..., 1] - f[..., 2])], axis=-1)


def delta_e2000(lab1: np.ndarray, lab2: np.ndarray) -> np.ndarray:
    L1, a1, b1 = np.moveaxis(lab1, -1, 0)
    L2, a2, b2 = np.moveaxis(lab2, -1, 0)
    c_mean = (np.hypot(a1, b1) + np.hypot(a2, b2)) / 2
    g = 0.5 * (1 - np.sqrt(c_mean**7 / (c_mean**7 + 25.0**7)))
    a1, a2 = a1 * (1 + g), a2 * (1 + g)
    c1, c2 = np.hypot(a1, b1), np.hypot(a2, b2)
    h1, h2 = np.degrees(np.arctan2(b1, a1)) % 360, np.degrees(np.arctan2(b2, a2)) % 360
    dh = np.where(np.abs(h2 - h1) <= 180, h2 - h1, np.where(h2 <= h1, h2 - h1 + 360, h2 - h1 - 360))
    dh = np.where(c1 * c2 == 0, 0, dh)
    dH = 2 * np.sqrt(c1 * c2) * np.sin(np.radians(dh / 2))
    L_mean, c_mean = (L1 + L2) / 2, (c1 + c2) / 2
    h_mean = np.where(np.abs(h1 - h2) <= 180, (h1 + h2) / 2,
                      np.where(h1 + h2 < 360, (h1 + h2 + 360) / 2, (h1 + h2 - 360) / 2))
    h_mean = np.where(c1 * c2 == 0, h1 + h2, h_mean)
    t = (1 - 0.17 * np.cos(np.radians(h_mean - 30)) + 0.24 * np.cos(np.radians(2 * h_mean)) +
         0.32 * np.cos(np.radians(3 * h_mean + 6)) - 0.20 * np.cos(np.radians(4 * h_mean - 63)))
    sl = 1 + 0.015 * (L_mean - 50) ** 2 / np.sqrt(20 + (L_mean - 50) ** 2)
    sc, sh = 1 + 0.045 * c_mean, 1 + 0.015 * c_mean * t
    rt = (-2 * np.sqrt(c_mean**7 / (c_mean**7 + 25.0**7)) *
          np.sin(np.radians(60 * np.exp(-(((h_mean - 275) / 25) ** 2)))))
    dl, dc = (L2 - L1) / sl, (c2 - c1) / sc
    return np.sqrt(dl**2 + dc**2 + (dH / sh) ** 2 + rt * dc * (dH / sh))


def little_cms(picture: np.ndarray, source: Path, destination: Path) -> np.ndarray:
    """Relative colorimetric, as ICC software converts pictures."""
    transform = ImageCms.buildTransform(str(source), str(destination), "RGB", "RGB",
                                        renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC)
    return np.asarray(ImageCms.applyTransform(Image.fromarray(picture), transform))


@pytest.mark.parametrize("source", [PROPHOTO, ADOBE], ids=lambda p: p.stem)
def test_icc_source_into_srgb_agrees_with_little_cms(engine, source: Path) -> None:
    # Colours sRGB holds: an sRGB cube taken into the source by Little CMS, then back by both.
    steps = np.linspace(0, 255, 18).round().astype(np.uint8)
    cube = np.stack(np.meshgrid(steps, steps, steps, indexing="ij"), -1).reshape(54, 108, 3)
    picture = little_cms(cube, SRGB, source)
    ours = dezirir.convert_picture(picture, engine.icc_display(source.read_bytes()),
                                   engine.icc_display(SRGB.read_bytes()))
    theirs = little_cms(picture, source, SRGB)
    de = delta_e2000(lab_of_srgb(ours.astype(float)), lab_of_srgb(theirs.astype(float)))
    assert de.mean() <= 0.3 and np.abs(ours.astype(int) - theirs).max() <= 2


def _kpf() -> Optional[Path]:
    """kpf of the build tree or of the prefix the loaded library is installed in."""
    library = Path(dezirir.library_path() or "").resolve().parent
    for candidate in (library.parent / "tools" / "kpf" / "kpf", library.parent / "bin" / "kpf",
                      library.parent.parent / "bin" / "kpf"):
        if candidate.is_file():
            return candidate
    return None


# (source, destination, picture's samples, alpha): a .kpf end or None (the built-in display)
# beside ICC ones; the last is a route between two .kpf displays, converted as before.
ROUTES = [
    (PROPHOTO, SRGB, np.uint8, False),
    (ADOBE, SRGB, np.uint16, True),
    (PROPHOTO, WIDE_GAMUT, np.uint8, True),
    (WIDE_GAMUT, SRGB, np.uint16, False),
    (None, ADOBE, np.uint8, False),
    (WIDE_GAMUT, None, np.uint8, True),
]


def _end(engine, path: Optional[Path]):
    if path is not None and path.suffix == ".icc":
        return engine.icc_display(path.read_bytes())
    engine.load_profile("display", path)
    return dezirir.Transform("display")


@pytest.mark.parametrize("source, destination, samples, alpha", ROUTES)
def test_same_bits_as_kpf_image(engine, tmp_path, source, destination, samples, alpha) -> None:
    kpf = _kpf()
    if kpf is None:
        pytest.skip("no kpf beside the library")
    top = np.iinfo(samples).max
    picture = np.random.default_rng(7).integers(0, top + 1, (20, 30, 4 if alpha else 3),
                                                dtype=samples)
    path = tmp_path / "in.png"
    _write_png(path, picture)
    command = [str(kpf), "image", str(path), "-o", str(tmp_path / "out") + "/", "--quiet",
               "--no-profile"]
    command += ["-s", str(source)] if source is not None else []
    command += ["-d", str(destination)] if destination is not None else []
    subprocess.run(command, check=True)
    made = _read_back(tmp_path / "out" / path.name, picture)
    ours = dezirir.convert_picture(picture, _end(engine, source), _end(engine, destination))
    assert ours.dtype == made.dtype and np.array_equal(ours, made)


def _magick(arguments: list, data: Optional[bytes] = None) -> bytes:
    """ImageMagick, which Pillow does not replace here: it writes and reads 16-bit RGB PNGs."""
    if shutil.which("convert") is None:
        pytest.skip("no ImageMagick for 16-bit PNGs")
    return subprocess.run(["convert", *arguments], input=data, check=True,
                          capture_output=True).stdout


def _write_png(path: Path, picture: np.ndarray) -> None:
    height, width, channels = picture.shape
    if picture.dtype == np.uint8:
        Image.fromarray(picture, "RGBA" if channels == 4 else "RGB").save(path)
        return
    layout = "rgba" if channels == 4 else "rgb"
    _magick(["-size", f"{width}x{height}", "-depth", "16", "-endian", "MSB", f"{layout}:-",
             f"PNG48:{path}" if channels == 3 else f"PNG64:{path}"],
            picture.astype(">u2").tobytes())


def _read_back(path: Path, like: np.ndarray) -> np.ndarray:
    if like.dtype == np.uint8:
        return np.asarray(Image.open(path))
    layout = "rgba" if like.shape[2] == 4 else "rgb"
    raw = _magick([str(path), "-depth", "16", "-endian", "MSB", f"{layout}:-"])
    return np.frombuffer(raw, ">u2").reshape(like.shape).astype(np.uint16)


def test_embedded_profile_and_refusals(engine) -> None:
    srgb = SRGB.read_bytes()
    display = engine.icc_display(srgb)
    assert display.profile == srgb and not display.grey  # what a converted picture embeds
    picture = np.zeros((2, 2, 3), np.uint8)
    with pytest.raises(DezirirError, match="ICC|profile"):
        engine.icc_display(b"not a profile at all" * 10)
    for white in ((0.3127, 0.0), (float("nan"), 0.329)):  # no XYZ to adapt to
        with pytest.raises(DezirirError, match="DziAdaptDisplayWhite"):
            display.transform(white)
    with pytest.raises(TypeError, match="float64"):
        dezirir.convert_picture(picture.astype(np.float64), engine.icc_display(
            PROPHOTO.read_bytes()), display)
