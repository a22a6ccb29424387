#!/bin/sh
# Purging the package: the settings and the logs go, and so does a spool whose jobs are
# all finished or never got past the retrieval; a spool holding an unfinished correction
# stays, and the purge says so. Runs the package's own postrm on a folder of its own.
# Usage: postrm_purge_test.sh <configured postrm> <installation folder it names>
set -eu
postrm=$1
installed=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s#^dir=$installed\$#dir=$work/morvane#" "$postrm" >"$work/postrm"
grep -q "^dir=$work/morvane\$" "$work/postrm" || { echo "the postrm names no folder $installed"; exit 1; }

fail() { echo "FAILED: $*"; exit 1; }

purge_with_job_at() {
    rm -rf "$work/morvane"
    mkdir -p "$work/morvane/Logs" "$work/morvane/Spool/job-1"
    touch "$work/morvane/Settings.ini" "$work/morvane/Logs/Debug.log"
    printf '{\n    "format": 2,\n    "state": "%s"\n}\n' "$1" >"$work/morvane/Spool/job-1/journal.json"
    sh "$work/postrm" purge 2>"$work/said"
}

for state in relabelled row-deleted sent; do
    purge_with_job_at "$state"
    [ -e "$work/morvane/Spool/job-1/journal.json" ] || fail "a job at $state was purged"
    [ ! -e "$work/morvane/Settings.ini" ] || fail "Settings.ini stayed ($state)"
    [ ! -e "$work/morvane/Logs" ] || fail "Logs stayed ($state)"
    grep -q "not finished" "$work/said" || fail "the purge did not say why the spool stays ($state)"
done

for state in received done; do
    purge_with_job_at "$state"
    [ ! -e "$work/morvane" ] || fail "the folder stayed after purging a job at $state"
    [ ! -s "$work/said" ] || fail "the purge said something for a job at $state: $(cat "$work/said")"
done
echo "passed"
