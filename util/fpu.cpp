#include "util/fpu.h"

namespace sidecar {

namespace {
bool CpuHasSse() {
#if defined(__x86_64__)
    return true;
#else
    static const bool hasSse = [] { return __builtin_cpu_supports("sse"); }();
    return hasSse;
#endif
}

void LoadSseControlStatus(uint32_t value) {
    if (CpuHasSse()) asm volatile("ldmxcsr %0" : : "m"(value));
}
} // namespace

void LoadFpuControlWord(uint16_t word) {
    asm volatile("fldcw %0" : : "m"(word));
}

uint16_t ReadFpuControlWord() {
    uint16_t word = 0;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

uint32_t ReadSseControlStatus() {
    uint32_t value = 0;
    if (CpuHasSse()) asm volatile("stmxcsr %0" : "=m"(value));
    return value;
}

void ResetFpuState() {
    asm volatile("fnclex");
    LoadFpuControlWord(kFpuControlWord);
    LoadSseControlStatus(kSseControlStatus);
}

int32_t TruncSingle(float x) {
    // fistp rounds by the control word; the compiler's own conversion may not use x87 at all.
    int32_t result = 0;
    LoadFpuControlWord(kFpuTruncControlWord);
    asm volatile("flds %1\n\tfistpl %0" : "=m"(result) : "m"(x));
    LoadFpuControlWord(kFpuControlWord);
    return result;
}

} // namespace sidecar
