#pragma once
// What every DirectX test filter DLL answers: its class factory and registration entry points.
// Each filter file defines kFilterClassId, kFilterName and CreateFilter().
#include <atomic>

#include <windows.h>

#include <objbase.h>
#include <olectl.h>

extern const CLSID kFilterClassId;
extern const wchar_t kFilterName[];
// A new filter with one reference for the caller, as IUnknown.
IUnknown* CreateFilter();

// Objects alive in this DLL, for DllCanUnloadNow.
extern std::atomic<long> gObjectCount;
