#!/usr/bin/env bash
# The manual page renders without a warning and names every option that --help lists.
#   man_test.sh MAN_PAGE DOCMEND
set -u
page=$1 docmend=$2
failures=0
warnings=$(groff -ww -z -man "$page" 2>&1)
if [[ -n $warnings ]]; then
  echo "FAIL: groff warns about $page:" >&2
  echo "$warnings" | sed 's/^/  | /' >&2
  failures=$((failures + 1))
fi
# In the page's source a hyphen is written \-.
text=$(sed 's/\\-/-/g' "$page")
for option in $("$docmend" --help | grep -o -E -- '(^|[ ,])--?[a-zA-Z][a-zA-Z-]*' |
  sed 's/^[ ,]*//' | sort -u); do
  if ! grep -q -E -- "(^|[^a-zA-Z-])$option([^a-zA-Z-]|$)" <<<"$text"; then
    echo "FAIL: the manual page does not name $option" >&2
    failures=$((failures + 1))
  fi
done
((failures == 0)) && echo "man page: clean, every option of --help named"
exit $((failures == 0 ? 0 : 1))
