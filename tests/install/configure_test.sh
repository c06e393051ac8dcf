#!/usr/bin/env bash
# configure_test.sh SOURCE_DIR
#
# Configures SOURCE_DIR afresh as ./run.sh does, on a machine without MPI (the lookup is pointed
# at a compiler wrapper and pkg-config files that do not exist), and checks that CMake's report
# holds nothing a newcomer would take for a problem: no package it could not find, no warning.
set -euo pipefail
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kalibrix-configure-XXXXXX")
trap 'rm -rf "$work"' EXIT

PKG_CONFIG_LIBDIR=$work/no-pkgconfig cmake -S "$source" -B "$work/build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMPI_EXECUTABLE_SUFFIX=-none >"$work/report" 2>&1 || {
  cat "$work/report"
  echo "FAILED: the configuration failed" >&2
  exit 1
}
if grep -inE 'not found|could not find|warning|mpi-c|xkb' "$work/report" |
    grep -v 'No MPI found: kalibrix-run-mpi is left out'; then
  echo "FAILED: CMake's report holds the lines above" >&2
  exit 1
fi
grep -q 'No MPI found: kalibrix-run-mpi is left out' "$work/report" ||
  { echo "FAILED: the report does not say that MPI was not found" >&2; exit 1; }
echo "the report is clean: $(wc -l <"$work/report") lines"
