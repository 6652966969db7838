#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The library's own suite, built with g++ and with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/../.."
./scripts/install-deps.sh test
. scripts/lib/build-and-test.sh
build_and_test_presets default asan
