#pragma once
#include <cstdint>

// Floating-point hygiene around calls into plug-in code. Plug-ins unmask x87 exceptions,
// change precision or rounding; the bridge restores one known state before and after.
namespace sidecar {

constexpr uint16_t kFpuControlWord = 0x033F; // all x87 exceptions masked, 64-bit precision, round to nearest
constexpr uint16_t kFpuTruncControlWord = 0x0F3F; // the same, rounding toward zero
constexpr uint32_t kSseControlStatus = 0x9F80; // all SSE exceptions masked, round to nearest, flush-to-zero

// The control-word bits that carry meaning: exception masks, precision and rounding control.
// Real processors read reserved bit 6 back as 1 (0x037F after loading 0x033F); emulators
// return what was loaded. Compare control words through this mask only.
constexpr uint16_t kFpuMeaningfulBits = 0x0F3F;
// MXCSR without its sticky exception flags (bits 0-5), which any inexact operation sets.
constexpr uint32_t kSseControlBits = ~uint32_t(0x3F);

constexpr uint16_t FpuControlMeaning(uint16_t word) {
    return word & kFpuMeaningfulBits;
}

// Clears pending x87 exceptions, loads kFpuControlWord, then kSseControlStatus into MXCSR.
void ResetFpuState();

// Converts with rounding toward zero whatever the caller's rounding mode; leaves kFpuControlWord loaded.
int32_t TruncSingle(float x);

// Current x87 control word and MXCSR, for checks and diagnostics.
uint16_t ReadFpuControlWord();
uint32_t ReadSseControlStatus();
void LoadFpuControlWord(uint16_t word);

} // namespace sidecar
