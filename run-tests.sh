#!/usr/bin/env bash
# Builds the library and runs every test twice: once in a normal build and once
# under AddressSanitizer and UndefinedBehaviorSanitizer. Installs what a fresh
# Debian machine lacks first.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

zv_install_prerequisites
zv_ensure_comma_locale
jobs=$(zv_jobs)

zv_configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 600

zv_configure build/sanitize -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_BUILD_BENCH=OFF
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs" --timeout 900
