#pragma once
#include <cstdint>

// Floating-point hygiene around calls into plug-in code. Plug-ins unmask x87 exceptions,
// change precision or rounding; the bridge restores one known state before and after.
namespace sidecar {

constexpr uint16_t kFpuControlWord = 0x033F; // all x87 exceptions masked, 64-bit precision, round to nearest
constexpr uint16_t kFpuTruncControlWord = 0x0F3F; // the same, rounding toward zero
constexpr uint32_t kSseControlStatus = 0x9F80; // all SSE exceptions masked, round to nearest, flush-to-zero

// Clears pending x87 exceptions, loads kFpuControlWord, then kSseControlStatus into MXCSR.
void ResetFpuState();

// Converts with rounding toward zero whatever the caller's rounding mode; leaves kFpuControlWord loaded.
int32_t TruncSingle(float x);

// Current x87 control word and MXCSR, for checks and diagnostics.
uint16_t ReadFpuControlWord();
uint32_t ReadSseControlStatus();
void LoadFpuControlWord(uint16_t word);

} // namespace sidecar
