#!/usr/bin/env bash
# The in-process servers under Wine with the hosts that use them: regsvr32 registers both DLLs
# and writes the registry entries, VBScript creates the classes by ProgID and drives them by
# late binding, a C++ host binds early through the public header, regsvr32 /u removes the
# entries again. Runs in the prefix WINEPREFIX names; without WINEPREFIX, in a fresh one made
# for the run. Arguments: the folder of the DLLs, the fixtures folder, the VBScript host, the
# early-binding host.
set -euo pipefail
bin=$1 fixtures=$2 script=$3 host=$4
# No debugger: a crashing host must end with a failing exit code (see scripts/wine-run.sh).
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvi-hosts.XXXXXX")
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$work/prefix
  trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
win() { winepath -w "$1" 2>/dev/null; }
fail() { echo "FAILED: $*" >&2; exit 1; }

# Values as "reg query" lists them: NAME  REG_SZ  VALUE; the default value is "(Default)".
value() { wine reg query "$1" ${2:+/v "$2"} 2>/dev/null | tr -d '\r' | awk -v n="${2:-(Default)}" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }
expect_value() { local got; got=$(value "$1" "${3:-}" || true); [ "$got" = "$2" ] || fail "$1 ${3:-(Default)} is '$got', not '$2'"; }
expect_gone() { ! wine reg query "$1" >/dev/null 2>&1 || fail "$1 is still there"; }

file4='{A3C38F87-1238-4FAE-884E-CBB89A7820A8}'
editor='{B69CAE1A-4B8B-4472-A6C2-D83994D2993A}'
libid='{4C92962F-E579-4599-B4B5-7740AC8790BD}'
converter='{75724698-0312-4AE4-AB60-DC23333527F2}'
medialib='{E76B2897-53A3-46E0-BB46-15E12126B4C7}'

for dll in OrviMediaCore OrviAudioFile4; do
  wine regsvr32 /s "$(win "$bin/$dll.dll")" || fail "regsvr32 $dll.dll"
done
module=$(win "$bin/OrviAudioFile4.dll")
expect_value 'HKCR\OrviAudioFile4.AudioFile4' 'CAudioFile4 Object'
expect_value 'HKCR\OrviAudioFile4.AudioFile4\CLSID' "$file4"
expect_value 'HKCR\OrviAudioFile4.AudioFile4\CurVer' 'OrviAudioFile4.AudioFile4.1'
expect_value 'HKCR\OrviAudioFile4.AudioFile4.1\CLSID' "$file4"
expect_value 'HKCR\OrviAudioFile4.AudioFile4TagEditor\CurVer' 'OrviAudioFile4.AudioFile4TagEditor.1'
expect_value "HKCR\\CLSID\\$file4" 'CAudioFile4 Object'
expect_value "HKCR\\CLSID\\$file4" "$libid" AppID
expect_value "HKCR\\CLSID\\$file4\\ProgID" 'OrviAudioFile4.AudioFile4.1'
expect_value "HKCR\\CLSID\\$file4\\VersionIndependentProgID" 'OrviAudioFile4.AudioFile4'
expect_value "HKCR\\CLSID\\$file4\\InprocServer32" "$module"
expect_value "HKCR\\CLSID\\$file4\\InprocServer32" apartment ThreadingModel
expect_value "HKCR\\CLSID\\$file4\\TypeLib" "$libid"
wine reg query "HKCR\\CLSID\\$file4\\Programmable" >/dev/null 2>&1 || fail "no Programmable key"
expect_value "HKCR\\CLSID\\$editor" 'CAudioFile4TagEditor Object'
expect_value "HKCR\\AppID\\$libid" 'OrviAudioFile4'
expect_value 'HKCR\AppID\OrviAudioFile4.DLL' "$libid" AppID
expect_value "HKCR\\TypeLib\\$libid\\1.0" 'OrviAudioFile4 1.0 Type Library'
expect_value "HKCR\\CLSID\\$converter\\InprocServer32" "$(win "$bin/OrviMediaCore.dll")"
expect_value "HKCR\\TypeLib\\$medialib\\1.0" 'OrviMediaCore 1.0 Type Library'
expect_value "HKCR\\TypeLib\\$medialib\\1.0\\0\\win32" "$(win "$bin/OrviMediaCore.dll")"

wine cscript //nologo "$(win "$script")" "$(win "$fixtures")" "$(win "$work")\\written.wav" | tr -d '\r' |
  tee "$work/vbs.txt"
grep -qx ok "$work/vbs.txt" || fail "the VBScript host"

mkdir -p "$work/host"
wine "$host" "$(win "$fixtures")" "$(win "$work/host")" | tr -d '\r' | tee "$work/host.txt"
grep -qx ok "$work/host.txt" || fail "the early-binding host"

for dll in OrviAudioFile4 OrviMediaCore; do
  wine regsvr32 /u /s "$(win "$bin/$dll.dll")" || fail "regsvr32 /u $dll.dll"
done
for key in "CLSID\\$file4" "CLSID\\$editor" OrviAudioFile4.AudioFile4 OrviAudioFile4.AudioFile4.1 \
  OrviAudioFile4.AudioFile4TagEditor OrviAudioFile4.AudioFile4TagEditor.1 "AppID\\$libid" AppID\\OrviAudioFile4.DLL \
  "TypeLib\\$libid" "CLSID\\$converter" "TypeLib\\$medialib"; do
  expect_gone "HKCR\\$key"
done
wine reg query 'HKCR\CLSID' >/dev/null 2>&1 || fail "the CLSID key went too"
wine reg query 'HKCR\AppID' >/dev/null 2>&1 || fail "the AppID key went too"
echo "server hosts: ok"
