#pragma once
// The fault guard: every call into plug-in code goes through GuardedCall.
//
// Why: a plug-in that faults (access violation, division by zero, illegal instruction) or lets one of
// its own C++ exceptions escape (code 0xE06D7363, raised by another compiler's runtime) raises a Win32
// structured exception. Our i686 toolchain unwinds C++ exceptions with DWARF tables, so neither a
// try/catch nor a C++ exception can cross the plug-in's frames. GuardedCall registers a record on the
// thread's fs:[0] chain around the call; its handler lets the plug-in's own handlers unwind their
// frames (RtlUnwind), unlinks the record and jumps back into the still-live guard frame, which resets
// the floating-point state and throws TPluginFault. The caller logs it and goes on serving.
//
// What a jump out of the plug-in cannot do: run destructors of our own frames between the guard and
// the plug-in. Keep the guarded function a thin call: no locks, strings or other objects with
// destructors alive inside it while the plug-in runs.
//
// Only the 32-bit bridge calls plug-ins, so GuardedCall exists for i686 only; the x86_64 tree has
// TPluginFault (for messages) but no guard, and any use there fails to compile.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace sidecar {

constexpr uint32_t kFaultAccessViolation = 0xC0000005;
constexpr uint32_t kFaultIntegerDivideByZero = 0xC0000094;
constexpr uint32_t kFaultIllegalInstruction = 0xC000001D;
constexpr uint32_t kFaultForeignCppException = 0xE06D7363; // thrown by the other compiler's C++ runtime

// A structured exception that left plug-in code. what() names the fault, its address and its code.
class TPluginFault : public std::runtime_error {
public:
    // accessKind/accessAddress: for access violations, what was touched (0 read, 1 write, 8 execute).
    TPluginFault(uint32_t code, uintptr_t address, uint32_t accessKind = 0, uintptr_t accessAddress = 0);
    uint32_t Code() const { return FCode; }
    uintptr_t Address() const { return FAddress; }

private:
    uint32_t FCode;
    uintptr_t FAddress;
};

// Message of a fault, e.g. "Access violation at address 0x0040123A, write of address 0x00000010
// (exception code 0xC0000005)".
std::string DescribeFault(uint32_t code, uintptr_t address, uint32_t accessKind, uintptr_t accessAddress);

#if defined(__i386__)

namespace detail {
struct TFaultInfo {
    uint32_t Code = 0;
    uintptr_t Address = 0;
    uint32_t AccessKind = 0;
    uintptr_t AccessAddress = 0;
};

// Runs body(context) under a record on the fs:[0] chain. Returns false, with the fault filled in, if a
// structured exception left body; fs:[0] and the floating-point state are restored on both paths.
// body must not throw (GuardedCall's thunk catches everything first).
bool RunGuarded(void (*body)(void*), void* context, TFaultInfo& fault) noexcept;
} // namespace detail

// Calls f() and returns its result. A structured exception leaving f becomes TPluginFault here;
// a C++ exception thrown by f itself (our code) passes through unchanged.
template <typename F> auto GuardedCall(F&& f) -> decltype(f()) {
    using TResult = decltype(f());
    using TStored = std::conditional_t<std::is_reference_v<TResult>,
                                       std::reference_wrapper<std::remove_reference_t<TResult>>, TResult>;
    struct TCall {
        std::remove_reference_t<F>* Function = nullptr;
        std::conditional_t<std::is_void_v<TResult>, bool, std::optional<TStored>> Result{};
        std::exception_ptr Error;
    } call;
    call.Function = &f;

    // Our own C++ exceptions are parked here and rethrown once the record is off the chain.
    auto thunk = [](void* context) {
        TCall& c = *static_cast<TCall*>(context);
        try {
            if constexpr (std::is_void_v<TResult>)
                (*c.Function)();
            else
                c.Result.emplace((*c.Function)());
        } catch (...) {
            c.Error = std::current_exception();
        }
    };

    detail::TFaultInfo fault;
    if (!detail::RunGuarded(thunk, &call, fault))
        throw TPluginFault(fault.Code, fault.Address, fault.AccessKind, fault.AccessAddress);
    if (call.Error) std::rethrow_exception(call.Error);
    if constexpr (!std::is_void_v<TResult>) return static_cast<TResult>(*call.Result);
}

#endif // __i386__

} // namespace sidecar
