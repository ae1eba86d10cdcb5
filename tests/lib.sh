# shellcheck shell=bash
# What every check script shares: one line per check and the counts behind the closing line.
# Sourced, not run.
#
#   report NAME STATUS MESSAGE   prints "ok   NAME: MESSAGE" for status 0, else
#                                "FAIL NAME: MESSAGE", and counts it in passed or failed
#
# The script ends with its own "$passed passed, $failed failed" line.

passed=0
failed=0

report() {
    if [ "$2" -eq 0 ]; then
        passed=$((passed + 1))
        echo "ok   $1: $3"
    else
        failed=$((failed + 1))
        echo "FAIL $1: $3"
    fi
}
