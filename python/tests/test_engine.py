"""The engine's lifetime, profiles, display settings, screen sets, folders and pure black."""

from __future__ import annotations

import dataclasses
import os
import shutil
from pathlib import Path

import numpy as np
import pytest
from conftest import COATED, WARM, WIDE_GAMUT, container, expect_status

import dezirir
from dezirir import Status

BUILT_IN_DISPLAY = dezirir.DisplaySettings(
    red=(0.64, 0.33, 1.0), green=(0.3, 0.6, 1.0), blue=(0.15, 0.06, 1.0),
    white=(0.3127, 0.329, 1.0), gammas=(2.2, 2.2, 2.2))


class TestLifetime:
    def test_startup_shutdown_and_context_manager(self) -> None:
        with dezirir.startup() as engine:
            assert engine.running and dezirir.engine() is engine
        assert not engine.running
        with expect_status(Status.CMS_E_INVALID_CALL, "no engine"):
            dezirir.engine()
        dezirir.shutdown()  # without an engine: nothing
        with dezirir.startup() as again:
            assert again.running and not engine.running

    def test_second_startup_refused_and_first_engine_kept(self, engine: dezirir.Engine) -> None:
        with dezirir.Transform("display") as display:
            with expect_status(Status.CMS_E_INVALID_CALL, "running already"):
                dezirir.startup()
            assert engine.running
            assert display.to_xyz([1.0, 1.0, 1.0])[1] == pytest.approx(1.0)

    def test_every_call_of_a_shut_down_engine_raises(self) -> None:
        engine = dezirir.startup()
        dezirir.shutdown()
        dezirir.startup()  # a later engine does not revive the old object
        calls = [
            lambda: engine.load_profile("display", WIDE_GAMUT),
            lambda: engine.display_settings,
            lambda: setattr(engine, "display_settings", BUILT_IN_DISPLAY),
            lambda: engine.save_display_profile("never.kpf"),
            lambda: engine.screens(2540, 100),
            lambda: engine.profiles("display", "."),
        ]
        for call in calls:
            with expect_status(Status.CMS_E_INVALID_CALL, "shut down"):
                call()
        assert not os.path.exists("never.kpf")


class TestLoadProfile:
    @pytest.mark.parametrize("as_path", [str, Path, os.fsencode])
    def test_loads_str_pathlike_and_bytes(self, engine: dezirir.Engine, as_path) -> None:
        engine.load_profile("display", as_path(WIDE_GAMUT))
        assert engine.display_settings.red == pytest.approx((0.68, 0.32, 1.0))

    def test_no_path_puts_the_built_in_model_back(self, engine: dezirir.Engine) -> None:
        engine.load_profile(dezirir.DISPLAY, WIDE_GAMUT)
        engine.load_profile(dezirir.DISPLAY, None)
        assert engine.display_settings.red == BUILT_IN_DISPLAY.red

    def test_utf16_path_outside_the_basic_plane(self, engine: dezirir.Engine,
                                                 tmp_path: Path) -> None:
        path = tmp_path / "écran 𝄞 ✓.kpf"  # 𝄞 is a surrogate pair in UTF-16
        shutil.copy(WIDE_GAMUT, path)
        engine.load_profile("display", path)
        assert engine.display_settings.text1.startswith(b"Wide-gamut display\0")

    @pytest.mark.parametrize("kind, contents, status", [
        ("display", None, Status.CMS_E_OPEN_FAILED),
        ("display", b"HOBCMS0", Status.CMS_E_NOT_PROFILE),
        ("display", b"not a profile at all", Status.CMS_E_NOT_PROFILE),
        ("display", COATED.read_bytes(), Status.CMS_E_NOT_DISPLAY_PROFILE),
        ("display", container(256, [])[:20], Status.CMS_E_NO_TAGS),
        ("printer", WIDE_GAMUT.read_bytes(), Status.CMS_E_NOT_PRINTER_PROFILE),
        ("link", WIDE_GAMUT.read_bytes(), Status.CMS_E_NOT_LINK_PROFILE),
        ("display", container(256, [(0x1004, b"\x09" + bytes(15))]), Status.CMS_E_BAD_WHITE),
        (0, WIDE_GAMUT.read_bytes(), Status.CMS_E_UNSUPPORTED_KIND),
        (4, WIDE_GAMUT.read_bytes(), Status.CMS_E_INVALID_CALL),
        (-1, WIDE_GAMUT.read_bytes(), Status.CMS_E_INVALID_CALL),
    ])
    def test_refusals_carry_the_library_status(self, engine: dezirir.Engine, tmp_path: Path,
                                               kind, contents, status) -> None:
        path = tmp_path / "profile.kpf"
        if contents is not None:
            path.write_bytes(contents)
        with expect_status(status, "CmsLoadProfile") as info:
            engine.load_profile(kind, path)
        assert info.value.call == "CmsLoadProfile"
        assert str(path) in str(info.value)

    def test_name_that_is_not_utf8_reaches_the_library(self, engine: dezirir.Engine,
                                                       tmp_path: Path) -> None:
        # Such a name has no UTF-16 form; the library refuses it rather than open another file.
        with expect_status(Status.CMS_E_OPEN_FAILED):
            engine.load_profile("display", os.fsencode(tmp_path) + b"/\xff.kpf")

    @pytest.mark.parametrize("path", ["wide\0gamut.kpf", b"a\0b"])
    def test_embedded_nul_is_refused_before_the_library(self, engine: dezirir.Engine,
                                                        path) -> None:
        with pytest.raises(ValueError, match="NUL"):
            engine.load_profile("display", path)

    @pytest.mark.parametrize("kind, error", [("screen", ValueError), (2**31, ValueError),
                                             (1.0, TypeError)])
    def test_kinds_that_are_no_number_of_32_bits(self, engine: dezirir.Engine, kind,
                                                 error) -> None:
        with pytest.raises(error):
            engine.load_profile(kind, WIDE_GAMUT)

    def test_earlier_transform_keeps_its_model(self, engine: dezirir.Engine) -> None:
        with dezirir.Transform("display") as before:
            built_in = before.to_xyz([0.5, 0.25, 0.75])
            engine.load_profile("display", WIDE_GAMUT)
            assert np.array_equal(before.to_xyz([0.5, 0.25, 0.75]), built_in)


class TestDisplaySettings:
    def test_fresh_engine_reports_the_built_in_display(self, engine: dezirir.Engine) -> None:
        settings = engine.display_settings
        assert dataclasses.replace(settings, timestamp=bytes(8), text1=b"", text2=b"",
                                   user_value=0) == BUILT_IN_DISPLAY
        assert len(settings.text1) == len(settings.text2) == 32

    def test_set_and_read_back_every_field(self, engine: dezirir.Engine) -> None:
        wanted = dezirir.DisplaySettings(
            red=(0.7, 0.29, 0.5), green=(0.17, 0.8, 2.0), blue=(0.13, 0.04, float("inf")),
            white=(0.3457, 0.3585, 1.0), gammas=(1.8, 2.4, 1.0), user_value=-(2**31),
            timestamp=bytes(range(1, 9)), text1="Proof ✓", text2=b"\xff" * 32)
        engine.display_settings = wanted
        got = engine.display_settings
        assert got == dataclasses.replace(wanted, text1="Proof ✓".encode().ljust(32, b"\0"))
        with dezirir.Transform("display") as display:  # built from the new primaries
            assert display.to_xyz([1.0, 1.0, 1.0])[:3] == pytest.approx(
                [0.3457 / 0.3585, 1.0, (1 - 0.3457 - 0.3585) / 0.3585])

    @pytest.mark.parametrize("change, message", [
        ({"text1": b"x" * 33}, "text1 is 33 bytes"),
        ({"text2": "é" * 17}, "text2 is 34 bytes"),
        ({"timestamp": bytes(7)}, "timestamp must be 8 bytes"),
        ({"user_value": 2**31}, "does not fit in 32 bits"),
    ])
    def test_values_that_do_not_fit_are_refused(self, engine: dezirir.Engine, change,
                                                message) -> None:
        with pytest.raises(ValueError, match=message):
            engine.display_settings = dataclasses.replace(BUILT_IN_DISPLAY, **change)
        assert engine.display_settings.red == BUILT_IN_DISPLAY.red

    @pytest.mark.parametrize("as_path", [str, Path])
    def test_save_and_load_back(self, engine: dezirir.Engine, tmp_path: Path, as_path) -> None:
        engine.load_profile("display", WIDE_GAMUT)
        saved = engine.display_settings
        target = tmp_path / "saved ✓.kpf"
        engine.save_display_profile(as_path(target))
        engine.load_profile("display", None)
        engine.load_profile("display", target)
        # Every save writes the same fixed stamp.
        assert engine.display_settings == dataclasses.replace(
            saved, timestamp=bytes([0x1F, 0x3B, 0x0B, 0x01, 0x05, 0xCC, 0x07, 0x00]))

    def test_failed_save_raises_and_writes_nothing(self, engine: dezirir.Engine,
                                                   tmp_path: Path) -> None:
        target = tmp_path / "missing" / "saved.kpf"
        with expect_status(Status.CMS_E_INVALID_CALL, "could not be written"):
            engine.save_display_profile(target)
        assert not target.parent.exists()


class TestScreens:
    def test_set_for_a_covered_frequency(self, engine: dezirir.Engine) -> None:
        found = engine.screens(2540, 100)
        assert (found.resolution, found.min_frequency, found.max_frequency) == (2540, 84, 109)
        assert found.screens[3] == dezirir.Screen(89.8026, 45.0)
        assert len(found.screens) == 4

    @pytest.mark.parametrize("resolution, frequency", [(2540, 170), (0, 0), (-1, 100)])
    def test_no_set_raises(self, engine: dezirir.Engine, resolution, frequency) -> None:
        with expect_status(Status.CMS_E_INVALID_CALL, "no screen set"):
            engine.screens(resolution, frequency)

    def test_arguments_beyond_32_bits(self, engine: dezirir.Engine) -> None:
        with pytest.raises(ValueError):
            engine.screens(2**32 + 2540, 100)


class TestProfiles:
    @pytest.mark.parametrize("trailing", ["", os.sep])
    def test_lists_the_kind_folder(self, engine: dezirir.Engine, profile_tree: Path,
                                   trailing) -> None:
        base = str(profile_tree) + trailing
        found = engine.profiles("display", base)
        assert iter(found) is found
        folder = os.path.join(str(profile_tree), "profiles", "display", "")
        assert sorted(found) == sorted(folder + name for name in ("wide.kpf", "écran ✓.kpf"))
        printers = list(engine.profiles(dezirir.PRINTER, profile_tree))
        assert printers == [os.path.join(str(profile_tree), "profiles", "printer",
                                         "coated.kpf")]
        for path in printers:
            engine.load_profile("printer", path)

    def test_relative_to_the_current_folder(self, engine: dezirir.Engine, profile_tree: Path,
                                            monkeypatch: pytest.MonkeyPatch) -> None:
        monkeypatch.chdir(profile_tree)
        assert list(engine.profiles("printer")) == [
            os.path.join("profiles", "printer", "coated.kpf")]

    def test_missing_folder_yields_nothing(self, engine: dezirir.Engine,
                                           tmp_path: Path) -> None:
        assert list(engine.profiles("display", tmp_path / "nowhere")) == []

    @pytest.mark.parametrize("kind", ["link", 0, 7])
    def test_kinds_without_a_folder(self, engine: dezirir.Engine, tmp_path: Path,
                                    kind) -> None:
        with expect_status(Status.CMS_E_INVALID_CALL, "no profile folder"):
            engine.profiles(kind, tmp_path)


class TestPureBlack:
    def test_separates_near_black_to_black_ink_alone(self, engine: dezirir.Engine,
                                                     curves_printer: Path) -> None:
        engine.load_profile("printer", curves_printer)
        black = np.zeros((2, 3))
        with dezirir.Transform("printer") as printer:
            assert engine.pure_black is False
            assert printer.to_device(black)[0, :3].any()  # colour ink under the black
            engine.pure_black = True
            try:
                assert np.array_equal(printer.to_device(black), [[0, 0, 0, 1]] * 2)
            finally:
                engine.pure_black = False
            assert printer.to_device(black)[0, :3].any()

    def test_belongs_to_the_process(self, curves_printer: Path) -> None:
        engine = dezirir.startup()
        engine.pure_black = True
        try:
            dezirir.shutdown()
            assert engine.pure_black is True
            later = dezirir.startup()
            assert later.pure_black is True
            later.load_profile("printer", curves_printer)
            with dezirir.Transform("printer") as printer:
                assert np.array_equal(printer.to_device([0.0, 0.0, 0.0]), [0, 0, 0, 1])
        finally:
            engine.pure_black = False


def test_link_profile_loads(engine: dezirir.Engine) -> None:
    engine.load_profile("link", WARM)
    with dezirir.Transform("link") as link:
        assert link.to_xyz([1.0, 1.0, 1.0]) == pytest.approx([1.0, 0.956863, 0.894118],
                                                              abs=1e-6)
