#!/usr/bin/env bash
# Before the page tests: the pages CMake built must be newer than their sources, and the
# pinned packages (Vitest, playwright-core) installed; installs them again only when needed.
# Usage: prepare.sh <page-build stamp of the build directory>
set -euo pipefail
stamp=$(realpath -m -- "${1:?usage: prepare.sh <page-build stamp>}")
cd "$(dirname "$0")/.."
if [ ! -f "$stamp" ]; then
  echo "the pages are not built: run cmake --build first" >&2
  exit 1
fi
newer=$(find src static svelte.config.* vite.config.* package.json package-lock.json -type f \
  ! -name '*.test.js' ! -name '*.test.ts' -newer "$stamp" -print -quit)
if [ -n "$newer" ]; then
  echo "$newer is newer than the built pages: run cmake --build first" >&2
  exit 1
fi
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
