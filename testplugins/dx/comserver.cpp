// Class factory and self-registration of one test filter: HKCR\CLSID\{id}\InprocServer32 in the
// registry view of the process that registers it (the 32-bit regsvr32 writes the 32-bit view).
#include "testplugins/dx/comserver.h"

#include <cstdio>
#include <cwchar>

std::atomic<long> gObjectCount{0};

namespace {
HMODULE gModule = nullptr;
// The DirectShow filter category.
const wchar_t kFilterCategory[] = L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}";

// One static factory per table entry, never freed: AddRef and Release return fixed counts and
// change nothing, so the factory outlives every caller. DllGetClassObject sets Class before
// handing a factory out.
class TClassFactory : public IClassFactory {
public:
    const TFilterClass* Class = nullptr;
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
        *ppv = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Create hands back one reference. QueryInterface adds the caller's and Release drops the
    // creator's, so the object keeps only the reference that was asked for. When the interface is
    // not supported, that Release drops the only reference.
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        IUnknown* filter = Class->Create();
        if (!filter) return E_OUTOFMEMORY;
        HRESULT hr = filter->QueryInterface(iid, ppv);
        filter->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};
// Sixteen slots, which is why DllGetClassObject looks at no more than the first 16 classes of the
// table.
TClassFactory gFactories[16];

// Builds a key such as CLSID\{...} from the braced text form StringFromGUID2 writes.
void ClassKey(const CLSID& classId, wchar_t* key, size_t size) {
    wchar_t id[64];
    StringFromGUID2(classId, id, 64);
    std::swprintf(key, size, L"CLSID\\%ls", id);
}
} // namespace

// The module handle is kept so that registration can write this DLL's own path.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) gModule = instance;
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID classId, REFIID iid, void** ppv) {
    for (int i = 0; i < kFilterClassCount && i < 16; ++i)
        if (IsEqualCLSID(classId, kFilterClasses[i].Id)) {
            gFactories[i].Class = &kFilterClasses[i];
            return gFactories[i].QueryInterface(iid, ppv);
        }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Answers S_FALSE while any object counted in gObjectCount is alive, so COM keeps the DLL loaded.
extern "C" HRESULT WINAPI DllCanUnloadNow() {
    return gObjectCount == 0 ? S_OK : S_FALSE;
}

namespace {
// Writes the class key with the name as its default value, then InprocServer32 with the module
// path and ThreadingModel Both. Only a key that cannot be created ends the call with
// SELFREG_E_CLASS.
HRESULT RegisterClass(const TFilterClass& entry) {
    const wchar_t* kFilterName = entry.Name;
    wchar_t key[128], path[MAX_PATH];
    ClassKey(entry.Id, key, 128);
    GetModuleFileNameW(gModule, path, MAX_PATH);
    HKEY classKey, serverKey;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &classKey, nullptr))
        return SELFREG_E_CLASS;
    RegSetValueExW(classKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kFilterName),
                   DWORD((wcslen(kFilterName) + 1) * sizeof(wchar_t)));
    if (RegCreateKeyExW(classKey, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &serverKey,
                        nullptr)) {
        // The class key is closed before returning, so the failure leaves no open handle behind.
        RegCloseKey(classKey);
        return SELFREG_E_CLASS;
    }
    RegSetValueExW(serverKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                   DWORD((wcslen(path) + 1) * sizeof(wchar_t)));
    const wchar_t model[] = L"Both";
    // sizeof model counts the terminating null, which REG_SZ data carries.
    RegSetValueExW(serverKey, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model),
                   sizeof model);
    RegCloseKey(serverKey);
    RegCloseKey(classKey);

    // Property page classes stop here: they are COM classes but are not entered under the filter
    // category.
    if (!entry.ListedAsFilter) return S_OK;
    // Listed among the DirectShow filters, as the published registry layout has it.
    wchar_t id[64], instance[192];
    StringFromGUID2(entry.Id, id, 64);
    // The instance key is the category key followed by Instance\{id}.
    std::swprintf(instance, 192, L"%ls\\Instance\\%ls", kFilterCategory, id);
    HKEY instanceKey;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, instance, 0, nullptr, 0, KEY_WRITE, nullptr, &instanceKey,
                        nullptr))
        return SELFREG_E_CLASS;
    RegSetValueExW(instanceKey, L"FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(kFilterName),
                   DWORD((wcslen(kFilterName) + 1) * sizeof(wchar_t)));
    RegSetValueExW(instanceKey, L"CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(id),
                   DWORD((wcslen(id) + 1) * sizeof(wchar_t)));
    RegCloseKey(instanceKey);
    return S_OK;
}
} // namespace

extern "C" HRESULT WINAPI DllRegisterServer() {
    for (int i = 0; i < kFilterClassCount; ++i)
        if (HRESULT hr = RegisterClass(kFilterClasses[i]); FAILED(hr)) return hr;
    return S_OK;
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    // Deletes the class tree and the category instance key of every class, pages included, whose
    // instance key was never written; the results are not looked at, so the call reports S_OK.
    for (int i = 0; i < kFilterClassCount; ++i) {
        wchar_t key[192], id[64];
        ClassKey(kFilterClasses[i].Id, key, 128);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
        StringFromGUID2(kFilterClasses[i].Id, id, 64);
        std::swprintf(key, 192, L"%ls\\Instance\\%ls", kFilterCategory, id);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
    }
    return S_OK;
}
