#!/usr/bin/env bash
# The configuration tool's example in packaging/ansible, run twice against this machine
# (connection local): the first run reports a change, the second none, and the bundles are whole.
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
printf 'localhost ansible_connection=local ansible_python_interpreter=%s\n' "$(command -v python3)" >"$work/hosts"
cat >"$work/vars.json" <<JSON
{ "vk_installer_source": "$release/vk_installer", "vk_scope": "user", "vk_installer_path": "$work/bin/vk_installer",
  "vk_environment": { "HOME": "$home" } }
JSON

: >"$work/ansible.cfg" # none of the machine's own settings
play() {
    ANSIBLE_CONFIG="$work/ansible.cfg" ANSIBLE_LOCAL_TEMP="$work/ansible-local" ANSIBLE_REMOTE_TEMP="$work/ansible-remote" ANSIBLE_NOCOLOR=1 \
        ANSIBLE_RETRY_FILES_ENABLED=0 \
        ansible-playbook -i "$work/hosts" -c local "$playbook" -e "@$work/vars.json" >"$work/play-$1.log" 2>&1 ||
        vk_fail "run $1: $(cat "$work/play-$1.log")"
    recap=$(grep -E '^localhost +:' "$work/play-$1.log" | tr -s ' ')
    install_task=$(awk '/^TASK \[Tavik in every format/ { getline; print; exit }' "$work/play-$1.log")
    actions=$(grep -A4 '"msg"' "$work/play-$1.log" | grep -oE '"(VST3|CLAP|LV2) [a-z]+"' | tr -d '"' | tr '\n' ',')
}

# Plays once and checks the recap, the install task's line and what each format did.
play_expecting() { # run recap-pattern recap-meaning task-pattern actions (patterns as for case)
    play "$1"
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
echo "PASS"
