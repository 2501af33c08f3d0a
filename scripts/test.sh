#!/bin/sh
# Builds Sorvanta with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# Tests that read or cut real connections run in a private network namespace of their own
# (as root); without root they skip.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSORVANTA_SANITIZE=ON >/dev/null
cmake --build build-test
cd build-test
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
