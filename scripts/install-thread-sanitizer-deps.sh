#!/usr/bin/env bash
# Installs clang 14 and its sanitizer runtimes for the thread-sanitize preset; does nothing when
# they are there already.
set -euo pipefail
exec bash "$(dirname "$0")/apt-install-missing.sh" clang-14 libclang-rt-14-dev cmake make libgtest-dev
