#!/usr/bin/env bash
# Starts the system: the simulated machine, the helper and the application.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "Nothing to run yet: the simulated machine, the helper and the application are not built so far."
echo "The foundation (runtime, JSON helpers, diagnostic log) is tested by scripts/test.sh."
exit 0
