#!/usr/bin/env bash
# Builds the driver library and the example program, then runs the example:
# it opens a simulated session through the IVI-C interface, prints the
# driver's revision and the result of a self test, and closes the session.
# Installs what a fresh Debian machine lacks first.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

zv_install_prerequisites

zv_configure build/example -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF
cmake --build build/example -j "$(zv_jobs)" --target simulated_session
./build/example/examples/simulated_session "$@"
