#!/usr/bin/env bash
# Runs the example search headless. The headless runner is still being built.
set -euo pipefail
cd "$(dirname "$0")"
echo "kalibrix-run is not built yet; see README.md." >&2
exit 1
