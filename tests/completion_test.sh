#!/usr/bin/env bash
# The generated bash completion run as bash runs it on TAB, through compgen: each case is the
# words typed (the last one being completed) and the words it must offer, in a folder holding
# one image and one subfolder. The words offered are compared sorted.
set -u
completion=$1
. "$completion" || exit 1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir disks
: > disk.d64

failed=0
check()
{
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _namswap
    # compgen -f gives a folder's entries in the order the folder holds them.
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
    if [[ $got != "$expected" ]]; then
        echo "namswap ${*:2}<TAB>: expected [$expected], got [$got]"
        failed=1
    fi
}

check "-color" namswap -co
check "-color" namswap -nice -co
check "always auto" namswap -color a
check "never" namswap -list -color n
check "-map" namswap -ma
check "-import -import-art -inplace -into" namswap -i
check "disks" namswap -into d
check "disk.d64 disks" namswap -export d
check "disk.d64 disks" namswap -import d
check "disk.d64 disks" namswap -nice d
check "" namswap -from 6
check "" namswap -map 6
# Every option of the table, as the help lists them, is offered after a lone "-".
COMP_WORDS=(namswap -)
COMP_CWORD=1
_namswap
for option in -list -yes -inplace -into -dryrun -json -export -import -lower -help --version \
              -map -color -koala -nice -from -to -onlyfirst -examples -petscii; do
    [[ " ${COMPREPLY[*]} " == *" $option "* ]] || { echo "- <TAB> leaves out $option"; failed=1; }
done
exit $failed
