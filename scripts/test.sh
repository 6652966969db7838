#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Runs the whole test suite: every stage in scripts/test.d, in order. Each
# stage installs what it needs and can also be run on its own.
set -eu
cd "$(dirname "$0")/.."
for stage in scripts/test.d/*.sh; do
  echo "==== $stage"
  sh "$stage"
done
echo "all tests passed"
