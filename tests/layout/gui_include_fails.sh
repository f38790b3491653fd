# A library's compile flags reach the framework's core modules but none of its GUI modules: the
# probe that includes juce_core builds, and the one that includes juce_gui_basics fails on exactly
# that include.
set -u
build=$1 library=$2
log=$(mktemp)
trap 'rm -f "$log"' EXIT

cmake --build "$build" --target "${library}_core_probe" >"$log" 2>&1 ||
    { cat "$log"; echo "FAIL: ${library}'s flags do not even compile juce_core"; exit 1; }

if cmake --build "$build" --target "${library}_gui_probe" >"$log" 2>&1; then
    echo "FAIL: ${library} can include juce_gui_basics"
    exit 1
fi

grep -q "juce_gui_basics/juce_gui_basics.h: No such file or directory" "$log" ||
    { cat "$log"; echo "FAIL: ${library}'s GUI probe failed for another reason"; exit 1; }
echo "${library}: juce_core compiles, juce_gui_basics is out of reach"
