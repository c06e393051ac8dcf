#!/usr/bin/env bash
# Installs what is missing, builds Kalibrix in build/ (the folder the manual, the examples and
# ./test.sh use too: the desktop program, the headless runner and the example kernels) and runs
# the example search headless: the Nelder-Mead method on the Rosenbrock function through the
# library kernel. Afterwards the window starts with build/src/ui/kalibrix.
# Prints the search log and the best point found. Extra arguments go to kalibrix-run
# (for instance --seed 7 or --chart rosenbrock.svg).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
kalibrix_install_missing
kalibrix_configure build RelWithDebInfo
cmake --build build -j "$(nproc)" --target kalibrix kalibrix-run kalibrix-example-kernels

config=examples/nelder-mead-rosenbrock-library.ini
result=examples/results/nelder-mead-rosenbrock-library.txt

# A fixed seed makes the example repeatable; a search without one starts from a random simplex.
status=0
build/src/cli/kalibrix-run "$config" --overwrite --seed 2026 "$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "kalibrix-run ended with exit status $status" >&2
  exit "$status"
fi

# The last data line of the result file is the best point of the last epoch. Line 3 of the file
# names the parameters, each followed by a tab.
echo
echo "Best point found (last line of $result):"
awk -F'\t' '
  NR == 3 { sub(/^# /, ""); for (i = 1; i <= NF; i++) { name[i] = $i; gsub(/^ +| +$/, "", name[i]) } }
  !/^#/ && NF > 0 { last = $0 }
  END {
    n = split(last, value, "\t")
    for (i = 1; i < n; i++) printf "  %-6s = %s\n", (name[i] != "" ? name[i] : "p" i), value[i]
    printf "  %-6s = %s\n", "cost", value[n]
  }' "$result"

echo
echo "The desktop program: build/src/ui/kalibrix (File > Open configuration..., then an .ini of examples/)"
