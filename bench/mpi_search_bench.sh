#!/usr/bin/env bash
# Whole searches on the slow example kernel slow-sphere.so (the sphere, 20 ms a calc; 10
# parameters, gradient descent, 10 epochs at most):
# local with 1 and 8 kernel instances, and an MPI job of 9 ranks (8 workers). The three runs take
# turns, ROUNDS times; the medians of the wall times and their ratios are printed, with the cost of
# starting and ending the same MPI job alone (kalibrix-run-mpi --version), and every result file
# is compared with the single-instance one.
#
#   bench/mpi_search_bench.sh [BUILD_DIR] [ROUNDS]
#
# MPIRUN overrides the launcher (default: mpirun --oversubscribe --mca btl self,vader); as root,
# Open MPI also needs OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-3}
read -r -a mpirun <<<"${MPIRUN:-mpirun --oversubscribe --mca btl self,vader}"
kernel=$build/examples/kernels/slow-sphere.so
[ -f "$kernel" ] || { echo "build $kernel first (target kalibrix-example-kernels)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for i in $(seq 1 10); do printf -- '-5\t5\t# p%d\n' "$i"; done >"$work/ten.def"
cat >"$work/search.ini" <<INI
[CostFunction]
FileName=$kernel
ParamDefinitionFileName=ten.def
Interface=DLL
[Solver]
MaxEpochs=10
ResultFile=result.txt
SearchAlgorithm=NumericalGradientDescent
INI

run=("$build/src/cli/kalibrix-run" "$work/search.ini" --seed 7 --overwrite --quiet)
mpi=("${mpirun[@]}" -np 9 "$build/src/mpi/kalibrix-run-mpi")
declare -A times
seconds() { # name command...: runs the command, adds its wall time to the name's list
  local name=$1 start end
  shift
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  times[$name]+="$(((end - start) / 1000000)) "
}
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

for ((r = 1; r <= rounds; r++)); do
  seconds local1 "${run[@]}" --instances 1
  cp "$work/result.txt" "$work/one.txt"
  seconds local8 "${run[@]}" --instances 8
  cmp -s "$work/result.txt" "$work/one.txt" || echo "round $r: K = 8 result differs from K = 1"
  seconds mpi9 "${mpi[@]}" "$work/search.ini" --seed 7 --overwrite --quiet
  cmp -s "$work/result.txt" "$work/one.txt" || echo "round $r: MPI result differs from K = 1"
  seconds mpistart "${mpi[@]}" --version
done

l1=$(median "${times[local1]}")
l8=$(median "${times[local8]}")
m9=$(median "${times[mpi9]}")
ms=$(median "${times[mpistart]}")
echo "medians of $rounds rounds, wall ms: local K=1 $l1, local K=8 $l8, mpirun -np 9 $m9," \
  "MPI job start and end alone $ms"
awk -v l1="$l1" -v l8="$l8" -v m9="$m9" -v ms="$ms" 'BEGIN {
  printf "mpirun -np 9 / local K=8: %.2f (goal <= 1.15); without the MPI job start and end: %.2f\n",
         m9 / l8, (m9 - ms) / l8
  printf "local K=1 / mpirun -np 9: %.2f (goal >= 3)\n", l1 / m9
}'
