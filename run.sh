#!/usr/bin/env bash
# Installs what is missing, builds Kalibrix in build/ (the folder the manual, the examples and
# ./test.sh use too: the desktop program, the headless runner and the example kernels) and runs
# the example search headless: the Nelder-Mead method on the Rosenbrock function through the
# library kernel. Afterwards the window starts with build/src/ui/kalibrix.
# Prints the search log, its summary and the best point found (the best of all result lines, as
# the summary names it). Extra arguments go to kalibrix-run (for instance --seed 7 or
# --chart rosenbrock.svg).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
kalibrix_install_missing
kalibrix_configure build RelWithDebInfo
cmake --build build -j "$(nproc)" --target "${KALIBRIX_PROGRAM_TARGETS[@]}"

config=examples/nelder-mead-rosenbrock-library.ini
result=examples/results/nelder-mead-rosenbrock-library.txt

# A fixed seed makes the example repeatable; a search without one starts from a random simplex.
# The search's summary, as JSON, names its best point: the best of all result lines.
summary=$(mktemp "${TMPDIR:-/tmp}/kalibrix-summary.XXXXXX")
trap 'rm -f "$summary"' EXIT
status=0
build/src/cli/kalibrix-run "$config" --overwrite --seed 2026 --summary-json "$summary" "$@" ||
  status=$?
if [ "$status" -ne 0 ]; then
  echo "kalibrix-run ended with exit status $status" >&2
  exit "$status"
fi

# The parameter names stand on line 3 of the result file, each followed by a tab.
echo
echo "Best point found (the summary's best of all lines of $result):"
python3 - "$summary" "$result" <<'PYTHON'
import json, sys
# Numbers stay the text the summary writes, which is the result file's.
summary = json.load(open(sys.argv[1]), parse_float=str, parse_int=str)
with open(sys.argv[2], encoding="latin-1") as result:
    header = result.read().splitlines()[2]
names = [name.strip() for name in header.lstrip("#").split("\t")]
best = summary["best"]
if best is None:
    print("  no result line: " + summary["outcome"] + " (" + summary["message"] + ")")
    sys.exit()
for i, value in enumerate(best["point"]):
    name = names[i] if i < len(names) and names[i] else "p%d" % (i + 1)
    print("  %-6s = %s" % (name, value))
print("  %-6s = %s   (epoch %s of %s)" % ("cost", best["cost"], best["epoch"], summary["epochs"]))
PYTHON

echo
echo "The desktop program: build/src/ui/kalibrix (File > Open configuration..., then an .ini of examples/)"
