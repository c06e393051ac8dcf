# Shared set-up of run.sh and test.sh: installs missing Debian packages and configures a build.

KALIBRIX_PACKAGES=(
  cmake ninja-build g++ pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev libnlopt-dev libgsl-dev libsqlite3-dev sqlite3
  libeigen3-dev
  qt6-base-dev
)
# Only test.sh needs these: clang and its runtime for the sanitizer tree and its libFuzzer
# targets; Open MPI for kalibrix-run-mpi and its tests; ccache, so that a second run recompiles
# only what changed; lld, the quicker linker.
KALIBRIX_TEST_PACKAGES=(clang-14 libclang-rt-14-dev openmpi-bin libopenmpi-dev ccache lld)

# What ./run.sh builds: the programs and the example kernels, all that `cmake --install` needs.
KALIBRIX_PROGRAM_TARGETS=(kalibrix-programs)

# kalibrix_install_missing [extra packages]
kalibrix_install_missing() {
  local missing=()
  for p in "${KALIBRIX_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# kalibrix_configure DIR BUILD_TYPE [extra cmake arguments]
# CMake's report goes to DIR/configure.log; it is shown only when the configuration fails.
kalibrix_configure() {
  local dir=$1 type=$2
  shift 2
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    echo "Configuring $dir/ (CMake's report: $dir/configure.log)"
    mkdir -p "$dir"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >"$dir/configure.log" 2>&1 || {
      cat "$dir/configure.log"
      return 1
    }
  fi
}
