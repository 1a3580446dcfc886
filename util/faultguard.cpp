#include "util/faultguard.h"

#include <cstdio>

#if defined(__i386__)
#include <windows.h>

#include "util/fpu.h"
#endif

namespace sidecar {

namespace {
const char* FaultName(uint32_t code) {
    switch (code) {
    case kFaultAccessViolation:
        return "Access violation";
    case kFaultIntegerDivideByZero:
        return "Integer division by zero";
    case kFaultIllegalInstruction:
        return "Illegal instruction";
    case kFaultForeignCppException:
        return "C++ exception of foreign code";
    case 0xC0000095:
        return "Integer overflow";
    case 0xC0000096:
        return "Privileged instruction";
    case 0xC00000FD:
        return "Stack overflow";
    case 0xC000008C:
        return "Array bounds exceeded";
    case 0xC000008D:
    case 0xC000008E:
    case 0xC000008F:
    case 0xC0000090:
    case 0xC0000091:
    case 0xC0000092:
    case 0xC0000093:
        return "Floating-point exception";
    case 0x80000003:
        return "Breakpoint";
    default:
        return "Exception";
    }
}
} // namespace

std::string DescribeFault(uint32_t code, uintptr_t address, uint32_t accessKind, uintptr_t accessAddress) {
    char text[160];
    int length = std::snprintf(text, sizeof text, "%s at address 0x%08llX", FaultName(code),
                               static_cast<unsigned long long>(address));
    if (code == kFaultAccessViolation) {
        const char* access = accessKind == 1 ? "write" : accessKind == 8 ? "execution" : "read";
        length += std::snprintf(text + length, sizeof text - length, ", %s of address 0x%08llX", access,
                                static_cast<unsigned long long>(accessAddress));
    }
    std::snprintf(text + length, sizeof text - length, " (exception code 0x%08X)",
                  static_cast<unsigned>(code));
    return text;
}

TPluginFault::TPluginFault(uint32_t code, uintptr_t address, uint32_t accessKind, uintptr_t accessAddress)
    : std::runtime_error(DescribeFault(code, address, accessKind, accessAddress)), FCode(code),
      FAddress(address) {}

#if defined(__i386__)

namespace detail {
namespace {

// An x86 exception registration record as the system walks it from fs:[0]. The system calls handlers
// with the C calling convention (the SDK's EXCEPTION_ROUTINE type says stdcall), so we declare our own.
struct TSehRecord {
    TSehRecord* Next;
    EXCEPTION_DISPOSITION(__cdecl* Handler)(EXCEPTION_RECORD*, void*, CONTEXT*, void*);
};

// The record comes first so that the handler's establisher frame is the whole guard frame.
struct TGuardFrame {
    TSehRecord Record;
    void* Resume[5]; // __builtin_setjmp buffer
    TFaultInfo Fault;
    bool Unwinding;
};

TSehRecord* ReadChainHead() {
    TSehRecord* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void WriteChainHead(TSehRecord* head) {
    asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// RtlUnwind does not preserve ebx, esi, edi and ebp on every Windows version (the other compiler's
// runtime saves them around it too), so the call is made by hand with all four saved.
__attribute__((noinline)) void UnwindUpTo(TSehRecord* target, EXCEPTION_RECORD* record) {
    void* unwind = reinterpret_cast<void*>(&RtlUnwind);
    asm volatile("pushl %%ebp\n\t"
                 "pushl %%ebx\n\t"
                 "pushl %%esi\n\t"
                 "pushl %%edi\n\t"
                 "pushl $0\n\t"  // ReturnValue
                 "pushl %1\n\t"  // ExceptionRecord
                 "pushl $1f\n\t" // TargetIp
                 "pushl %0\n\t"  // TargetFrame
                 "call *%2\n"
                 "1:\n\t"
                 "popl %%edi\n\t"
                 "popl %%esi\n\t"
                 "popl %%ebx\n\t"
                 "popl %%ebp"
                 :
                 : "r"(target), "r"(record), "r"(unwind)
                 : "eax", "ecx", "edx", "memory", "cc");
}

// Informational codes (severity 01, e.g. debug output, thread names) are raised by code that expects
// them to be continued; everything else that reaches us was not handled by the plug-in.
bool IsFault(uint32_t code) {
    return (code >> 30) != 1;
}

EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* record, void* establisher, CONTEXT*, void*) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    if (!IsFault(record->ExceptionCode)) return ExceptionContinueSearch;

    TGuardFrame* frame = static_cast<TGuardFrame*>(establisher);
    if (!frame->Unwinding) {
        frame->Unwinding = true;
        frame->Fault.Code = record->ExceptionCode;
        frame->Fault.Address = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
        if (record->ExceptionCode == kFaultAccessViolation && record->NumberParameters >= 2) {
            frame->Fault.AccessKind = static_cast<uint32_t>(record->ExceptionInformation[0]);
            frame->Fault.AccessAddress = record->ExceptionInformation[1];
        }
        // The plug-in's records (and the dispatcher's) above ours get their unwind call and leave the chain.
        UnwindUpTo(&frame->Record, record);
    }
    // Also reached when the unwind itself raised (a plug-in record out of stack order, an unwind handler
    // that faults): unwinding again would recurse until the stack is gone, so the rest above us is dropped.
    WriteChainHead(frame->Record.Next);
    __builtin_longjmp(frame->Resume, 1);
}

} // namespace

bool RunGuarded(void (*body)(void*), void* context, TFaultInfo& fault) noexcept {
    TGuardFrame frame{}; // on the stack: the dispatcher ignores records that are not
    frame.Record.Handler = GuardHandler;
    frame.Record.Next = ReadChainHead();
    if (__builtin_setjmp(frame.Resume)) {
        // Back from GuardHandler: the plug-in's frames are gone and our record is off the chain.
        // The plug-in may have left values on the x87 stack; fninit empties it before the reset.
        asm volatile("fninit");
        ResetFpuState();
        fault = frame.Fault;
        return false;
    }
    WriteChainHead(&frame.Record);
    body(context);
    WriteChainHead(frame.Record.Next);
    ResetFpuState();
    return true;
}

} // namespace detail

#endif // __i386__

} // namespace sidecar
