#!/usr/bin/env bash
# install_test.sh destdir|deb|programs BUILD_DIR SOURCE_DIR VERSION ui|no-ui
#
# destdir:  cmake --install BUILD_DIR into a temporary root with DESTDIR.
# deb:      cpack -G DEB, then the package unpacked with dpkg-deb -x into a temporary root.
# Then, from that root: the expected files are there, the man pages and kalibrix-run --version
# name the version, a search with the example library kernel runs to its end, a pipe kernel built
# against the installed SDK (pkg-config kalibrix-sdk) serves a second search, and every shipped
# example configuration runs from a copy of the installed examples folder.
# programs: (a Ninja tree) every file cmake --install takes from BUILD_DIR is made by the targets
#           ./run.sh builds, or by CMake itself: installing works right after ./run.sh.
set -euo pipefail
mode=$1 build=$2 source=$3 version=$4 ui=$5

work=$(mktemp -d "${TMPDIR:-/tmp}/kalibrix-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
fail() { echo "FAILED: $*" >&2; exit 1; }

# The build tree's files named by the install scripts, as paths relative to the tree.
installed_build_files() {
  find "$build" -path "$build/ccache" -prune -o -name cmake_install.cmake -exec grep -oh "\"$build/[^\"]*\"" {} + |
    tr -d '"' | sed "s|^$build/||" | grep -v -e 'cmake_install\.cmake$' -e '\$' | sort -u
}

if [ "$mode" = programs ]; then
  . "$source/scripts/setup.sh"
  targets=("${KALIBRIX_PROGRAM_TARGETS[@]}")
  # Every command building those targets, each path in it between spaces.
  commands=$(ninja -C "$build" -t commands "${targets[@]}" | sed 's/^/ /; s/$/ /')
  checked=0
  while read -r file; do
    checked=$((checked + 1))
    if ninja -C "$build" -t query "$file" 2>/dev/null | grep -q '^  input:'; then
      grep -qF -- " $file " <<<"$commands" ||
        fail "$file is installed but not built by ./run.sh's targets (${targets[*]})"
    else
      [ -e "$build/$file" ] || fail "$file is installed but neither built nor configured"
    fi
  done < <(installed_build_files)
  [ "$checked" -gt 0 ] || fail "no installed file of the build tree found"
  echo "the $checked installed files of the build tree are made by ./run.sh's build"
  exit 0
fi

case $mode in
  destdir)
    DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" ||
      { cat "$work/install.log"; fail "cmake --install"; }
    ;;
  deb)
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" \
      >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
    deb=$(ls "$work"/package/kalibrix_*.deb 2>/dev/null | head -1)
    [ -n "$deb" ] || fail "no kalibrix_*.deb in $work/package"
    [ "$(dpkg-deb -f "$deb" Package)" = kalibrix ] || fail "package name"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
    depends=$(dpkg-deb -f "$deb" Depends)
    grep -q libc6 <<<"$depends" || fail "Depends lacks libc6: $depends"
    if [ "$ui" = ui ]; then
      grep -q libqt6widgets6 <<<"$depends" || fail "Depends lacks Qt: $depends"
    fi
    dpkg-deb -x "$deb" "$root"
    ;;
  *) fail "unknown mode $mode" ;;
esac

# The files of an installation, in the usual places.
expect=(usr/bin/kalibrix-run usr/bin/kalibrix-kernel-host usr/include/kalibrix_kernel.h usr/lib/libkalibrix-sdk.a
        usr/lib/pkgconfig/kalibrix-sdk.pc usr/share/doc/kalibrix/Kalibrix.hlp
        usr/share/man/man1/kalibrix-run.1.gz usr/share/doc/kalibrix/copyright
        usr/share/kalibrix/examples/README usr/share/kalibrix/examples/rosenbrock.def
        usr/share/kalibrix/examples/kernels/rosenbrock.so
        usr/share/kalibrix/examples/kernels/pipe-kernel
        usr/share/kalibrix/examples/kernels/pipe_kernel.c
        usr/share/kalibrix/examples/calibration/oscillator_kernel.py)
if [ "$ui" = ui ]; then
  expect+=(usr/bin/kalibrix usr/share/applications/kalibrix.desktop
           usr/share/icons/hicolor/scalable/apps/kalibrix.svg
           usr/share/icons/hicolor/256x256/apps/kalibrix.png usr/share/man/man1/kalibrix.1.gz)
fi
for file in "${expect[@]}"; do
  [ -f "$root/$file" ] || fail "$file is not installed"
done
for page in "$root"/usr/share/man/man1/*.1.gz; do
  # The first line names the program's version: "Kalibrix 0.1.0.0".
  zcat "$page" | head -1 | grep -qF "\"Kalibrix $version\"" ||
    fail "$(basename "$page") does not name version $version: $(zcat "$page" | head -1)"
done
if [ "$ui" = ui ]; then
  grep -q '^Exec=kalibrix$' "$root/usr/share/applications/kalibrix.desktop" || fail "desktop Exec"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root/usr/share/applications/kalibrix.desktop" || fail "desktop file"
  fi
fi

run=$root/usr/bin/kalibrix-run
"$run" --version | grep -qF "$version" || fail "kalibrix-run --version does not name $version"

# A tiny search with the example library kernel.
mkdir -p "$work/search"
mkdir -m 700 "$work/run"  # the folder of the pipe kernel's socket
printf -- '-2\t2\t# x\n-2\t2\t# y\n' >"$work/search/square.def"
cat >"$work/search/library.ini" <<INI
[CostFunction]
FileName=$build/examples/kernels/rosenbrock.so
ParamDefinitionFileName=square.def
Interface=DLL
[Solver]
MaxEpochs=20
ResultFile=library.txt
SearchAlgorithm=Nelder-Mead
INI
XDG_RUNTIME_DIR=$work/run "$run" "$work/search/library.ini" --overwrite --seed 3 --quiet ||
  fail "the search with the library kernel"
[ "$(grep -cv '^#' "$work/search/library.txt")" -eq 20 ] || fail "library search results"
# The same in the installed kernel host, beside the installed runner: the same result lines.
XDG_RUNTIME_DIR=$work/run "$run" "$work/search/library.ini" --overwrite --seed 3 --quiet --isolate ||
  fail "the search with the library kernel in the kernel host"
cmp <(grep -v '^#' "$work/search/library.txt") <(grep -v '^#' "$work/search/library.txt.previous") ||
  fail "the isolated library search differs"

# A pipe kernel built against the installed SDK only.
export PKG_CONFIG_PATH=$root/usr/lib/pkgconfig
cc $(pkg-config --cflags kalibrix-sdk) -DKX_KERNEL_VERSION='"installed"' \
  -I"$source/examples/kernels" "$source/examples/kernels/pipe_kernel.c" \
  "$source/examples/kernels/test_functions.c" $(pkg-config --libs kalibrix-sdk) -lm \
  -o "$work/search/pipe-kernel" || fail "a kernel does not build against the installed SDK"
cat >"$work/search/pipe.ini" <<INI
[CostFunction]
FileName=pipe-kernel
StaticArguments=%pn% sphere
ParamDefinitionFileName=square.def
Interface=NamedPipe
[Solver]
MaxEpochs=10
ResultFile=pipe.txt
SearchAlgorithm=Nelder-Mead
INI
XDG_RUNTIME_DIR=$work/run "$run" "$work/search/pipe.ini" --overwrite --seed 3 --quiet ||
  fail "the search with the pipe kernel built against the SDK"
grep -q '^# Kalibrix example pipe kernel (C) installed, sphere' "$work/search/pipe.txt" ||
  fail "the result file does not name the kernel built against the SDK"
[ "$(grep -cv '^#' "$work/search/pipe.txt")" -eq 10 ] || fail "pipe search results"
# Every example configuration, from a copy of the installed folder as its README says.
cp -r "$root/usr/share/kalibrix/examples" "$work/examples"
configs=("$work"/examples/*.ini "$work"/examples/calibration/*.ini)
[ "${#configs[@]}" -ge 7 ] || fail "only ${#configs[@]} example configurations installed"
for config in "${configs[@]}"; do
  grep -q 'build/' "$config" && fail "$(basename "$config") names the build tree"
  XDG_RUNTIME_DIR=$work/run "$run" "$config" --overwrite --seed 3 --quiet ||
    fail "the installed example $(basename "$config")"
  result=$(dirname "$config")/$(sed -n 's/^ResultFile=//p' "$config")
  [ "$(grep -cv '^#' "$result")" -gt 0 ] || fail "no results of $(basename "$config")"
done
echo "installed ($mode) and ran from $root"
