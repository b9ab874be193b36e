#!/usr/bin/env bash
# Checks the DSP kit as linked into the firmware image: the magnitude step's square root is the VSQRT.F32
# instruction (correctly rounded, no library call, no errno path) and no DSP routine uses a fused
# multiply-add, which would change the last bit the self-test verdict rests on.
# Usage: check_target_dsp.sh <firmware.elf>. Exit 77 (skipped) when the image has not been built.
set -euo pipefail
elf="$1"
if [[ ! -f "$elf" ]]; then
  echo "no firmware image at $elf: build the target preset first"
  exit 77
fi
status=0
for function in arm_cfft_f32 arm_cmplx_mag_f32 arm_max_f32; do
  listing="$(arm-none-eabi-objdump -d --no-show-raw-insn --disassemble="$function" "$elf" | sed -n "/<$function>:/,\$p")"
  if [[ -z "$listing" ]]; then
    echo "FAIL: $function is not in $elf"
    status=1
    continue
  fi
  if grep -Eq '\bv(fma|fms|fnma|fnms)\b' <<<"$listing"; then
    echo "FAIL: $function uses a fused multiply-add"
    status=1
  fi
  if grep -Eq '\bbl(x)?\b' <<<"$listing"; then
    echo "FAIL: $function calls out:"
    grep -E '\bbl(x)?\b' <<<"$listing"
    status=1
  fi
done
if ! arm-none-eabi-objdump -d --disassemble=arm_cmplx_mag_f32 "$elf" | grep -q 'vsqrt.f32'; then
  echo "FAIL: arm_cmplx_mag_f32 has no vsqrt.f32"
  status=1
fi
if [[ $status -eq 0 ]]; then
  echo "DSP kit in $elf: vsqrt.f32 present, no fused multiply-add, no calls"
fi
exit $status
