#!/usr/bin/python3
"""The Python of the README and docs/python.md, as printed.

    sessions.py install PAGE    prints the page's install command (the sh block with pip)
    sessions.py run PAGE...     runs each page's pycon blocks as one session, from the source
                                tree, with the dezirir that this interpreter imports

Exits 1 when a session prints anything but what the page shows.
"""

from __future__ import annotations

import doctest
import os
import re
import sys
from pathlib import Path

SOURCE_ROOT = Path(__file__).resolve().parents[2]


def blocks(page: Path, language: str) -> list[str]:
    return re.findall(rf"^```{language}\n(.*?)^```$", page.read_text(), re.M | re.S)


def run(pages: list[Path]) -> int:
    import dezirir

    print(f"dezirir from {Path(dezirir.__file__).parent}")
    os.chdir(SOURCE_ROOT)
    parser, failed = doctest.DocTestParser(), 0
    for page in pages:
        text = "\n".join(blocks(page, "pycon"))
        test = parser.get_doctest(text, {}, str(page), str(page), 0)
        runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
        runner.run(test)
        failed += runner.failures
        print(f"{page.name}: {runner.tries - runner.failures} of {runner.tries} lines as shown")
        dezirir.shutdown()
    return 1 if failed or not pages else 0


def main() -> int:
    if len(sys.argv) >= 3 and sys.argv[1] == "install":
        commands = [b for b in blocks(Path(sys.argv[2]), "sh") if "pip install" in b]
        if len(commands) != 1:
            print(f"{sys.argv[2]}: {len(commands)} install blocks, not 1", file=sys.stderr)
            return 1
        print(commands[0], end="")
        return 0
    if len(sys.argv) >= 3 and sys.argv[1] == "run":
        return run([Path(p).resolve() for p in sys.argv[2:]])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
