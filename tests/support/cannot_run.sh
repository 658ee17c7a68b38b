#!/usr/bin/env bash
# Stands in for a suite this build could not register: says why, and is
# skipped (status 77), or fails in CI, where every suite must run.
# usage: cannot_run.sh REASON
echo "cannot run here: $1"
case ${CI:-} in
    '' | false | 0) exit 77 ;;
    *) echo "CI is set: a suite that cannot run fails"; exit 1 ;;
esac
