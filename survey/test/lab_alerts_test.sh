#!/bin/sh
# The lab guide's alert rules, read and run by Prometheus' own promtool:
# the rules file is valid, and its unit test (series as trajet-survey's
# metrics give them) raises each alert when it should and not before.
set -eu
rules=$1
unit_test=$2
if ! command -v promtool >/dev/null 2>&1; then
    echo "needs promtool (apt-get install prometheus)"
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
promtool check rules "$rules"
promtool test rules "$unit_test"
