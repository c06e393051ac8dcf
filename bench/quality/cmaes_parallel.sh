#!/bin/sh
# CMA-ES on a kernel of 20 ms per evaluation (slow-sphere.so), 10 parameters in [-5, 5]: whole
# kalibrix-run processes with K = 1 and K = 8 kernel instances, at the default population and at
# larger ones, and whether the result files are identical. Prints a Markdown table.
#   bench/quality/cmaes_parallel.sh [BUILD_DIR] [EPOCHS] [POPULATIONS]
set -eu
build=${1:-build}
epochs=${2:-20}
populations=${3:-"0 16 24"}
runner=$build/src/cli/kalibrix-run
kernel=$(cd "$build/examples/kernels" && pwd)/slow-sphere.so
dir=$(mktemp -d /tmp/kalibrix-cmaes-parallel-XXXXXX)
trap 'rm -rf "$dir"' EXIT
for i in 0 1 2 3 4 5 6 7 8 9; do printf -- '-5\t5\t# x%s\r\n' "$i"; done > "$dir/box.def"

seconds() { date +%s.%N; }

echo "| population | K = 1 | K = 8 | speed-up | result files |"
echo "|---|---|---|---|---|"
for population in $populations; do
  extra=""
  [ "$population" -gt 0 ] && extra="Population=$population"
  printf '[CostFunction]\nFileName=%s\nParamDefinitionFileName=box.def\nInterface=DLL\n[Solver]\nMaxEpochs=%s\nResultFile=r.txt\nSearchAlgorithm=CMA-ES\n%s\n' \
    "$kernel" "$epochs" "$extra" > "$dir/run.ini"
  for k in 1 8; do
    start=$(seconds)
    "$runner" "$dir/run.ini" --overwrite --quiet --seed 7 --instances "$k"
    end=$(seconds)
    eval "t$k=\$(echo \"$end - $start\" | bc -l)"
    cp "$dir/r.txt" "$dir/r$k.txt"
  done
  same=identical
  cmp -s "$dir/r1.txt" "$dir/r8.txt" || same=DIFFERENT
  label=$population
  [ "$population" -eq 0 ] && label="default (10)"
  printf '| %s | %.2f s | %.2f s | %.2f x | %s |\n' "$label" "$t1" "$t8" \
    "$(echo "$t1 / $t8" | bc -l)" "$same"
done
