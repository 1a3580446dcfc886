#include <gtest/gtest.h>

#include <windows.h>

#include <cpuid.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "util/faultguard.h"
#include "util/fpu.h"

using namespace sidecar;

namespace {

// Stand-ins for plug-in code. The faults go through volatile data so that the optimiser cannot
// remove or fold them, and the functions are reached through pointers, never inlined.
volatile uintptr_t gBadAddress = 0x10;
volatile int gZero = 0;

__attribute__((noinline)) void WriteToBadAddress() {
    *reinterpret_cast<volatile int*>(gBadAddress) = 1;
}
__attribute__((noinline)) void ReadFromBadAddress() {
    (void)*reinterpret_cast<volatile int*>(gBadAddress);
}
__attribute__((noinline)) void DivideByZero() {
    volatile int dividend = 7;
    volatile int quotient = dividend / gZero;
    (void)quotient;
}
__attribute__((noinline)) void ExecuteIllegalInstruction() {
    asm volatile("ud2");
}
// What another compiler's runtime does for `throw` that nothing in the plug-in catches.
__attribute__((noinline)) void ThrowForeignCppException() {
    const ULONG_PTR arguments[3] = {0x19930520, 0, 0};
    RaiseException(kFaultForeignCppException, EXCEPTION_NONCONTINUABLE, 3, arguments);
}
__attribute__((noinline)) void LoadPluginControlWordThenFault() {
    LoadFpuControlWord(0x027F);
    ExecuteIllegalInstruction();
}
// Leaves all eight x87 registers in use, as a plug-in faulting in the middle of a computation can.
// (Wine under the emulator already hands the handler an empty x87 stack; nothing promises that elsewhere.)
__attribute__((noinline)) void FillX87StackThenFault() {
    asm volatile("fld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tud2");
}

// On machines without 32-bit execution the tests run under qemu's user-mode emulator. It hands Wine
// signal contexts without the trap number (trapno is -1), so Wine cannot tell the fault apart: it reports
// an access violation as an illegal instruction and an integer division by zero as an invalid
// floating-point operation. The guard passes on what it is told.
bool UnderQemuEmulator() {
    unsigned eax, ebx, ecx, edx;
    __cpuid(1, eax, ebx, ecx, edx);
    if (!(ecx & (1u << 31))) return false; // no hypervisor leaf
    __cpuid(0x40000000, eax, ebx, ecx, edx);
    char vendor[12];
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &ecx, 4);
    std::memcpy(vendor + 8, &edx, 4);
    return std::memcmp(vendor, "TCGTCGTCGTCG", 12) == 0;
}

uint32_t ExpectedCode(uint32_t code) {
    static const bool emulated = UnderQemuEmulator();
    if (!emulated) return code;
    if (code == kFaultAccessViolation) return kFaultIllegalInstruction;
    if (code == kFaultIntegerDivideByZero) return 0xC0000090;
    return code;
}

void* ChainHead() {
    void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

float AddOnesOnX87() {
    float sum = 0;
    asm volatile("fld1\n\tfld1\n\tfaddp\n\tfstps %0" : "=m"(sum));
    return sum;
}

template <typename F> uint32_t CodeOfGuardedCall(F&& plugin) {
    try {
        GuardedCall(plugin);
    } catch (const TPluginFault& fault) {
        return fault.Code();
    }
    return 0;
}

// Every test leaves the thread's exception chain as it found it: a guard that forgets its record
// leaves a dangling pointer into a dead frame there.
class FaultGuard : public ::testing::Test {
protected:
    void SetUp() override { FChainHead = ChainHead(); }
    void TearDown() override { EXPECT_EQ(ChainHead(), FChainHead); }

private:
    void* FChainHead = nullptr;
};

TEST_F(FaultGuard, EachFaultArrivesAsPluginFaultNamingItsKindAndAddress) {
    struct Case {
        void (*plugin)();
        uint32_t code;
        const char* message; // start of what() for the code the hardware raised
        bool addressInsidePlugin;
    } cases[] = {
        {WriteToBadAddress, kFaultAccessViolation, "Access violation at address 0x", true},
        {ReadFromBadAddress, kFaultAccessViolation, "Access violation at address 0x", true},
        {DivideByZero, kFaultIntegerDivideByZero, "Integer division by zero at address 0x", true},
        {ExecuteIllegalInstruction, kFaultIllegalInstruction, "Illegal instruction at address 0x", true},
        {ThrowForeignCppException, kFaultForeignCppException, "C++ exception of foreign code at address 0x",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            GuardedCall(c.plugin);
            ADD_FAILURE() << "no fault";
        } catch (const TPluginFault& fault) {
            const uint32_t expected = ExpectedCode(c.code);
            EXPECT_EQ(fault.Code(), expected);
            char code[32], address[32];
            std::snprintf(code, sizeof code, " (exception code 0x%08X)", static_cast<unsigned>(expected));
            std::snprintf(address, sizeof address, " at address 0x%08X",
                          static_cast<unsigned>(fault.Address()));
            const std::string what = fault.what();
            if (expected == c.code) {
                EXPECT_EQ(what.rfind(c.message, 0), 0u) << what;
            }
            EXPECT_NE(what.find(address), std::string::npos) << what;
            EXPECT_NE(what.find(code), std::string::npos) << what;
            if (c.addressInsidePlugin) {
                const uintptr_t start = reinterpret_cast<uintptr_t>(c.plugin);
                EXPECT_GE(fault.Address(), start) << what;
                EXPECT_LT(fault.Address(), start + 64) << what;
            }
        }
    }
}

TEST_F(FaultGuard, AccessViolationSaysWhatWasTouched) {
    if (ExpectedCode(kFaultAccessViolation) != kFaultAccessViolation)
        GTEST_SKIP() << "the emulator's Wine reports no access violations";
    struct Case {
        void (*plugin)();
        const char* access;
    } cases[] = {
        {WriteToBadAddress, ", write of address 0x00000010 "},
        {ReadFromBadAddress, ", read of address 0x00000010 "},
    };
    for (const Case& c : cases) {
        try {
            GuardedCall(c.plugin);
            ADD_FAILURE() << "no fault";
        } catch (const TPluginFault& fault) {
            EXPECT_NE(std::string(fault.what()).find(c.access), std::string::npos) << fault.what();
        }
    }
}

TEST_F(FaultGuard, ResultsAndOurOwnExceptionsPassThrough) {
    EXPECT_EQ(GuardedCall([] { return 42; }), 42);
    EXPECT_EQ(GuardedCall([] { return std::string("kept"); }), "kept");

    int target = 0;
    int& same = GuardedCall([&]() -> int& { return target; });
    EXPECT_EQ(&same, &target);

    bool ran = false;
    GuardedCall([&] { ran = true; });
    EXPECT_TRUE(ran);

    // Thrown by our own code inside the guard: arrives as itself, not as a plug-in fault.
    EXPECT_THROW(GuardedCall([]() -> int { throw std::invalid_argument("ours"); }), std::invalid_argument);
}

TEST_F(FaultGuard, ManyFaultsInARowThenANormalCall) {
    void (*const plugins[])() = {WriteToBadAddress, DivideByZero, ExecuteIllegalInstruction,
                                 ThrowForeignCppException};
    const uint32_t codes[] = {kFaultAccessViolation, kFaultIntegerDivideByZero, kFaultIllegalInstruction,
                              kFaultForeignCppException};
    int caught = 0;
    for (int i = 0; i < 200; ++i)
        if (CodeOfGuardedCall(plugins[i % 4]) == ExpectedCode(codes[i % 4])) ++caught;
    EXPECT_EQ(caught, 200);
    EXPECT_EQ(GuardedCall([] { return 7; }), 7);
}

TEST_F(FaultGuard, NestedGuardsEachCatchTheirOwnFault) {
    // Inner fault handled inside the outer call, which then returns normally.
    EXPECT_EQ(GuardedCall([] {
                  return CodeOfGuardedCall(DivideByZero) == ExpectedCode(kFaultIntegerDivideByZero) ? 1 : 0;
              }),
              1);

    // Inner fault not handled by the outer call: arrives at the outer caller as it was.
    try {
        GuardedCall([] { GuardedCall(ExecuteIllegalInstruction); });
        ADD_FAILURE() << "no fault";
    } catch (const TPluginFault& fault) {
        EXPECT_EQ(fault.Code(), kFaultIllegalInstruction);
    }

    // Inner call returned normally, then the outer code faults: the outer guard is still in place.
    EXPECT_EQ(CodeOfGuardedCall([] {
                  GuardedCall([] { return 1; });
                  WriteToBadAddress();
              }),
              ExpectedCode(kFaultAccessViolation));
}

// A record like the ones another compiler's plug-in registers for its own __try blocks and destructors.
struct TPluginRecord {
    TPluginRecord* Next;
    EXCEPTION_DISPOSITION(__cdecl* Handler)(EXCEPTION_RECORD*, void*, CONTEXT*, void*);
    int* Searches;
    int* Unwinds;
};

EXCEPTION_DISPOSITION __cdecl PluginHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT*, void*) {
    TPluginRecord* own = static_cast<TPluginRecord*>(frame);
    ++*(record->ExceptionFlags & EXCEPTION_UNWINDING ? own->Unwinds : own->Searches);
    return ExceptionContinueSearch;
}

__attribute__((noinline)) void FaultUnderRecord(TPluginRecord* own) {
    own->Next = static_cast<TPluginRecord*>(ChainHead());
    asm volatile("movl %0, %%fs:0" : : "r"(own) : "memory");
    WriteToBadAddress();
}

__attribute__((noinline)) void FaultUnderOwnRecord(int* searches, int* unwinds) {
    TPluginRecord own{nullptr, PluginHandler, searches, unwinds}; // in the plug-in's frame, as it should be
    FaultUnderRecord(&own);
}

TEST_F(FaultGuard, PluginRecordsSeeTheFaultFirstAndAreUnwound) {
    int searches = 0, unwinds = 0;
    EXPECT_EQ(CodeOfGuardedCall([&] { FaultUnderOwnRecord(&searches, &unwinds); }),
              ExpectedCode(kFaultAccessViolation));
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(unwinds, 1);
}

TEST_F(FaultGuard, BrokenPluginRecordDoesNotStopTheGuard) {
    // A record in a frame older than the guard's: the unwind refuses it and raises again.
    int searches = 0, unwinds = 0;
    TPluginRecord misplaced{nullptr, PluginHandler, &searches, &unwinds};
    EXPECT_EQ(CodeOfGuardedCall([&] { FaultUnderRecord(&misplaced); }), ExpectedCode(kFaultAccessViolation));
    EXPECT_EQ(GuardedCall([] { return 3; }), 3);
}

TEST_F(FaultGuard, FloatingPointStateIsOursAfterTheCall) {
    struct Case {
        const char* name;
        void (*plugin)();
    } cases[] = {
        {"control word changed, then a fault", LoadPluginControlWordThenFault},
        {"control word changed, normal return", [] { LoadFpuControlWord(0x027F); }},
        {"x87 stack left full by a fault", FillX87StackThenFault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            GuardedCall(c.plugin);
        } catch (const TPluginFault&) {
        }
        EXPECT_EQ(FpuControlMeaning(ReadFpuControlWord()), FpuControlMeaning(kFpuControlWord));
        EXPECT_EQ(ReadSseControlStatus() & kSseControlBits, kSseControlStatus);
        EXPECT_EQ(AddOnesOnX87(), 2.0f);
    }
}

TEST_F(FaultGuard, TwoThreadsFaultAtTheSameTime) {
    // Each thread's first fault happens only once both threads are inside a guarded call.
    std::atomic<int> insideGuard{0};
    struct Result {
        int caught = 0;
        bool chainRestored = false;
    } results[2];

    auto worker = [&](Result& result, void (*plugin)(), uint32_t code) {
        void* head = ChainHead();
        int caught = 0;
        for (int i = 0; i < 50; ++i) {
            try {
                GuardedCall([&] {
                    if (i == 0) {
                        ++insideGuard;
                        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                        while (insideGuard < 2 && std::chrono::steady_clock::now() < deadline)
                            std::this_thread::yield();
                    }
                    plugin();
                });
            } catch (const TPluginFault& fault) {
                if (fault.Code() == ExpectedCode(code)) ++caught;
            }
        }
        result.caught = caught;
        result.chainRestored = ChainHead() == head;
    };
    std::thread first(worker, std::ref(results[0]), WriteToBadAddress, kFaultAccessViolation);
    std::thread second(worker, std::ref(results[1]), DivideByZero, kFaultIntegerDivideByZero);
    first.join();
    second.join();

    EXPECT_EQ(insideGuard, 2);
    for (const Result& r : results) {
        EXPECT_EQ(r.caught, 50);
        EXPECT_TRUE(r.chainRestored);
    }
}

} // namespace
