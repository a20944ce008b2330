"""Pictures through the picture engine: the library's bits with the documented quantising on
every route and depth, kpf image's own pictures, layouts and strides, and refusals."""

from __future__ import annotations

import pickle
import re

import numpy as np
import pytest
from conftest import COATED, EXAMPLES, SOURCE_ROOT, WARM, WIDE_GAMUT

import dezirir
from dezirir import _pixels

PICTURES = EXAMPLES.parent / "pictures"
MAX = {np.uint8: 255, np.uint16: 65535}


@pytest.fixture
def transforms(engine: dezirir.Engine):  # type: ignore[no-untyped-def]
    engine.load_profile("display", WIDE_GAMUT)
    source = dezirir.Transform("display")
    engine.load_profile("display", None)
    made = {"source": source, "display": dezirir.Transform("display")}
    for kind, profile in (("printer", COATED), ("link", WARM)):
        engine.load_profile(kind, profile)
        made[kind] = dezirir.Transform(kind)
    return made


def sweep(dtype, pixels: int = 3000) -> np.ndarray:
    """Every 8-bit value on each channel alone and as grey, then random pixels; one row."""
    top = MAX[dtype]
    values = np.arange(256, dtype=np.int64) * top // 255
    parts = [np.stack([values, values * 0, values * 0], 1), np.stack([values * 0, values,
             values * 0], 1), np.stack([values * 0, values * 0, values], 1),
             np.repeat(values[:, None], 3, 1),
             np.random.default_rng(3).integers(0, top + 1, (pixels, 3))]
    return np.concatenate(parts).astype(dtype)[None]


def quantised(values: np.ndarray, dtype) -> np.ndarray:
    if dtype == np.float64:
        return values
    return np.floor(np.clip(values, 0.0, 1.0) * MAX[dtype] + 0.5).astype(dtype)


def reference(t, route: str, rgb: np.ndarray) -> np.ndarray:  # type: ignore[no-untyped-def]
    """The route, colour by colour, through the float calls."""
    if route == "link":
        return t["link"].to_xyz(rgb)
    xyz = t["source"].to_xyz(rgb)
    if route == "printer":
        return t["printer"].to_device(xyz)
    if route == "proof":
        xyz = t["printer"].to_xyz(t["printer"].to_device(xyz))[..., :3]
    return t["display"].to_device(xyz)


def convert(t, route: str, a: np.ndarray, **options) -> np.ndarray:  # type: ignore
    if route == "link":
        return t["link"].convert_pixels(a, **options)
    if route == "proof":
        return t["source"].convert_pixels(a, to=t["display"], proof=t["printer"], **options)
    return t["source"].convert_pixels(a, to=t[route], **options)


ROUTES = ["display", "printer", "link", "proof"]


class TestBits:
    @pytest.mark.parametrize("route", ROUTES)
    @pytest.mark.parametrize("depth_in, depth_out", [
        (np.uint8, np.uint8), (np.uint16, np.uint16), (np.uint8, np.uint16),
        (np.uint16, np.float64)])
    def test_the_library_colour_by_colour(self, transforms, route, depth_in,
                                          depth_out) -> None:
        picture = sweep(depth_in)
        found = convert(transforms, route, picture, dtype=depth_out)
        expected = quantised(reference(transforms, route, picture / MAX[depth_in]), depth_out)
        assert found.dtype == depth_out
        assert np.array_equal(found.view(np.uint8), expected.view(np.uint8))

    @pytest.mark.parametrize("threads", [0, 3])
    def test_threads_give_the_same_bits(self, transforms, threads) -> None:
        picture = np.random.default_rng(4).integers(0, 256, (70, 300, 3), dtype=np.uint8)
        assert np.array_equal(convert(transforms, "printer", picture, threads=threads),
                              convert(transforms, "printer", picture))


class TestKpfPictures:
    """kpf image made examples/pictures/hues-proof.png and hues-gamut.png from hues.png."""

    def test_soft_proof_and_gamut_warning(self, engine: dezirir.Engine, transforms) -> None:
        image = pytest.importorskip("PIL.Image")
        hues = np.asarray(image.open(PICTURES / "hues.png").convert("RGB"))
        engine.load_profile("printer", EXAMPLES / "printer" / "fogra39-coated.kpf")
        fitted = dict(transforms, printer=dezirir.Transform("printer"))
        proof = convert(fitted, "proof", hues)
        gamut = convert(fitted, "proof", hues, gamut_warning=(128 / 255,) * 3)
        assert np.array_equal(proof, np.asarray(image.open(PICTURES / "hues-proof.png")))
        assert np.array_equal(gamut, np.asarray(image.open(PICTURES / "hues-gamut.png")))
        mask = fitted["source"].gamut_mask(hues, proof=fitted["printer"])
        assert mask.shape == hues.shape[:2] and mask.sum() == 18257  # as kpf image reports
        assert (gamut[mask] == 128).all() and np.array_equal(gamut[~mask], proof[~mask])


class TestLayouts:
    def test_grey_alpha_and_dropped_alpha(self, transforms) -> None:
        grey = np.random.default_rng(5).integers(0, 256, (9, 11, 2), dtype=np.uint8)
        rgb = np.repeat(grey[:, :, :1], 3, axis=2)
        found = convert(transforms, "printer", grey, dtype=np.uint16)
        assert found.shape == (9, 11, 5)
        assert np.array_equal(found[:, :, :4], convert(transforms, "printer", rgb,
                                                       dtype=np.uint16))
        assert np.array_equal(found[:, :, 4], grey[:, :, 1].astype(np.uint16) * 257)
        no_alpha = np.zeros((9, 11, 4), np.uint16)
        assert convert(transforms, "printer", grey, out=no_alpha) is no_alpha
        assert np.array_equal(no_alpha, found[:, :, :4])

    def test_strides_and_in_place(self, transforms) -> None:
        big = np.random.default_rng(6).integers(0, 65536, (20, 30, 4), dtype=np.uint16)
        picture = np.ascontiguousarray(big[:, :, :3])
        expected = convert(transforms, "display", picture)
        views = [big[:, :, :3], picture[::-1, ::-1][::-1, ::-1], np.asfortranarray(picture),
                 picture.astype(">u2")]
        for view in views:
            assert np.array_equal(convert(transforms, "display", view), expected)
        out = np.zeros((20, 60, 3), np.uint16)[:, ::2]
        assert convert(transforms, "display", big[::-1, :, :3], out=out[::-1]) is not None
        assert np.array_equal(out, expected)
        in_place = picture.copy()
        assert convert(transforms, "display", in_place, out=in_place) is in_place
        assert np.array_equal(in_place, expected)
        shifted = np.concatenate([picture, picture[:1]])
        convert(transforms, "display", shifted[:-1], out=shifted[1:])  # overlapping rows
        assert np.array_equal(shifted[1:], expected)

    def test_empty_picture(self, transforms) -> None:
        assert convert(transforms, "display", np.zeros((0, 5, 3), np.uint8)).shape == (0, 5, 3)


class TestRefusals:
    @pytest.mark.parametrize("call, error, match", [
        (lambda t, a: t["printer"].convert_pixels(a, to=t["display"]), ValueError, "printer"),
        (lambda t, a: t["link"].convert_pixels(a, to=t["display"]), ValueError, "alone"),
        (lambda t, a: t["source"].convert_pixels(a), ValueError, "to="),
        (lambda t, a: t["source"].convert_pixels(a, to=t["link"]), ValueError, "to="),
        (lambda t, a: t["source"].convert_pixels(a, to=t["printer"], proof=t["printer"]),
         ValueError, "soft proof"),
        (lambda t, a: t["source"].convert_pixels(a, to=t["display"], gamut_warning=(1, 0, 0)),
         ValueError, "soft proofs"),
        (lambda t, a: convert(t, "proof", a, gamut_warning=(2, 0, 0)), ValueError, "fractions"),
        (lambda t, a: convert(t, "display", a[0]), ValueError, "height, width"),
        (lambda t, a: convert(t, "display", np.zeros((2, 2, 5), np.uint8)), ValueError, "1 to 4"),
        (lambda t, a: convert(t, "display", a.astype(np.int32)), TypeError, "uint8"),
        (lambda t, a: convert(t, "display", a, dtype=np.float32), TypeError, "dtype"),
        (lambda t, a: convert(t, "display", a, out=np.zeros((2, 3, 3))), ValueError, "shape"),
        (lambda t, a: convert(t, "display", a, out=np.zeros((2, 2, 4), np.uint8)), ValueError,
         "alpha"),
        (lambda t, a: convert(t, "display", a, out=np.zeros((2, 2, 6), np.uint8)[:, :, ::2]),
         ValueError, "side by side"),
        (lambda t, a: convert(t, "display", a, threads=2**32), ValueError, "32 bits"),
        (lambda t, a: convert(t, "display", a, threads=-(2**31) - 1), ValueError, "32 bits"),
        (lambda t, a: convert(t, "display", a, threads=1.5), TypeError, "integer"),
    ])
    def test_arguments(self, transforms, call, error, match) -> None:
        with pytest.raises(error, match=match):
            call(transforms, np.zeros((2, 2, 3), np.uint8))

    def test_closed_transform_of_the_route(self, transforms) -> None:
        picture = np.zeros((2, 2, 3), np.uint8)
        convert(transforms, "printer", picture)
        transforms["printer"].close()
        with pytest.raises(dezirir.DezirirError, match="closed"):
            convert(transforms, "printer", picture)
        dezirir.shutdown()
        with pytest.raises(dezirir.DezirirError, match="closed|shut down"):
            convert(transforms, "display", picture)


class TestPrinterPictures:
    """A printer's CMYK pictures: to a display, and to another printer with its gamut warning."""

    @pytest.fixture
    def presses(self, engine: dezirir.Engine, transforms):  # type: ignore[no-untyped-def]
        engine.load_profile("printer", EXAMPLES / "printer" / "fogra29-uncoated.kpf")
        return dict(transforms, uncoated=dezirir.Transform("printer"))

    @staticmethod
    def inks(dtype) -> np.ndarray:
        top = MAX.get(dtype, 255)
        values = np.arange(256, dtype=np.int64) * top // 255
        ramps = [np.stack([values * (k == c) for k in range(4)], 1) for c in range(4)]
        rows = np.concatenate(ramps + [np.repeat(values[:, None], 4, 1), np.random.default_rng(
            5).integers(0, top + 1, (3000, 4))])
        return (rows / 255.0 if dtype == np.float64 else rows).astype(dtype)[None]

    @pytest.mark.parametrize("to", ["display", "uncoated"])
    @pytest.mark.parametrize("depth_in, depth_out", [
        (np.uint8, np.uint8), (np.uint16, np.uint16), (np.uint8, np.uint16),
        (np.float64, np.float64)])
    def test_the_library_colour_by_colour(self, presses, to, depth_in, depth_out) -> None:
        picture = self.inks(depth_in)
        found = presses["printer"].convert_pixels(picture, to=presses[to], dtype=depth_out)
        fractions = picture if depth_in == np.float64 else picture / MAX[depth_in]
        expected = quantised(presses[to].to_device(presses["printer"].to_xyz(fractions)[..., :3]),
                             depth_out)
        assert found.shape == picture.shape[:2] + ((3,) if to == "display" else (4,))
        assert np.array_equal(found.view(np.uint8), expected.view(np.uint8))

    def test_gamut_warning_paints_inks(self, presses) -> None:
        picture = np.concatenate([self.inks(np.uint8), np.full((1, 10, 4), 200, np.uint8)], 1)
        alpha = np.dstack([picture, np.arange(picture.shape[1], dtype=np.uint8)[None, :, None]])
        plain = presses["printer"].convert_pixels(alpha, to=presses["uncoated"])
        warned = presses["printer"].convert_pixels(alpha, to=presses["uncoated"],
                                                   gamut_warning=(0, 1, 1, 0))
        painted = (warned != plain).any(axis=2)
        assert 0 < painted.sum() < painted.size
        assert (warned[painted][:, :4] == (0, 255, 255, 0)).all()
        assert np.array_equal(warned[..., 4], alpha[..., 4])

    @pytest.mark.parametrize("call, match", [
        (lambda t, a: t["printer"].convert_pixels(a[..., :3], to=t["display"]), "4 channels"),
        (lambda t, a: t["printer"].convert_pixels(a, to=t["link"]), "to="),
        (lambda t, a: t["printer"].convert_pixels(a, to=t["display"], proof=t["printer"]),
         "no proof="),
        (lambda t, a: t["printer"].convert_pixels(a, to=t["display"], gamut_warning=(1, 0, 0)),
         "soft proofs"),
        (lambda t, a: t["printer"].convert_pixels(a, to=t["uncoated"], gamut_warning=(1, 0, 0)),
         "four ink"),
    ])
    def test_refusals(self, presses, call, match) -> None:
        with pytest.raises(ValueError, match=match):
            call(presses, np.zeros((2, 2, 4), np.uint8))


def test_unpickled_transforms_convert_pictures(transforms) -> None:
    picture = sweep(np.uint8)
    expected = convert(transforms, "proof", picture, gamut_warning=(1, 0, 1))
    remade = pickle.loads(pickle.dumps(transforms))
    assert np.array_equal(convert(remade, "proof", picture, gamut_warning=(1, 0, 1)), expected)


def test_constants_are_the_headers() -> None:
    """Every numeric DZP_* value of dezirir-pixels.h where the package keeps it."""
    header = (SOURCE_ROOT / "pixels" / "include" / "dezirir-pixels.h").read_text()
    defines = dict(re.findall(r"^#define (DZP_[A-Z0-9_]+) (0x[0-9A-F]+|[0-9]+)\b", header, re.M))
    places = {
        **{status.name: status for status in _pixels.PixelStatus},
        "DZP_VERSION": 0x0101,  # the package takes 1.1 and later 1.x
        "DZP_SAMPLE_U8": _pixels._SAMPLE_TYPES[np.dtype(np.uint8)],
        "DZP_SAMPLE_U16": _pixels._SAMPLE_TYPES[np.dtype(np.uint16)],
        "DZP_SAMPLE_F64": _pixels._SAMPLE_TYPES[np.dtype(np.float64)],
        "DZP_ROUTE_DISPLAY": _pixels.ROUTE_DISPLAY, "DZP_ROUTE_PRINTER": _pixels.ROUTE_PRINTER,
        "DZP_ROUTE_LINK": _pixels.ROUTE_LINK, "DZP_ROUTE_PROOF": _pixels.ROUTE_PROOF,
        "DZP_ROUTE_PRINTER_TO_DISPLAY": _pixels.ROUTE_PRINTER_TO_DISPLAY,
        "DZP_ROUTE_PRINTER_TO_PRINTER": _pixels.ROUTE_PRINTER_TO_PRINTER,
        "DZP_OPTION_NO_SHORTCUTS": 1,  # not offered: the shortcuts give the same bits
    }
    assert {name: int(value, 0) for name, value in defines.items()} == \
        {name: int(value) for name, value in places.items()}
