# Helpers shared by the scripted tests, sourced after `set -u`. The file sits in a folder of
# its own so that it is not taken for a test itself.
#
# make_work NAME: a fresh work folder in $WORK, removed on exit (read-only folders inside it
# included). Commands run through `expect_status` leave their output in $WORK/out and $WORK/err.
make_work() {
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/solvina-$1-XXXXXX")
    trap 'chmod -R u+w "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect_status CODE COMMAND...: runs the command with stdout and stderr kept, checks the exit status.
expect_status() {
    local want=$1; shift
    "$@" >"$WORK/out" 2>"$WORK/err"
    local got=$?
    [ "$got" -eq "$want" ] || fail "exit $got (wanted $want): $* -- $(head -c 300 "$WORK/err")"
}

# expect_one_line_error WHAT [TEXT]: the failure message is one line on stderr (and says TEXT, a
# grep pattern, when given).
expect_one_line_error() {
    local n; n=$(wc -l <"$WORK/err")
    [ "$n" -eq 1 ] || fail "$1: stderr has $n lines: $(cat "$WORK/err")"
    [ $# -lt 2 ] || grep -q -- "$2" "$WORK/err" || fail "$1: stderr does not say '$2': $(cat "$WORK/err")"
}

# finish WHAT: the summary line and the exit status of the script.
finish() {
    [ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
    echo "all $1 checks passed"
}
