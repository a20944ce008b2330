"""Transforms: numpy arrays of colours through ``CmsConvertColors``."""

from __future__ import annotations

from typing import Any, Optional

import numpy as np

from . import _engine, _session
from ._engine import Kind, KindArg, as_kind
from ._status import DezirirError, Status

_TO_XYZ = 0
_TO_DEVICE = 1
_RECORD = np.dtype(np.float64)  # one record is four of these
# The count argument is 32-bit; longer arrays go through in pieces of at most this many records.
_MAX_RECORDS_PER_CALL = 2**31 - 1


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
    channels, another dtype, another memory order) is converted once into a float64 copy of
    four channels, and the result copied once into its place.

    Channels the library does not write (the fourth of an XYZ or RGB result) are 0 in a new
    array and keep their values in ``out``. Conversions release the GIL; several threads may
    convert at once, while every other call of the package waits for them.
    """

    def __init__(self, kind: KindArg) -> None:
        self._handle = 0
        engine = _engine.engine()
        kind_value = as_kind(kind)
        self._library = engine._library
        self._generation = engine._generation
        self._convert_colors = self._library.CmsConvertColors
        with _session.exclusive(self._generation, "CmsCreateTransform", self._library):
            handle = self._library.CmsCreateTransform(kind_value)
        if handle == 0:
            raise DezirirError(Status.CMS_E_INVALID_CALL, "CmsCreateTransform",
                               f"kind {kind_value}: no transform made (an unknown kind, display "
                               "primaries without an inverse, no handle left, or no memory)")
        self.kind = Kind(kind_value)
        self._handle = handle

    def __repr__(self) -> str:
        state = "open" if self.handle else "closed"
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
        """The library's handle, or 0 once closed or its engine is gone."""
        return self._handle if _session.is_current(self._generation) else 0

    @property
    def closed(self) -> bool:
        return self.handle == 0

    def close(self) -> None:
        """Delete the transform; nothing if it is gone already (its engine included)."""
        handle, self._handle = self._handle, 0
        if handle and _session.is_current(self._generation):
            try:
                with _session.exclusive(self._generation, "CmsDeleteTransform", self._library):
                    self._library.CmsDeleteTransform(handle)
            except DezirirError:
                pass  # shut down meanwhile: the engine deleted it

    def to_xyz(self, a: Any, out: Optional[np.ndarray] = None) -> np.ndarray:
        """Device values (RGB, CMYK) to XYZ; a link transform's RGB to its RGB.

        Args:
            a: array-like of shape ``(..., 3)`` or ``(..., 4)``, real numbers.
            out: float64 C-contiguous array of the result's shape; may be ``a`` itself.

        Returns:
            The result: ``out`` if given, else a new float64 array.

        Raises:
            DezirirError: ``CMS_E_INVALID_CALL`` when the transform is closed, its engine is
                gone, or the library refuses the conversion.
            ValueError, TypeError: for arrays of another shape or dtype.
        """
        return self._convert(_TO_XYZ, a, out)

    def to_device(self, a: Any, out: Optional[np.ndarray] = None) -> np.ndarray:
        """XYZ to device values (RGB, CMYK); as :meth:`to_xyz` otherwise. Link transforms
        refuse it."""
        return self._convert(_TO_DEVICE, a, out)

    def _convert(self, direction: int, a: Any, out: Optional[np.ndarray]) -> np.ndarray:
        source = a if isinstance(a, np.ndarray) else np.asarray(a)
        if source.ndim == 0 or source.shape[-1] not in (3, 4):
            raise ValueError(f"colours need a last axis of 3 or 4 channels, not shape "
                             f"{source.shape}")
        if source.dtype.kind not in "iuf":
            raise TypeError(f"colours must be real numbers, not {source.dtype}")
        channels = source.shape[-1]
        if self.kind == Kind.PRINTER and direction == _TO_DEVICE:
            channels = 4
        shape = source.shape[:-1] + (channels,)
        if out is not None:
            _check_out(out, shape)

        if not _is_record_array(source):
            records = np.zeros(source.shape[:-1] + (4,))
            records[..., : source.shape[-1]] = source
            source = records
        elif out is not None and np.may_share_memory(source, out) and not (
                _address(out) == _address(source) and out.strides == source.strides):
            source = source.copy()  # overlapping records, not the same ones
        if channels == 4:
            target = out if out is not None else np.zeros(shape)
            self._convert_records(direction, source, target)
            return target
        target = np.zeros(source.shape)
        if out is not None:
            target[..., :3] = out
        self._convert_records(direction, source, target)
        if out is None:
            return target[..., :3].copy()
        out[...] = target[..., :3]
        return out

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


def _check_out(out: np.ndarray, shape: tuple) -> None:
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.shape != shape:
        raise ValueError(f"out has shape {out.shape}; the result has {shape}")
    if not (out.dtype == _RECORD and out.dtype.isnative and out.flags.c_contiguous
            and out.flags.aligned and out.flags.writeable):
        raise ValueError("out must be a writeable C-contiguous native float64 array")
