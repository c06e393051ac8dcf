#!/bin/sh
# Levenberg–Marquardt on a 10-parameter residual kernel taking 20 ms per evaluation
# (slow-residuals.so): the whole kalibrix-run process with K = 1 and K = 11 instances, and
# whether the two result files are identical.
#   bench/least_squares_parallel.sh [BUILD_DIR] [SEED]
set -eu
build=${1:-build}
seed=${2:-7}
runner=$(cd "$build" && pwd)/src/cli/kalibrix-run
kernel=$(cd "$build" && pwd)/bench/kernels/slow-residuals.so
work=$(mktemp -d /tmp/kalibrix-lm-parallel-XXXXXX)
trap 'rm -rf "$work"' EXIT
for i in 1 2 3 4 5 6 7 8 9 10; do printf -- '-2\t2\t# x%s\n' "$i"; done > "$work/box.def"
for k in 1 11; do
  cat > "$work/k$k.ini" <<INI
[CostFunction]
FileName=$kernel
ParamDefinitionFileName=box.def
Interface=DLL
SearchDirection=minimise
[Solver]
MaxEpochs=500
ResultFile=result-$k.txt
SearchAlgorithm=LevenbergMarquardt
[Parallel]
KernelInstances=$k
INI
  start=$(date +%s.%N)
  "$runner" "$work/k$k.ini" --overwrite --seed "$seed" --quiet > "$work/log-$k.txt" 2>&1
  end=$(date +%s.%N)
  seconds=$(echo "$end - $start" | bc -l)
  echo "K=$k: $(printf '%.2f' "$seconds") s, $(grep -c -v '^#' "$work/result-$k.txt") result lines"
  eval "time$k=$seconds"
done
echo "speed-up K=11 against K=1: $(printf '%.2f' "$(echo "$time1 / $time11" | bc -l)")"
if cmp -s "$work/result-1.txt" "$work/result-11.txt"; then
  echo "result files identical"
else
  echo "result files DIFFER"
  exit 1
fi
