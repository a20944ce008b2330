"""Transforms: results against the C interface, shapes and dtypes, zero copy, in place,
closed transforms and stale handles."""

from __future__ import annotations

import dataclasses
import gc
import threading
import warnings
from pathlib import Path

import numpy as np
import pytest
from conftest import COATED, WARM, WIDE_GAMUT, CInterface, bits, expect_status

import dezirir
from dezirir import DezirirError, Status, _session, _transform

TO_XYZ, TO_DEVICE = 0, 1
# The samples hold values outside [0, 1] on purpose; TestInputChecks tests the warning.
pytestmark = pytest.mark.filterwarnings("ignore::dezirir.RangeWarning")


def samples(count: int, channels: int = 4, seed: int = 7) -> np.ndarray:
    """Uniform values with the ones that matter mixed in: exact 0 and 1, values that clamp
    or extrapolate, NaN and a negative zero."""
    values = np.random.default_rng(seed).uniform(-0.25, 1.25, (count, channels))
    special = np.array([0.0, 1.0, np.nan, -0.0, 2.0, -1.0, 1e-12, 0.5])[:count]
    values[: len(special)] = special[:, None]
    return values


class Spy:
    """Stands in for the transform's CmsConvertColors and records each call's arguments."""

    def __init__(self, function) -> None:  # type: ignore[no-untyped-def]
        self.function = function
        self.calls: list[tuple[int, ...]] = []

    def __call__(self, *args: int) -> int:
        self.calls.append(args)
        return self.function(*args)


def spy_on(transform: dezirir.Transform) -> Spy:
    spy = Spy(transform._convert_colors)
    transform._convert_colors = spy
    return spy


# kind, profile, direction: every conversion the library makes.
CONVERSIONS = [
    ("display", None, TO_XYZ), ("display", None, TO_DEVICE),
    ("display", WIDE_GAMUT, TO_XYZ), ("display", WIDE_GAMUT, TO_DEVICE),
    ("printer", COATED, TO_XYZ), ("printer", COATED, TO_DEVICE),
    ("link", WARM, TO_XYZ),
]


def make(engine: dezirir.Engine, kind: str, profile: Path | None) -> dezirir.Transform:
    engine.load_profile(kind, profile)
    return dezirir.Transform(kind)


def convert(transform: dezirir.Transform, direction: int, a, **options):  # type: ignore
    method = transform.to_xyz if direction == TO_XYZ else transform.to_device
    return method(a, **options)


class TestAgainstTheCInterface:
    @pytest.mark.parametrize("kind, profile, direction", CONVERSIONS)
    def test_bit_for_bit(self, engine: dezirir.Engine, c_interface: CInterface, kind, profile,
                         direction) -> None:
        with make(engine, kind, profile) as transform:
            colours = samples(1000)
            expected = c_interface.colors(transform.handle, direction, colours)
            assert np.array_equal(bits(c_interface.one_by_one(transform.handle, direction,
                                                              colours)), bits(expected))
            assert np.array_equal(bits(convert(transform, direction, colours)), bits(expected))
            cmy = {"cmy": True} if kind == "printer" and direction == TO_XYZ else {}
            three = convert(transform, direction, colours[:, :3], **cmy)
            if kind == "printer" and direction == TO_DEVICE:
                assert np.array_equal(bits(three), bits(expected))  # XYZ in, CMYK out
            else:
                padded = colours.copy()
                padded[:, 3] = 0.0
                expected = c_interface.colors(transform.handle, direction, padded)
                assert np.array_equal(bits(three), bits(expected[:, :3]))

    def test_link_refuses_to_device(self, engine: dezirir.Engine) -> None:
        with make(engine, "link", WARM) as link:
            with expect_status(Status.CMS_E_INVALID_CALL, "refuses to convert to device"):
                link.to_device(samples(4))

    def test_link_without_a_cube_refuses_everything(self, engine: dezirir.Engine) -> None:
        with dezirir.Transform("link") as link:
            with expect_status(Status.CMS_E_INVALID_CALL, "refuses to convert to XYZ"):
                link.to_xyz(samples(4))

    def test_chunks_of_a_long_array(self, engine: dezirir.Engine, c_interface: CInterface,
                                    monkeypatch: pytest.MonkeyPatch) -> None:
        monkeypatch.setattr(_transform, "_MAX_RECORDS_PER_CALL", 3)
        with dezirir.Transform("display") as display:
            spy = spy_on(display)
            colours = samples(10)
            result = display.to_xyz(colours)
            assert [call[2] for call in spy.calls] == [3, 3, 3, 1]
            assert np.array_equal(bits(result), bits(c_interface.colors(display.handle, TO_XYZ,
                                                                        colours)))

    # Triples, and records of another layout, go through in blocks: every block, the last one
    # short, gives the bits of the records converted whole, into a new array, into out= and in
    # place, with a printer's CMYK written straight into its result.
    @pytest.mark.parametrize("kind, profile, direction", [
        ("display", WIDE_GAMUT, TO_XYZ), ("display", WIDE_GAMUT, TO_DEVICE),
        ("printer", COATED, TO_DEVICE), ("link", WARM, TO_XYZ)])
    @pytest.mark.parametrize("layout", ["triples", "fortran", "float32"])
    def test_blocks_of_colours_of_another_layout(self, engine: dezirir.Engine,
                                                 c_interface: CInterface,
                                                 monkeypatch: pytest.MonkeyPatch, kind, profile,
                                                 direction, layout) -> None:
        monkeypatch.setattr(_transform, "_BLOCK_RECORDS", 4)
        colours = np.clip(samples(10, 3), 0.0, 1.0)
        if layout == "fortran":
            colours = np.asfortranarray(np.column_stack([colours, np.zeros(10)]))
        elif layout == "float32":
            colours = colours.astype(np.float32)
        records = np.zeros((10, 4))
        records[:, : colours.shape[1]] = colours
        with make(engine, kind, profile) as transform:
            whole = c_interface.colors(transform.handle, direction, records)
            width = 4 if kind == "printer" or colours.shape[1] == 4 else 3
            if width == 4 and kind != "printer":
                whole[:, 3] = 0.0  # not written by the library: 0 in a new array
            result = convert(transform, direction, colours)
            assert np.array_equal(bits(result), bits(whole[:, :width]))
            out = np.full((10, width), 5.0)
            assert convert(transform, direction, colours, out=out) is out
            # A printer's black is the result's too; an XYZ or RGB result leaves out's fourth.
            written = 4 if kind == "printer" else 3
            assert np.array_equal(bits(out[:, :written]), bits(whole[:, :written]))
            if layout == "triples" and kind != "printer":
                assert convert(transform, direction, colours, out=colours) is colours
                assert np.array_equal(bits(colours), bits(whole[:, :3]))

class TestShapesAndDtypes:
    @pytest.mark.parametrize("shape", [(3,), (4,), (5, 3), (2, 3, 4), (0, 3), (0, 4),
                                       (1, 1, 1, 3)])
    @pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int16, np.dtype(">f8")])
    def test_result_shape_and_values(self, engine: dezirir.Engine, shape, dtype) -> None:
        colours = np.random.default_rng(3).uniform(0, 1.5, shape).astype(dtype)
        with dezirir.Transform("display") as display:
            result = display.to_xyz(colours)
            assert result.shape == shape and result.dtype == np.float64
            records = np.zeros(shape[:-1] + (4,))
            records[..., : shape[-1]] = colours.astype(np.float64)
            reference = display.to_xyz(records)
            assert np.array_equal(bits(result), bits(reference[..., : shape[-1]]))

    @pytest.mark.parametrize("a", [[[0.5, 0.5, 0.5]], ((0, 0, 0), (1, 1, 1))])
    def test_sequences(self, engine: dezirir.Engine, a) -> None:
        with dezirir.Transform("display") as display:
            assert display.to_xyz(a).shape == np.shape(a)

    def test_views_of_another_layout(self, engine: dezirir.Engine) -> None:
        colours = samples(12)
        with dezirir.Transform("display") as display:
            expected = display.to_xyz(colours)
            fortran = np.asfortranarray(colours)
            assert np.array_equal(bits(display.to_xyz(fortran)), bits(expected))
            strided = np.zeros((24, 4))
            strided[::2] = colours
            assert np.array_equal(bits(display.to_xyz(strided[::2])), bits(expected))

    def test_printer_to_device_of_xyz_triples_gives_cmyk(self, engine: dezirir.Engine) -> None:
        with make(engine, "printer", COATED) as printer:
            result = printer.to_device(np.full((2, 5, 3), [0.2, 0.2, 0.25]))
            assert result.shape == (2, 5, 4)
            # kpf convert -p coated.kpf --to-device 0.2 0.2 0.25
            assert result[1, 4] == pytest.approx([0.254902, 0.298039, 0.266667, 0.133333],
                                                 abs=1e-6)

    @pytest.mark.parametrize("a, error", [
        (np.zeros((4, 5)), ValueError), (np.zeros(4)[0], ValueError),
        (np.zeros((2, 0)), ValueError),
        (np.zeros((2, 3), complex), TypeError), (np.zeros((2, 3), bool), TypeError),
        ([["a", "b", "c"]], TypeError),
    ])
    def test_refused_inputs(self, engine: dezirir.Engine, a, error) -> None:
        with dezirir.Transform("display") as display:
            with pytest.raises(error):
                display.to_xyz(a)

    @pytest.mark.parametrize("out, error", [
        (np.zeros((5, 3)), ValueError), (np.zeros((4, 4), np.float32), ValueError),
        (np.zeros((4, 8))[:, ::2], ValueError), (np.zeros((4, 4)).astype(">f8"), ValueError),
        ([[0.0] * 4] * 4, TypeError),
    ])
    def test_refused_outputs(self, engine: dezirir.Engine, out, error) -> None:
        with dezirir.Transform("display") as display:
            with pytest.raises(error):
                display.to_xyz(np.zeros((4, 4)), out=out)
            readonly = np.zeros((4, 4))
            readonly.flags.writeable = False
            with pytest.raises(ValueError, match="writeable"):
                display.to_xyz(np.zeros((4, 4)), out=readonly)


class TestInputChecks:
    @pytest.mark.parametrize("kind, profile, a, options, error, match", [
        ("printer", COATED, np.zeros((2, 3)), {}, ValueError, "cmy=True"),
        ("printer", COATED, np.zeros((2, 4)), {"cmy": True}, ValueError, "CMY triples"),
        ("display", None, np.zeros((2, 3)), {"cmy": True}, ValueError, "printer"),
        ("display", None, np.zeros((2, 3), np.uint8), {}, TypeError, "convert_pixels"),
        ("printer", COATED, np.zeros((2, 4), np.uint16), {}, TypeError, "convert_pixels"),
    ])
    def test_refused_device_values(self, engine: dezirir.Engine, kind, profile, a, options,
                                   error, match) -> None:
        with make(engine, kind, profile) as transform:
            with pytest.raises(error, match=match):
                transform.to_xyz(a, **options)
            if a.dtype == np.uint8:
                with pytest.raises(TypeError, match="convert_pixels"):
                    transform.to_device(a)

    def test_cmy_is_cmyk_without_black(self, engine: dezirir.Engine) -> None:
        with make(engine, "printer", COATED) as printer:
            cmyk = samples(16).clip(0, 1)
            cmyk[:, 3] = 0.0
            assert np.array_equal(bits(printer.to_xyz(cmyk[:, :3], cmy=True)),
                                  bits(printer.to_xyz(cmyk)[:, :3]))

    # kind, the values, how many of them the warning counts
    RANGES = [
        ("display", [[0.0, -0.0, 1.0]], 0),
        ("display", [[0.5, 0.5, 0.5, 7.0]], 0),  # a display reads three channels
        ("display", [[0.0, 1.0 + 2**-52, 0.5]], 1),
        ("display", [[-1e-300, np.nan, np.inf]] * 5, 15),
        ("printer", [[0.2, 0.2, 0.2, 1.5]], 1),
        ("link", [[0.2, -0.5, 0.2], [0.1, 0.1, 0.1]], 1),
    ]

    @pytest.mark.parametrize("kind, values, outside", RANGES)
    def test_values_outside_0_to_1_warn_once_or_raise(self, engine: dezirir.Engine, kind,
                                                      values, outside) -> None:
        profile = {"display": None, "printer": COATED, "link": WARM}[kind]
        a = np.array(values)
        with make(engine, kind, profile) as transform:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                transform.to_xyz(a)
            assert [str(w.message).split(" of ")[0] for w in caught] == \
                ([str(outside)] if outside else [])
            if not outside:
                transform.to_xyz(a, strict=True)
            else:
                assert caught[0].category is dezirir.RangeWarning
                assert caught[0].filename == __file__  # points at the caller
                kept = a.copy()
                with pytest.raises(ValueError, match="outside"):
                    transform.to_xyz(a, out=a, strict=True) if a.shape[-1] == 4 else \
                        transform.to_xyz(a, strict=True)
                assert np.array_equal(bits(a), bits(kept))  # nothing converted

    def test_xyz_is_not_checked(self, engine: dezirir.Engine) -> None:
        with dezirir.Transform("display") as display:
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                display.to_device([[2.0, 3.0, -1.0]])


class TestWithoutCopies:
    def test_record_arrays_reach_the_library_as_they_are(self, engine: dezirir.Engine) -> None:
        colours = samples(100).reshape(10, 10, 4)
        out = np.empty_like(colours)
        with dezirir.Transform("display") as display:
            spy = spy_on(display)
            assert display.to_xyz(colours, out=out) is out
            result = display.to_xyz(colours)
            display.to_xyz(colours[:, :, :3])
        (_, _, count, source, target), fresh, copied = spy.calls
        assert (count, source, target) == (100, colours.ctypes.data, out.ctypes.data)
        assert fresh[3:] == (colours.ctypes.data, result.ctypes.data)
        assert copied[3] != colours.ctypes.data

    @pytest.mark.parametrize("kind, profile, direction", CONVERSIONS)
    def test_in_place(self, engine: dezirir.Engine, c_interface: CInterface, kind, profile,
                      direction) -> None:
        with make(engine, kind, profile) as transform:
            colours = samples(64)
            expected = colours.copy()  # what a C host gets converting in place
            assert c_interface.convert_colors(transform.handle, direction, 64,
                                              expected.ctypes.data, expected.ctypes.data) == 1
            address = colours.ctypes.data
            spy = spy_on(transform)
            assert convert(transform, direction, colours, out=colours) is colours
            assert spy.calls[0][3:] == (address, address)
            assert np.array_equal(bits(colours), bits(expected))

    def test_in_place_of_triples(self, engine: dezirir.Engine) -> None:
        colours = samples(6, 3)
        with dezirir.Transform("display") as display:
            expected = display.to_xyz(colours)
            assert display.to_xyz(colours, out=colours) is colours
        assert np.array_equal(bits(colours), bits(expected))

    def test_unwritten_channel_zero_in_new_arrays_kept_in_out(self,
                                                              engine: dezirir.Engine) -> None:
        colours = samples(5)
        colours[:, 3] = 7.0
        with dezirir.Transform("display") as display:
            assert (display.to_xyz(colours)[:, 3] == 0.0).all()
            out = np.full_like(colours, 9.0)
            assert (display.to_xyz(colours, out=out)[:, 3] == 9.0).all()
            assert (display.to_xyz(np.asfortranarray(colours))[:, 3] == 0.0).all()

    def test_overlapping_output(self, engine: dezirir.Engine) -> None:
        buffer = samples(11)
        with dezirir.Transform("display") as display:
            expected = display.to_xyz(buffer[:10])
            display.to_xyz(buffer[:10], out=buffer[1:])
        assert np.array_equal(bits(buffer[1:, :3]), bits(expected[:, :3]))


class TestHandles:
    @pytest.mark.parametrize("kind", [0, 4, -1])
    def test_unknown_kinds(self, engine: dezirir.Engine, kind) -> None:
        with expect_status(Status.CMS_E_INVALID_CALL, "CmsCreateTransform"):
            dezirir.Transform(kind)
        with pytest.raises(ValueError, match="unknown kind"):
            dezirir.Transform("colour")

    def test_display_without_an_inverse(self, engine: dezirir.Engine) -> None:
        settings = engine.display_settings
        engine.display_settings = dataclasses.replace(settings, white=(0.3127, 0.0, 1.0))
        with expect_status(Status.CMS_E_INVALID_CALL, "CmsCreateTransform"):
            dezirir.Transform("display")

    def test_without_an_engine(self) -> None:
        with expect_status(Status.CMS_E_INVALID_CALL, "no engine"):
            dezirir.Transform("display")

    def test_closed_transform_raises(self, engine: dezirir.Engine) -> None:
        display = dezirir.Transform("display")
        display.close()
        display.close()
        assert display.closed and display.handle == 0
        with expect_status(Status.CMS_E_INVALID_CALL, "closed"):
            display.to_xyz(samples(2))

    def test_handle_of_a_shut_down_engine_never_reaches_the_library(self) -> None:
        dezirir.startup()
        old = dezirir.Transform("display")
        spy = spy_on(old)
        dezirir.shutdown()
        assert old.closed
        with dezirir.startup():
            new = dezirir.Transform("printer")
            assert new._handle == old._handle  # every engine counts from 2
            for call in (old.to_xyz, old.to_device):
                with expect_status(Status.CMS_E_INVALID_CALL, "shut down"):
                    call(samples(2))
            old.close()  # must not delete the new engine's transform
            del old
            gc.collect()
            engine = dezirir.engine()
            engine.load_profile("display", None)  # runs alone: deletes what was collected
            assert spy.calls == []
            assert not new.closed and new.to_xyz(samples(1)).shape == (1, 4)

    def test_collected_transform_is_deleted_on_its_engine(self, engine: dezirir.Engine) -> None:
        display = dezirir.Transform("display")
        handle = display._handle
        del display
        gc.collect()
        assert (engine._generation, handle) in _session._orphans
        engine.load_profile("display", None)
        assert _session._orphans == []


class TestThreads:
    def test_concurrent_conversions_match_serial(self, engine: dezirir.Engine) -> None:
        colours = samples(40000)
        with dezirir.Transform("display") as display:
            expected = display.to_xyz(colours)
            results = [np.zeros_like(colours) for _ in range(4)]  # channel 4 is kept
            threads = [threading.Thread(target=display.to_xyz, args=(colours,),
                                        kwargs={"out": out}) for out in results]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        for result in results:
            assert np.array_equal(bits(result), bits(expected))

    def test_shutdown_waits_for_conversions_in_flight(self, engine: dezirir.Engine) -> None:
        colours = samples(200000)
        errors: list[BaseException] = []
        started = threading.Event()
        display = dezirir.Transform("display")

        def work() -> None:
            started.set()
            try:
                while True:
                    display.to_xyz(colours, out=colours)
            except DezirirError as error:
                errors.append(error)

        workers = [threading.Thread(target=work) for _ in range(3)]
        for worker in workers:
            worker.start()
        started.wait()
        dezirir.shutdown()
        for worker in workers:
            worker.join()
        assert len(errors) == 3
        assert all("shut down" in str(error) for error in errors)
