# Sourced by scripts/test-all: the tally of its steps, each read from its
# log, and the closing line that CI reads.
summary=() failures=() passed=0 failed=0 skipped=0
# Records a step from its log: ctest's totals (every test step of a
# workflow), or node's TAP counts, or else a check of its own, which counts
# as one test. A step that fails with no failed test (a build that breaks)
# counts as one failure.
record() {
    local name=$1 status=$2 log=$3 tests=0 bad=0 skip=0
    if grep -q 'tests failed out of' "$log"; then
        tests=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | awk '{n += $1} END {print n + 0}')
        bad=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | awk '{n += $1} END {print n + 0}')
        skip=$(grep -c '^[[:space:]]*[0-9]* - .* (Skipped)$' "$log" || true)
    elif grep -q '^# tests [0-9]' "$log"; then
        tests=$(sed -n 's/^# tests \([0-9]*\)$/\1/p' "$log" | tail -1)
        bad=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$log" | tail -1)
        skip=$(sed -n 's/^# skipped \([0-9]*\)$/\1/p' "$log" | tail -1)
        tests=${tests:-0} bad=${bad:-0} skip=${skip:-0}
    else
        tests=1
        ((status == 0)) || bad=1
    fi
    if ((status != 0 && bad == 0)); then
        bad=1 tests=$((tests + 1))
    fi
    passed=$((passed + tests - bad - skip)) failed=$((failed + bad)) skipped=$((skipped + skip))
    summary+=("$(printf '%-14s %5d tests, %d failed, %d skipped' "$name" "$tests" "$bad" "$skip")")
    ((status == 0)) || failures+=("$name failed: its log is $log")
}
# A line for each step, the failures with their logs, and the closing line;
# fails if anything did.
report() {
    printf 'test-all: %s\n' "${summary[@]}"
    ((${#failures[@]} == 0)) || printf 'test-all: %s\n' "${failures[@]}"
    echo "$passed passed, $failed failed, $skipped skipped"
    ((failed == 0 && ${#failures[@]} == 0))
}
