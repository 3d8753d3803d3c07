#!/usr/bin/env bash
# The main job: installs what is missing, builds docmend and recovers the damaged sample
# samples/damaged-report.pdf into out/, then checks the result with qpdf when it was written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
DOCMEND_NO_WINDOWS=1 bash scripts/setup.sh
bash scripts/build.sh build -DDOCMEND_TESTS=OFF
mkdir -p out
set +e
recovered=$(build/docmend -o out samples/damaged-report.pdf)
rc=$?
set -e
if [[ $rc == 0 ]]; then
  echo "recovered: $recovered"
  qpdf --check "$recovered" | tail -n 2 | tr "\n" " "; echo
fi
exit $rc
