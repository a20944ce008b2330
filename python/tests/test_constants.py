"""The package's constants and records against include/dezirir.h: every CMS_* value, every
status meaning and every size and offset the header's static asserts pin."""

from __future__ import annotations

import ctypes
import re

import pytest
from conftest import SOURCE_ROOT

from dezirir import Kind, Status, _engine, _library, _status, _transform

HEADER = (SOURCE_ROOT / "include" / "dezirir.h").read_text()

DEFINES = {name: int(value, 0) for name, value in
           re.findall(r"^#define (CMS_[A-Z_]+) (0x[0-9A-Fa-f]+|[0-9]+)u?$", HEADER, re.M)}

# Where the package keeps each of the header's constants; None for those it has no use for.
# A constant the header gains fails the test until it is placed here.
PLACES = {
    **{name: Status[name] for name in DEFINES if name == "CMS_OK" or name.startswith("CMS_E_")},
    "CMS_ERROR_FLAG": None,  # the package reads statuses, not the posted last-error value
    "CMS_KIND_DISPLAY": Kind.DISPLAY,
    "CMS_KIND_PRINTER": Kind.PRINTER,
    "CMS_KIND_LINK": Kind.LINK,
    "CMS_DIRECTION_TO_XYZ": _transform._TO_XYZ,
    "CMS_DIRECTION_TO_DEVICE": _transform._TO_DEVICE,
    "CMS_QUERY_TO_DEVICE_DATA": None,  # printer stage data: not offered
    "CMS_QUERY_DISPLAY_SETTINGS": _engine._QUERY_DISPLAY_SETTINGS,
    "CMS_QUERY_SAVE_DISPLAY_PROFILE": _engine._QUERY_SAVE_DISPLAY_PROFILE,
    "CMS_QUERY_SCREEN_SET": _engine._QUERY_SCREEN_SET,
    "CMS_QUERY_FROM_DEVICE_DATA": None,  # the same, the other way
}


def test_the_header_is_parsed():
    assert {"CMS_OK", "CMS_E_NO_STAGES", "CMS_KIND_LINK", "CMS_ERROR_FLAG"} <= DEFINES.keys()


@pytest.mark.parametrize("name", sorted(DEFINES))
def test_every_constant_has_the_headers_value(name):
    assert name in PLACES, f"{name} is new in dezirir.h: give it its place in the package"
    if PLACES[name] is not None:
        assert int(PLACES[name]) == DEFINES[name]


def test_the_package_has_no_status_the_header_lacks():
    assert {s.name for s in Status} == {n for n in DEFINES if n == "CMS_OK" or
                                         n.startswith("CMS_E_")}


# The header gives each status its meaning in the comment above it; kpf builds its table from
# the same comments.
MEANINGS = {name: text for text, name in
            re.findall(r"^/\* (.+) \*/\n#define (CMS_OK|CMS_E_[A-Z_]+) ", HEADER, re.M)}


@pytest.mark.parametrize("status", list(Status), ids=lambda s: s.name)
def test_every_status_means_what_the_header_says(status):
    assert _status._MEANINGS[status] == MEANINGS[status.name]


RECORDS = {
    "ColorRecord": _library.ColorRecord,
    "CmsXyY": _library.CmsXyY,
    "DisplaySettings": _library.CDisplaySettings,
    "ScreenRequest": _library.ScreenRequest,
    "CmsScreen": _library.CmsScreen,
    "ScreenSet": _library.CScreenSet,
}
SIZES = re.findall(r"CMS_STATIC_ASSERT\(sizeof\((\w+)\) == (\d+),", HEADER)
OFFSETS = re.findall(r"CMS_STATIC_ASSERT\(offsetof\((\w+), (\w+)\) == (\d+),", HEADER)


def test_every_record_of_the_header_is_known():
    assert {record for record, _ in SIZES} == RECORDS.keys()


@pytest.mark.parametrize("record,size", SIZES)
def test_record_sizes(record, size):
    assert ctypes.sizeof(RECORDS[record]) == int(size)


@pytest.mark.parametrize("record,field,offset", OFFSETS)
def test_record_offsets(record, field, offset):
    assert getattr(RECORDS[record], field).offset == int(offset)
