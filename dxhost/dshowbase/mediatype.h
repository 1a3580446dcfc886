#pragma once
// AM_MEDIA_TYPE helpers: initialise, deep copy, free, and the two tests a connection uses.
#include <windows.h>

#include <strmif.h>

namespace sidecar::dshow {

// All zero, fixed-size samples (TRUE as -1), sample size 1.
void InitMediaType(AM_MEDIA_TYPE& type);
// Deep copy: the format block with CoTaskMemAlloc, AddRef on pUnk. A format block that is
// announced but missing, or cannot be allocated, leaves target without one (E_OUTOFMEMORY).
HRESULT CopyMediaType(AM_MEDIA_TYPE& target, const AM_MEDIA_TYPE& source);
// Frees the format block and releases pUnk; the type itself stays.
void FreeMediaType(AM_MEDIA_TYPE& type);
// A CoTaskMemAlloc'ed copy (null when out of memory or source is null), and its release.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
void DeleteMediaType(AM_MEDIA_TYPE* type);

// majortype or formattype is GUID_NULL.
bool IsPartiallySpecified(const AM_MEDIA_TYPE& type);
// Each of majortype, subtype and formattype equal or GUID_NULL in wanted; with a wanted format
// type, equal format sizes and byte-equal format blocks.
bool MatchesMediaType(const AM_MEDIA_TYPE& offered, const AM_MEDIA_TYPE& wanted);

} // namespace sidecar::dshow
