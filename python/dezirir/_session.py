"""The process-wide engine's lifetime as this package tracks it.

The library hands out handles counted from 2 in every engine, so a handle kept past a shutdown
may name a transform of the next engine. Each engine therefore gets a generation number here,
and every engine object and transform remembers the generation it was made in: a call checks
it before anything reaches the library.

Conversions on existing handles may overlap; everything else (startup, shutdown, loads,
settings, creation and deletion of transforms) runs alone. A shutdown therefore waits for the
conversions in flight, and no conversion starts while another call is running.
"""

from __future__ import annotations

import ctypes
import threading
from contextlib import contextmanager
from typing import Callable, Iterator, List, Tuple

from ._status import DezirirError, Status

_condition = threading.Condition(threading.Lock())
_generation = 0  # the current engine's number; 0 before the first one
_running = False
_converting = 0  # conversions in flight
_exclusive_waiting = 0  # calls waiting for the conversions to finish
# Handles of transforms collected by the garbage collector, deleted at the next exclusive call
# of the same engine: a finaliser may run anywhere, even inside another call.
_orphans: List[Tuple[int, int]] = []


def _refuse(generation: int, call: str) -> None:
    if not is_current(generation):
        raise DezirirError(Status.CMS_E_INVALID_CALL, call,
                           "its engine was shut down" if generation else
                           "no engine: call dezirir.startup()")


def is_current(generation: int) -> bool:
    return _running and generation == _generation


@contextmanager
def alone() -> Iterator[None]:
    """Run a call with no conversion beside it, engine or not."""
    global _exclusive_waiting
    with _condition:
        _exclusive_waiting += 1
        try:
            _condition.wait_for(lambda: _converting == 0)
        finally:
            _exclusive_waiting -= 1
        try:
            yield
        finally:
            _condition.notify_all()  # conversions waiting for this call may start


@contextmanager
def exclusive(generation: int, call: str, library: ctypes.CDLL) -> Iterator[None]:
    """Run a call alone, on the engine of ``generation``."""
    with alone():
        _refuse(generation, call)
        _delete_orphans(library)
        yield


@contextmanager
def shared(generation: int, call: str) -> Iterator[None]:
    """Run a conversion beside other conversions, on the engine of ``generation``."""
    global _converting
    with _condition:
        _condition.wait_for(lambda: _exclusive_waiting == 0)
        _refuse(generation, call)
        _converting += 1
    try:
        yield
    finally:
        with _condition:
            _converting -= 1
            if _converting == 0:
                _condition.notify_all()


def start(library: ctypes.CDLL, started: Callable[[], None]) -> int:
    """``CmsStartup(1)``, then ``started()`` while still alone; the new engine's generation."""
    global _generation, _running
    with alone():
        if _running:
            raise DezirirError(Status.CMS_E_INVALID_CALL, "startup",
                               "the engine is running already; shut it down first")
        if library.CmsStartup(1) != 1:
            raise DezirirError(Status.CMS_E_INVALID_CALL, "CmsStartup",
                               "the library refused to start an engine (one exists already, "
                               "started outside this package, or there is no memory)")
        _generation += 1
        _running = True
        _orphans.clear()
        started()
        return _generation


def stop(library: ctypes.CDLL) -> None:
    """``CmsShutdown()`` once the conversions in flight are done; nothing without an engine."""
    global _running
    with alone():
        if not _running:
            return
        library.CmsShutdown()
        _running = False
        _orphans.clear()  # the engine destroyed them with itself


def orphan(generation: int, handle: int) -> None:
    """Note a transform that was collected without being closed."""
    _orphans.append((generation, handle))


def _delete_orphans(library: ctypes.CDLL) -> None:
    while _orphans:
        generation, handle = _orphans.pop()
        if generation == _generation:
            library.CmsDeleteTransform(handle)
