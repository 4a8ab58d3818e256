#!/bin/bash
# Checks that every option a command's --help lists has an entry in that command's
# options in the manual page and a word in that command's list of the bash completion,
# and that neither names an option the command does not know.
#
#   check-documented-options.sh DUNMARROW MANUAL-PAGE COMPLETION-SCRIPT
set -u
exe=$1 page=$2 completion=$3
failures=0

fail() {
    echo "$*" >&2
    failures=$((failures + 1))
}

# The --name words of a help text's option lines (those that start with "  -"), each once.
help_options() {
    grep -- '^  -' | grep -o -- '--[a-z][a-z-]*' | sort -u
}

# The option words of the manual page's list "Options of COMMAND" (or "Without a
# command" for the window), with roff's escaped hyphens made plain.
page_options() {
    awk -v title="$1" '
        /^\.S[SH] / { inside = (substr($0, 5) == title) ; next }
        inside' "$page" | sed 's/\\-/-/g' | grep -o -- '--[a-z][a-z-]*' | sort -u
}

# The completion's words for COMMAND, "=" dropped.
completion_options() {
    bash -c 'complete() { :; }; . "$1" && eval "echo \$_dunmarrow_${2}_options"' _ "$completion" "$1" |
        tr ' ' '\n' | sed -n 's/=$//; /^--/p' | sort -u
}

compare() {  # COMMAND PAGE-TITLE HELP-TEXT
    local command=$1 title=$2 help=$3 option
    local documented offered
    documented=$(page_options "$title")
    offered=$(completion_options "$command")
    for option in $(help_options <<<"$help"); do
        grep -qx -- "$option" <<<"$documented" || fail "$command: $option has no entry under \"$title\" in $page"
        grep -qx -- "$option" <<<"$offered" || fail "$command: $option is not completed by $completion"
    done
    local listed
    listed=$(help_options <<<"$help")
    for option in $offered; do
        grep -qx -- "$option" <<<"$listed" ||
            fail "$command: the completion offers $option, which '$command --help' does not list"
    done
    for option in $documented; do
        grep -qx -- "$option" <<<"$listed" ||
            fail "$command: \"$title\" in $page names $option, which '$command --help' does not list"
    done
}

for command in convert columns view; do
    help=$("$exe" "$command" --help) || fail "$command --help failed"
    compare "$command" "Options of $command" "$help"
done
help=$("$exe" --help) || fail "--help failed"
compare window "Without a command" "$help"

if ((failures > 0)); then
    echo "$failures option(s) not documented or not completed" >&2
    exit 1
fi
echo "every option is documented and completed"
