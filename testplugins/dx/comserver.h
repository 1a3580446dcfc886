#pragma once
// What every DirectX test filter DLL answers: its class factory and registration entry points.
// Each DLL defines its table of classes (kFilterClasses).
#include <atomic>

#include <windows.h>

#include <objbase.h>
#include <olectl.h>

struct TFilterClass {
    CLSID Id;
    const wchar_t* Name;
    // A new filter with one reference for the caller, as IUnknown.
    IUnknown* (*Create)();
    // Property pages are COM classes too, but no filters.
    bool ListedAsFilter = true;
};
extern const TFilterClass kFilterClasses[];
extern const int kFilterClassCount;

// Objects alive in this DLL, for DllCanUnloadNow.
extern std::atomic<long> gObjectCount;
