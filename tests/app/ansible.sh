#!/usr/bin/env bash
# The configuration tool's example in packaging/ansible against this machine (connection local):
# the first run reports a change, the second none, and the bundles are whole; a check reports what
# a run would change and changes nothing; vk_state=absent removes every bundle.
# Usage: ansible.sh <vk_installer> <packaging/ansible> <folder of the packed archives>
. "$(dirname "$0")/lib.sh"
vk_command_line_test "$1"
playbook=$2/vk_installer.yml

command -v ansible-playbook >/dev/null || { echo "SKIP: ansible-playbook is not installed (scripts/setup installs it)"; exit 77; }

vk_make_home --new-user
# As in the release: the program with its library in lib/ beside it.
release="$work/release"
mkdir -p "$release/lib"
cp "$app" "$release/vk_installer"
isal=$(ldd "$app" | awk '$1 == "libisal.so.2" { print $3 }')
[ -f "$isal" ] || vk_fail "the program does not load libisal.so.2: $(ldd "$app")"
cp "$isal" "$release/lib/libisal.so.2"
cat >"$work/vars.json" <<JSON
{ "vk_installer_source": "$release/vk_installer", "vk_scope": "user", "vk_installer_path": "$work/bin/vk_installer",
  "vk_environment": { "HOME": "$home" } }
JSON

play() { # run [ansible-playbook's arguments]
    local run=$1
    vk_ansible_play "$@"
    install_task=$(awk '/^TASK \[.* in every format/ { getline; print; exit }' "$work/play-$run.log")
    actions=$(grep -A4 '"msg"' "$work/play-$run.log" | grep -oE '"(VST3|CLAP|LV2) [a-z]+"' | tr -d '"' | tr '\n' ',')
}

# Plays once and checks the recap, the install task's line and what each format did.
play_expecting() { # run recap-pattern recap-meaning task-pattern actions [ansible-playbook's arguments] (patterns as for case)
    play "$1" "${@:6}"
    echo "  $1 run: $recap"
    echo "    $install_task"
    case "$recap" in $2) ;; *) vk_fail "$1 run: $3: $recap" ;; esac
    case "$install_task" in $4) ;; *) vk_fail "$1 run: the install task reported: $install_task" ;; esac
    vk_expect "$1 run: actions" "$5" "$actions"
}

play_expecting first '*changed=4 *failed=0*' "the folder, the program, its library and the install should change" \
    'changed: \[localhost\]*' "VST3 installed,CLAP installed,LV2 installed,"
play_expecting second '*changed=0 *failed=0*' "nothing should change" \
    'ok: \[localhost\]*' "VST3 unchanged,CLAP unchanged,LV2 unchanged,"

vk_use_archives "$3"
for f in vst3 clap lv2; do
    vk_expect_whole "$home/.$f" "$f"
done
cmp -s "$app" "$work/bin/vk_installer" || vk_fail "the program was not copied"
cmp -s "$isal" "$work/bin/lib/libisal.so.2" || vk_fail "the program's library was not copied beside it"
loaded=$(ldd "$work/bin/vk_installer" | awk '$1 == "libisal.so.2" { print $3 }')
vk_expect "the library the copied program loads" "$work/bin/lib/libisal.so.2" "$loaded"
echo "  the bundles are whole"

play_expecting check '*changed=0 *failed=0*' "a check over whole bundles should change nothing" \
    'ok: \[localhost\]*' "VST3 unchanged,CLAP unchanged,LV2 unchanged," --check
rm "$home/.clap/$product.clap"
play_expecting "check with CLAP missing" '*changed=1 *failed=0*' "the check should report the one change a run makes" \
    'changed: \[localhost\]*' "VST3 unchanged,CLAP installed,LV2 unchanged," --check
[ ! -e "$home/.clap/$product.clap" ] || vk_fail "the check installed CLAP"
play_expecting "run with CLAP missing" '*changed=1 *failed=0*' "the run should make the change the check reported" \
    'changed: \[localhost\]*' "VST3 unchanged,CLAP installed,LV2 unchanged,"
vk_expect_whole "$home/.clap" clap
play_expecting "check again" '*changed=0 *failed=0*' "a check after the run should change nothing" \
    'ok: \[localhost\]*' "VST3 unchanged,CLAP unchanged,LV2 unchanged," --check

play_expecting "check of absent" '*changed=1 *failed=0*' "a check of the removal should report it" \
    'changed: \[localhost\]*' "VST3 removed,CLAP removed,LV2 removed," --check -e vk_state=absent
for f in vst3 clap lv2; do vk_expect_whole "$home/.$f" "$f"; done
play_expecting absent '*changed=1 *failed=0*' "the removal should change the bundles" \
    'changed: \[localhost\]*' "VST3 removed,CLAP removed,LV2 removed," -e vk_state=absent
for f in vst3 clap lv2; do
    [ ! -e "$home/.$f/$product.$f" ] || vk_fail "absent: $product.$f is still there"
done
play_expecting "absent again" '*changed=0 *failed=0*' "nothing is left to remove" \
    'ok: \[localhost\]*' "VST3 absent,CLAP absent,LV2 absent," -e vk_state=absent
echo "PASS"
