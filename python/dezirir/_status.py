"""Status codes of the library and the exception that carries them."""

from __future__ import annotations

import enum


class Status(enum.IntEnum):
    """The library's status codes (``CMS_E_*`` in ``dezirir.h``)."""

    CMS_OK = 0
    CMS_E_NO_PATH = 256
    CMS_E_OPEN_FAILED = 258
    CMS_E_INVALID_CALL = 260
    CMS_E_UNSUPPORTED_KIND = 261
    CMS_E_NOT_PROFILE = 262
    CMS_E_NOT_DISPLAY_PROFILE = 263
    CMS_E_NO_TAGS = 264
    CMS_E_SEEK_FAILED = 265
    CMS_E_NO_MEMORY = 266
    CMS_E_BAD_DIRECTORY = 267
    CMS_E_BAD_TAG = 268
    CMS_E_BAD_WHITE = 269
    CMS_E_BAD_TABLE = 270
    CMS_E_BAD_COLORS = 271
    CMS_E_BAD_STAGE = 272
    CMS_E_NOT_PRINTER_PROFILE = 273
    CMS_E_CREATE_FAILED = 274
    CMS_E_WRITE_FAILED = 275
    CMS_E_BAD_HEADER = 276
    CMS_E_NOT_LINK_PROFILE = 277
    CMS_E_NO_STAGES = 278


# What each status means: the comment above its code in dezirir.h, word for word
# (tests/test_constants.py holds the two together).
_MEANINGS = {
    Status.CMS_OK: "success",
    Status.CMS_E_NO_PATH: "no file name was given",
    Status.CMS_E_OPEN_FAILED: "the file cannot be opened for reading",
    Status.CMS_E_INVALID_CALL: "the call is not valid now or with these arguments",
    Status.CMS_E_UNSUPPORTED_KIND: "profile kind 0 is not supported",
    Status.CMS_E_NOT_PROFILE:
        "not a profile: shorter than 12 bytes, longer than 65,536 bytes, or a wrong magic",
    Status.CMS_E_NOT_DISPLAY_PROFILE: "the header's version is not 256 (display)",
    Status.CMS_E_NO_TAGS: "the tag directory has no entries",
    Status.CMS_E_SEEK_FAILED: "the file cannot be positioned at the tag directory",
    Status.CMS_E_NO_MEMORY: "out of memory",
    Status.CMS_E_BAD_DIRECTORY: "the tag directory cannot be read in full",
    Status.CMS_E_BAD_TAG: "a tag is longer than 4096 bytes or its data cannot be read in full",
    Status.CMS_E_BAD_WHITE: "the white point has an unknown encoding",
    Status.CMS_E_BAD_TABLE: "a separation curve has an unknown encoding",
    Status.CMS_E_BAD_COLORS: "the primaries or inks have an unknown encoding",
    Status.CMS_E_BAD_STAGE:
        "a corner table or lookup cube has a size or layout the reader does not support",
    Status.CMS_E_NOT_PRINTER_PROFILE: "the header's version is not 257 (printer)",
    Status.CMS_E_CREATE_FAILED: "the file cannot be created",
    Status.CMS_E_WRITE_FAILED: "the file cannot be written",
    Status.CMS_E_BAD_HEADER: "the 20-byte header cannot be read",
    Status.CMS_E_NOT_LINK_PROFILE: "the header's version is not 259 (link)",
    Status.CMS_E_NO_STAGES: "the printer profile has neither separation curves nor a lookup cube",
}


class DezirirError(Exception):
    """A call the library, or this package on its behalf, refused.

    Attributes:
        status: the status code, a :class:`Status` (a plain ``int`` for a code the library
            gave that this package does not know).
        name: the status's name, e.g. ``"CMS_E_OPEN_FAILED"``.
        call: the C function, or the package's operation, that failed.
        detail: what was refused, e.g. the path.

    Calls whose C function answers only success or failure (creating a transform, converting,
    saving the display profile, looking up a screen set) give no reason; they raise with
    ``CMS_E_INVALID_CALL``, as does any use of an engine or transform that no longer exists.
    """

    def __init__(self, status: int, call: str, detail: str = "") -> None:
        try:
            self.status: int = Status(status)
            self.name: str = self.status.name
        except ValueError:
            self.status = status
            self.name = f"status {status}"
        self.call = call
        self.detail = detail
        meaning = _MEANINGS.get(self.status, "") if isinstance(self.status, Status) else ""
        text = f"{call}: {int(status)} {self.name}"
        if meaning:
            text += f" ({meaning})"
        if detail:
            text += f": {detail}"
        super().__init__(text)
