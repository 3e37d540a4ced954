#!/bin/bash
# Refreshes resource/translate_en.ts from the program sources and forms (tests, benchmarks and
# scripts are left out). Existing translations are kept; texts no longer in the code are dropped,
# and new texts appear as unfinished until someone translates them. No source locations are written,
# so moving code around does not rewrite the file.
set -euo pipefail
TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LUPDATE=${LUPDATE:-}
if [ -z "$LUPDATE" ]; then
  if [ -x /usr/lib/qt5/bin/lupdate ]; then LUPDATE=/usr/lib/qt5/bin/lupdate; else LUPDATE=lupdate; fi
fi
cd "$TOP"
"$LUPDATE" app widgets rest net camstream mqtt upload settings monitor platform forms \
  -extensions cpp,cc,cxx,h,hpp,ui -locations none -no-obsolete \
  -source-language zh_CN -target-language en_US \
  -ts resource/translate_en.ts "$@"
