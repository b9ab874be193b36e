#!/usr/bin/env bash
# Checks the DSP kit as linked into the firmware image, for what the self-test verdict rests on: the last bit
# of every result is the same on the target as on the host.
#  - Every kit source was compiled with contraction off (-ffp-contract=off, the last such option in the
#    compile unit's recorded command line): the compiler then fuses nothing on its own, and every fused
#    multiply-add in the image is one the source writes as std::fma, which the host computes exactly alike.
#  - The magnitude and maximum steps have no fused multiply-add at all (their results are defined by
#    separately rounded products and sums); the transform's fused operations are its explicit std::fma.
#  - The magnitude step's square root is the VSQRT.F32 instruction (correctly rounded, no library call, no
#    errno path), and no kit routine calls out.
# That the two sides then agree bit for bit is checked on the board (the self-test's spectrum and magnitudes
# against the host kit's).
# Usage: check_target_dsp.sh <firmware.elf>. Exit 77 (skipped) when the image has not been built.
set -euo pipefail
elf="$1"
if [[ ! -f "$elf" ]]; then
  echo "no firmware image at $elf: build the target preset first"
  exit 77
fi
status=0

# Compile units: the producer line comes before the name line of each unit.
units="$(arm-none-eabi-readelf --debug-dump=info "$elf" 2>/dev/null |
  awk '/DW_AT_producer/ {producer = $0} /DW_AT_name/ && /\.cpp$/ && producer != "" {print $NF "\t" producer; producer = ""}')"
for source in arm_cfft_f32.cpp arm_cmplx_mag_f32.cpp arm_max_f32.cpp; do
  producer="$(grep -E "/platform/dsp/$source"$'\t' <<<"$units" | cut -f2- || true)"
  if [[ -z "$producer" ]]; then
    echo "FAIL: no debug record of platform/dsp/$source in $elf (built without -g?)"
    status=1
    continue
  fi
  contract="$(grep -oE -- '-ffp-contract=[a-z]+' <<<"$producer" | tail -n 1 || true)"
  if [[ "$contract" != "-ffp-contract=off" ]]; then
    echo "FAIL: platform/dsp/$source was compiled with ${contract:-no -ffp-contract option}, not -ffp-contract=off"
    status=1
  fi
done

for function in arm_cfft_f32 arm_cmplx_mag_f32 arm_max_f32; do
  listing="$(arm-none-eabi-objdump -d --no-show-raw-insn --disassemble="$function" "$elf" | sed -n "/<$function>:/,\$p")"
  if [[ -z "$listing" ]]; then
    echo "FAIL: $function is not in $elf"
    status=1
    continue
  fi
  if [[ "$function" != arm_cfft_f32 ]] && grep -Eq '\bv(fma|fms|fnma|fnms)\b' <<<"$listing"; then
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
  echo "DSP kit in $elf: built with -ffp-contract=off, fused multiply-add only where the transform writes it," \
    "vsqrt.f32 present, no calls"
fi
exit $status
