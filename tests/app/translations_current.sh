#!/bin/sh
# Every text the window shows has its English: lupdate run over the sources into a copy of
# the .ts file finds no text without a translation and none that the sources no longer use.
# Usage: translations_current.sh LUPDATE SOURCE_DIR
set -eu
lupdate=$1
root=$2
copy=$(mktemp --suffix=.ts)
trap 'rm -f "$copy"' EXIT
cp "$root/translations/quavomat_en.ts" "$copy"
"$lupdate" -silent -locations none -I "$root/src" "$root/src/app" -ts "$copy"
status=0
for kind in unfinished vanished obsolete; do
  if grep -B2 "type=\"$kind\"" "$copy" | grep '<source>'; then
    echo "translations/quavomat_en.ts: the texts above are $kind; run lupdate and translate them" >&2
    status=1
  fi
done
exit $status
