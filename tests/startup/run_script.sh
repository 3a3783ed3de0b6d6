#!/usr/bin/env bash
# run.sh builds in the project folder and runs the program in the caller's
# folder with the caller's arguments. A copy of run.sh in a stand-in project
# whose installer, cmake and program only report where they ran.
set -euo pipefail
src="$1"
t="$(mktemp -d)"
trap 'rm -rf "$t"' EXIT
mkdir -p "$t/project/scripts" "$t/bin" "$t/caller"
cp "$src/run.sh" "$t/project/run.sh"
printf '#!/bin/sh\npwd > "%s/install.pwd"\n' "$t" > "$t/project/scripts/install-deps.sh"
printf '#!/bin/sh\npwd >> "%s/cmake.pwd"\n' "$t" > "$t/bin/cmake"
mkdir -p "$t/project/build"
cat > "$t/project/build/vizo" <<'STUB'
#!/bin/sh
pwd > "$T/vizo.pwd"
printf '%s\n' "$@" > "$T/vizo.args"
STUB
chmod +x "$t/project/build/vizo"
export T="$t"
chmod +x "$t/project/run.sh" "$t/project/scripts/install-deps.sh" "$t/bin/cmake"
cd "$t/caller"
PATH="$t/bin:$PATH" ../project/run.sh -autostart "../my game.d64" > /dev/null 2>&1
fail=0
[ "$(cat "$t/install.pwd")" = "$t/project" ] || { echo "installer ran in $(cat "$t/install.pwd")"; fail=1; }
[ "$(sort -u "$t/cmake.pwd")" = "$t/project" ] || { echo "cmake ran in $(cat "$t/cmake.pwd")"; fail=1; }
[ "$(cat "$t/vizo.pwd")" = "$t/caller" ] || { echo "the program ran in $(cat "$t/vizo.pwd")"; fail=1; }
[ "$(cat "$t/vizo.args")" = "$(printf -- '-autostart\n../my game.d64')" ] || { echo "arguments: $(cat "$t/vizo.args")"; fail=1; }
exit $fail
