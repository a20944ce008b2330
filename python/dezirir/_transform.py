"""Transforms: numpy arrays of colours through ``CmsConvertColors``."""

from __future__ import annotations

import pickle
import warnings
from typing import Any, Optional, Sequence, Tuple

import numpy as np

from . import _engine, _models, _pixels, _session
from ._engine import Kind, KindArg, as_kind
from ._status import DezirirError, Status

_TO_XYZ = 0
_TO_DEVICE = 1
# ΔE2000 a pixel may move on its trip through the printer and still be printable.
_GAMUT_THRESHOLD = 2.0
_RECORD = np.dtype(np.float64)  # one record is four of these
_ONE_BITS = np.float64(1.0).view(np.uint64)
_SAMPLE_TYPES = (np.dtype(np.uint8), np.dtype(np.uint16))
# The count argument is 32-bit; longer arrays go through in pieces of at most this many records.
_MAX_RECORDS_PER_CALL = 2**31 - 1
# Records per block for arrays of other shapes: 2 MiB of records, which stay in a core's cache.
_BLOCK_RECORDS = 65536


def _is_record_array(a: np.ndarray) -> bool:
    """Whether the library can read (and write) ``a`` as it is: C-contiguous aligned native
    float64 with four channels."""
    return (a.dtype == _RECORD and a.dtype.isnative and a.ndim >= 1 and a.shape[-1] == 4
            and a.flags.c_contiguous and a.flags.aligned)


def _address(a: np.ndarray) -> int:
    return a.__array_interface__["data"][0]


class Transform:
    """A transform made from the engine's current model of ``kind``: display (RGB and XYZ),
    printer (CMYK and XYZ) or link (RGB to RGB; it converts only toward XYZ, i.e. with
    :meth:`to_xyz`).

    The transform keeps a copy of the model: loading a profile later does not change it.
    :meth:`close` (or leaving a ``with`` block) deletes it; so does the garbage collector,
    later. After :meth:`close` or a shutdown of its engine every call raises
    :class:`DezirirError` with ``CMS_E_INVALID_CALL``; the handle never reaches the library
    again.

    Arrays have their channels on the last axis, ``(..., 3)`` or ``(..., 4)``, and the result
    has the same shape; a printer's :meth:`to_device` of ``(..., 3)`` XYZ gives ``(..., 4)``
    CMYK, as black would be lost otherwise. Results are float64. A C-contiguous float64 array
    of shape ``(..., 4)`` goes to the library as it is, without a copy, and ``out=`` (the same
    array for in-place conversion) receives the result directly. Every other array (three
    channels, another dtype, another memory order) goes through a buffer of four-channel
    float64 records a block at a time, with no copy of the whole array.

    Channels the library does not write (the fourth of an XYZ or RGB result) are 0 in a new
    array and keep their values in ``out``. Conversions release the GIL; several threads may
    convert at once, while every other call of the package waits for them.
    """

    def __init__(self, kind: KindArg) -> None:
        self._handle = 0
        self._pending: Optional[_models.Recipe] = None
        engine = _engine.engine()
        kind_value = as_kind(kind)
        self._bind(engine)
        with _session.exclusive(self._generation, "CmsCreateTransform", self._library):
            handle = self._library.CmsCreateTransform(kind_value)
            recipe = _models.snapshot(self._library, kind_value) if handle else None
        if handle == 0:
            raise _not_made(kind_value)
        self.kind = Kind(kind_value)
        self._recipe = recipe
        self._handle = handle

    @classmethod
    def from_recipe(cls, recipe: _models.Recipe) -> "Transform":
        """The transform ``recipe`` describes, made when it is first used: in the running
        engine, or in one it starts then (:func:`startup` with the default library). The
        engine's own models are left as they were, and a printer recipe sets the process's
        pure-black option to its own. This is how a transform unpickles."""
        transform = cls.__new__(cls)
        transform._handle = 0
        transform._generation = 0
        transform._pending = recipe
        transform._recipe = recipe
        transform.kind = Kind(recipe.kind)
        return transform

    @property
    def recipe(self) -> _models.Recipe:
        """What this transform was made of (see :class:`Recipe`); pickling stores it.

        Raises:
            pickle.PicklingError: when a profile the model came from could not be read back.
        """
        if self._recipe is None:
            raise pickle.PicklingError(
                f"this {self.kind.name.lower()} transform cannot be remade elsewhere: a profile "
                "its model came from could not be read back, or changed while it loaded")
        return self._recipe

    def __reduce__(self) -> Tuple[Any, ...]:
        return (Transform.from_recipe, (self.recipe,))

    def _bind(self, engine: "_engine.Engine") -> None:
        self._library = engine._library
        self._generation = engine._generation
        self._convert_colors = self._library.CmsConvertColors

    def _build(self) -> None:
        """Make the transform a recipe describes, once."""
        recipe = self._pending
        if recipe is None:
            return
        try:
            engine = _engine.engine()
        except DezirirError:
            try:
                engine = _engine.startup()
            except DezirirError:
                engine = _engine.engine()  # another thread started it meanwhile
        with _session.exclusive(engine._generation, "CmsCreateTransform", engine._library):
            if self._pending is None:
                return  # built by another thread meanwhile
            handle = _models.create(engine._library, recipe)
            if handle == 0:
                raise _not_made(recipe.kind)
            self._bind(engine)
            self._handle, self._pending = handle, None

    def __repr__(self) -> str:
        state = "to be made" if self._pending else "open" if self.handle else "closed"
        return f"<dezirir.Transform {self.kind.name.lower()} {state}>"

    def __enter__(self) -> "Transform":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        # The handle is deleted by the next call that runs alone: a finaliser may run in the
        # middle of any other call.
        handle = getattr(self, "_handle", 0)
        if handle and _session is not None:
            _session.orphan(self._generation, handle)

    @property
    def handle(self) -> int:
        """The library's handle, or 0 once closed or its engine is gone; a transform from a
        recipe is made here if it was not yet."""
        self._build()
        return self._handle if _session.is_current(self._generation) else 0

    @property
    def closed(self) -> bool:
        return self._pending is None and (
            self._handle == 0 or not _session.is_current(self._generation))

    def close(self) -> None:
        """Delete the transform; nothing if it is gone already (its engine included)."""
        self._pending = None
        for plan in self.__dict__.pop("_plans", {}).values():
            plan.delete()
        handle, self._handle = self._handle, 0
        if handle and _session.is_current(self._generation):
            try:
                with _session.exclusive(self._generation, "CmsDeleteTransform", self._library):
                    self._library.CmsDeleteTransform(handle)
            except DezirirError:
                pass  # shut down meanwhile: the engine deleted it

    def to_xyz(self, a: Any, out: Optional[np.ndarray] = None, *, cmy: bool = False,
               strict: bool = False) -> np.ndarray:
        """Device values (RGB, CMYK) to XYZ; a link transform's RGB to its RGB.

        Args:
            a: array-like of shape ``(..., 3)`` or ``(..., 4)``, real numbers from 0 to 1. A
                printer takes CMYK; CMY triples (no black) only with ``cmy=True``.
            out: float64 C-contiguous array of the result's shape; may be ``a`` itself.
            cmy: take a printer's ``(..., 3)`` values as cyan, magenta and yellow.
            strict: refuse values outside [0, 1] (and NaN) rather than warn.

        Returns:
            The result: ``out`` if given, else a new float64 array.

        Raises:
            DezirirError: ``CMS_E_INVALID_CALL`` when the transform is closed, its engine is
                gone, or the library refuses the conversion.
            ValueError, TypeError: for arrays of another shape or dtype, CMY given to a printer
                without ``cmy=True``, and values outside [0, 1] with ``strict=True``.

        Warns:
            RangeWarning: once per call, when values lie outside [0, 1].
        """
        return self._convert(_TO_XYZ, a, out, cmy, strict)

    def to_device(self, a: Any, out: Optional[np.ndarray] = None) -> np.ndarray:
        """XYZ to device values (RGB, CMYK); as :meth:`to_xyz` otherwise. Link transforms
        refuse it."""
        return self._convert(_TO_DEVICE, a, out, False, False)

    def convert_pixels(self, a: np.ndarray, out: Optional[np.ndarray] = None, *,
                       to: Optional["Transform"] = None, proof: Optional["Transform"] = None,
                       gamut_warning: Optional[Sequence[float]] = None,
                       dtype: Any = None, threads: int = 1) -> np.ndarray:
        """A picture's samples through the picture engine, as ``kpf image`` converts them.

        ``a`` is ``(height, width, channels)`` of uint8, uint16 or float64 samples, with any
        strides: 1 (grey), 3 (RGB), or either with alpha after it. Integer samples go in as
        v / max and come out as round(v x max) of the result clamped to [0, 1]; float64 samples
        go through as they are; alpha is copied (rescaled between depths).

        This transform is the source: a display with ``to=`` a display (RGB) or a printer
        (CMYK), a display with ``proof=`` a printer and ``to=`` the display to show it on (the
        soft proof; ``gamut_warning=(r, g, b)``, fractions, paints what the printer cannot print:
        the pixels whose trip through it, XYZ to CMYK to XYZ, moves them by more than ΔE2000 2,
        as ``kpf image --gamut-warning`` does), a printer whose CMYK picture (4 channels, or 5
        with alpha) goes ``to=`` a display (its preview) or another printer (its re-separation;
        ``gamut_warning=(c, m, y, k)``, ink fractions, paints what the destination press cannot
        print), or a link alone.

        Args:
            out: the result's array, ``(height, width, 3 or 4 [+ alpha])``, any strides whose
                channels lie side by side; may be ``a`` itself. Without alpha it drops ``a``'s.
            dtype: the samples of a new result (uint8, uint16 or float64); ``a``'s by default.
            threads: threads to convert on; 0 for one per processor.

        No float64 copy of the picture is made, and the GIL is released while it converts.
        """
        threads = _engine.as_int32("threads", threads)
        source = _pixels.as_samples("a", a)
        height, width, channels = source.shape
        if self.kind == Kind.PRINTER:
            colours_in = 4
            if channels not in (4, 5):
                raise ValueError(f"a printer's picture has 4 channels (CMYK, then alpha), not "
                                 f"{channels}")
        else:
            colours_in = 1 if channels <= 2 else 3
            if channels not in (1, 2, 3, 4):
                raise ValueError(f"a picture has 1 to 4 channels (grey or RGB, then alpha), not "
                                 f"{channels}")
        route, inks = self._route(to, proof, gamut_warning)
        colours_out = 4 if route.kind in _pixels.ROUTES_TO_CMYK else 3
        alpha_in = channels - colours_in
        if out is None:
            kind = np.dtype(dtype) if dtype is not None else source.dtype
            if kind not in _pixels._SAMPLE_TYPES:
                raise TypeError(f"dtype must be uint8, uint16 or float64, not {kind}")
            target = np.empty((height, width, colours_out + alpha_in), kind)
        else:
            if not isinstance(out, np.ndarray) or not out.flags.writeable:
                raise TypeError("out must be a writeable numpy array")
            target = out
            if dtype is not None and np.dtype(dtype) != out.dtype:
                raise ValueError(f"dtype {np.dtype(dtype)} is not out's {out.dtype}")
            if (out.ndim != 3 or out.shape[:2] != (height, width) or
                    out.shape[2] - colours_out not in range(alpha_in + 1)):
                raise ValueError(f"out has shape {out.shape}; the result is "
                                 f"{(height, width, colours_out + alpha_in)} (alpha may go)")
            if (out.dtype not in _pixels._SAMPLE_TYPES or not out.dtype.isnative or
                    out.strides[2] != out.itemsize):
                raise ValueError("out must hold native uint8, uint16 or float64 samples whose "
                                 "channels lie side by side")
            if np.may_share_memory(source, out) and not (
                    _address(source) == _address(out) and source.strides == out.strides and
                    source.dtype == out.dtype and source.shape == out.shape):
                source = source.copy()  # overlapping pixels, not the same ones
        if height and width:
            plan = self._plan(route, inks)
            _pixels.convert(plan, source, target, colours_in, colours_out,
                            target.shape[2] - colours_out, threads)
        return target

    def gamut_mask(self, a: np.ndarray, *, proof: "Transform", threads: int = 1) -> np.ndarray:
        """Which pixels of the picture ``a`` (as for :meth:`convert_pixels`) the printer
        ``proof`` cannot print (as ``gamut_warning=`` paints them): a ``(height, width)`` bool array. This display is the source."""
        picture = _pixels.as_samples("a", a)
        channels = picture.shape[2]
        grey = picture[:, :, :1] if channels <= 2 else picture[:, :, :3]
        painted = [self.convert_pixels(grey, to=self, proof=proof, gamut_warning=colour,
                                       dtype=np.uint8, threads=threads)
                   for colour in ((0.0, 0.0, 0.0), (1.0, 1.0, 1.0))]
        # A clipped pixel takes each warning colour; any other comes out the same both times.
        return (painted[0] != painted[1]).any(axis=2)

    def _route(self, to: Optional["Transform"], proof: Optional["Transform"],
               gamut_warning: Optional[Sequence[float]]
               ) -> Tuple["_pixels.CRoute", Optional[Tuple[float, ...]]]:
        """The route, and the warning's four inks for a printer's picture to another printer."""
        route = _pixels.CRoute()
        inks: Optional[Tuple[float, ...]] = None
        if self.kind == Kind.LINK:
            if to is not None or proof is not None:
                raise ValueError("a link converts a picture alone: no to= or proof=")
            route.kind, route.destination = _pixels.ROUTE_LINK, self.handle
        elif self.kind == Kind.DISPLAY:
            if not isinstance(to, Transform) or to.kind == Kind.LINK:
                raise ValueError("convert a display's picture to= a display or a printer")
            route.source, route.destination = self.handle, to.handle
            if proof is not None:
                if not isinstance(proof, Transform) or proof.kind != Kind.PRINTER or \
                        to.kind != Kind.DISPLAY:
                    raise ValueError("a soft proof goes through proof= a printer to= a display")
                route.kind, route.printer = _pixels.ROUTE_PROOF, proof.handle
            else:
                route.kind = _pixels.ROUTE_DISPLAY if to.kind == Kind.DISPLAY else \
                    _pixels.ROUTE_PRINTER
        else:
            if not isinstance(to, Transform) or to.kind == Kind.LINK or proof is not None:
                raise ValueError("convert a printer's CMYK picture to= a display (its preview) "
                                 "or another printer, with no proof=")
            route.source, route.destination = self.handle, to.handle
            route.kind = _pixels.ROUTE_PRINTER_TO_DISPLAY if to.kind == Kind.DISPLAY else \
                _pixels.ROUTE_PRINTER_TO_PRINTER
        if gamut_warning is not None:
            colour = [float(v) for v in gamut_warning]
            if route.kind == _pixels.ROUTE_PRINTER_TO_PRINTER:
                if len(colour) != 4 or not all(0.0 <= v <= 1.0 for v in colour):
                    raise ValueError(f"gamut_warning is four ink fractions (CMYK) from 0 to 1, "
                                     f"not {colour}")
                # What the destination press cannot print, judged as kpf image judges it.
                route.gamutCheck, route.gamutThreshold = to.handle, _GAMUT_THRESHOLD
                inks = tuple(colour)
            else:
                if route.kind != _pixels.ROUTE_PROOF:
                    raise ValueError("gamut_warning= is for soft proofs (proof=) and for a "
                                     "printer's picture to another printer")
                if len(colour) != 3 or not all(0.0 <= v <= 1.0 for v in colour):
                    raise ValueError(f"gamut_warning is three fractions from 0 to 1, not {colour}")
                # The trip through the printer, judged as kpf image judges it by default.
                route.gamutCheck, route.gamutThreshold = proof.handle, _GAMUT_THRESHOLD
                route.warning[:] = colour
        used = [route.destination, route.source, route.printer][
            : {_pixels.ROUTE_LINK: 1, _pixels.ROUTE_PROOF: 3}.get(route.kind, 2)]
        if 0 in used:
            raise DezirirError(Status.CMS_E_INVALID_CALL, "DzpCreatePlan",
                               "a transform of the route is closed or its engine gone")
        return route, inks

    def _plan(self, route: "_pixels.CRoute",
              inks: Optional[Tuple[float, ...]] = None) -> "_pixels.Plan":
        """The engine's plan of ``route``, compiled once per route and kept with the transform."""
        key = _pixels.route_key(route) + (inks,)
        plans = self.__dict__.setdefault("_plans", {})
        plan = plans.get(key)
        if plan is None or plan.generation != self._generation:
            plan = plans[key] = _pixels.Plan(self._generation, route, inks)
        return plan

    def _convert(self, direction: int, a: Any, out: Optional[np.ndarray], cmy: bool,
                 strict: bool) -> np.ndarray:
        self._build()
        source = a if isinstance(a, np.ndarray) else np.asarray(a)
        if source.ndim == 0 or source.shape[-1] not in (3, 4):
            raise ValueError(f"colours need a last axis of 3 or 4 channels, not shape "
                             f"{source.shape}")
        if source.dtype in _SAMPLE_TYPES:
            raise TypeError(f"{source.dtype} arrays are picture samples, not colours from 0 to "
                            "1: convert them with convert_pixels, or scale them to float first")
        if source.dtype.kind not in "iuf":
            raise TypeError(f"colours must be real numbers, not {source.dtype}")
        channels = source.shape[-1]
        device = _device_channels(self.kind, channels, cmy) if direction == _TO_XYZ else 0
        if self.kind == Kind.PRINTER and direction == _TO_DEVICE:
            channels = 4
        shape = source.shape[:-1] + (channels,)
        if out is not None:
            _check_out(out, shape)

        if _is_record_array(source):  # then the result has four channels too
            if out is not None and np.may_share_memory(source, out) and not (
                    _address(out) == _address(source) and out.strides == source.strides):
                source = source.copy()  # overlapping records, not the same ones
            if device:
                _check_range(source, device, strict)
            target = out if out is not None else np.zeros(shape)
            self._convert_records(direction, source, target)
            return target
        if out is not None and np.may_share_memory(source, out) and not (
                _address(out) == _address(source) and out.strides == source.strides and
                out.dtype == source.dtype):
            source = source.copy()  # overlapping colours, not the same ones
        if device:
            _check_range(source, device, strict)
        # Every value of a three-channel result is written; a four-channel one's fourth
        # channel may not be.
        target = out if out is not None else np.empty(shape) if channels == 3 else \
            np.zeros(shape)
        return self._convert_blocks(direction, source, target)

    def _convert_blocks(self, direction: int, source: np.ndarray,
                        target: np.ndarray) -> np.ndarray:
        """Colours the library cannot take as they are (``target`` is C-contiguous float64), a
        block at a time through a buffer of records that stays in the cache, rather than a copy
        of the whole array. Each record converts on its own, so blocks give the whole array's
        bits. A block is read before its results are written: ``target`` may be ``source``."""
        flat_in = source.reshape(-1, source.shape[-1])
        flat_out = target.reshape(-1, target.shape[-1])
        count = flat_in.shape[0]
        width = flat_in.shape[1]
        block = min(count, _BLOCK_RECORDS)
        if block == 0:
            return target
        records = np.zeros((block, 4))
        # Three float64 channels in and out as one 24-byte item each: numpy copies those in a
        # single loop, where a (block, 3) slice of the records costs it one loop per record.
        packed = flat_in.dtype == _RECORD and flat_in.flags.c_contiguous and width == 3
        items = np.ndarray((block,), "V24", records, strides=(32,)) if packed else None
        results = flat_out.view("V24").reshape(-1) if flat_out.shape[1] == 3 else None
        for start in range(0, count, block):
            n = min(block, count - start)
            if packed:
                items[:n] = flat_in[start:start + n].view("V24").reshape(-1)
            else:
                records[:n, :width] = flat_in[start:start + n]
            if results is None:
                # Straight into the result, whose channels the library does not write keep
                # their values.
                self._convert_records(direction, records[:n], flat_out[start:start + n])
            else:
                # In place: a three-channel result leaves the fourth channel 0, as it came.
                self._convert_records(direction, records[:n], records[:n])
                results[start:start + n] = items[:n] if packed else \
                    np.ndarray((n,), "V24", records, strides=(32,))
        return target

    def _convert_records(self, direction: int, source: np.ndarray, target: np.ndarray) -> None:
        count = source.size // 4
        address_in, address_out = _address(source), _address(target)
        with _session.shared(self._generation, "CmsConvertColors"):
            handle = self._handle
            if handle == 0:
                raise DezirirError(Status.CMS_E_INVALID_CALL, "CmsConvertColors",
                                   "the transform is closed")
            done = 0
            while True:
                piece = min(count - done, _MAX_RECORDS_PER_CALL)
                offset = 32 * done
                if self._convert_colors(handle, direction, piece, address_in + offset,
                                        address_out + offset) != 1:
                    way = "to XYZ" if direction == _TO_XYZ else "to device values"
                    raise DezirirError(Status.CMS_E_INVALID_CALL, "CmsConvertColors",
                                       f"the {self.kind.name.lower()} transform refuses to "
                                       f"convert {way}")
                done += piece
                if done >= count:
                    break


def _not_made(kind: int) -> DezirirError:
    return DezirirError(Status.CMS_E_INVALID_CALL, "CmsCreateTransform",
                        f"kind {kind}: no transform made (an unknown kind, display primaries "
                        "without an inverse, no handle left, or no memory)")


def _device_channels(kind: Kind, channels: int, cmy: bool) -> int:
    """How many of ``channels`` a conversion to XYZ reads as device values."""
    if kind == Kind.PRINTER:
        if channels == 3 and not cmy:
            raise ValueError("a printer converts CMYK, shape (..., 4); pass cmy=True to "
                             "convert (..., 3) as cyan, magenta and yellow without black")
        if cmy and channels != 3:
            raise ValueError(f"cmy=True takes CMY triples, not {channels} channels")
        return channels
    if cmy:
        raise ValueError("cmy=True is for printer transforms")
    return 3


def _check_range(colours: np.ndarray, channels: int, strict: bool) -> None:
    """Warn about (or with ``strict`` refuse) device values, the first ``channels`` of each
    colour, outside [0, 1]."""
    # Bit patterns from +0 to 1.0 are exactly the doubles in [0, 1]; one pass of an unsigned
    # maximum over a contiguous float64 array clears the usual case, the exact count is for
    # the rest.
    if colours.size == 0:
        return
    if (colours.dtype == _RECORD and colours.dtype.isnative and colours.flags.c_contiguous and
            colours.view(np.uint64).max() <= _ONE_BITS):
        return
    values = colours[..., :channels]
    outside = values.size - np.count_nonzero((values >= 0.0) & (values <= 1.0))
    if outside == 0:
        return
    message = (f"{outside} of {values.size} device values are outside [0, 1] or NaN; the "
               "library clamps or extrapolates them")
    if strict:
        raise ValueError(message)
    warnings.warn(message, RangeWarning, stacklevel=4)


class RangeWarning(UserWarning):
    """Device values outside [0, 1] were converted."""


def _check_out(out: np.ndarray, shape: tuple) -> None:
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.shape != shape:
        raise ValueError(f"out has shape {out.shape}; the result has {shape}")
    if not (out.dtype == _RECORD and out.dtype.isnative and out.flags.c_contiguous
            and out.flags.aligned and out.flags.writeable):
        raise ValueError("out must be a writeable C-contiguous native float64 array")
