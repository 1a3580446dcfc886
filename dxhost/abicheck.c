/* The interfaces the bridge takes from the mingw-w64 headers, checked against their published
   method order: compiled as C, where the headers spell out each method table. IMediaParams is
   not among them: medparam.h has it in the wrong order (dxabi.h declares our own). */
#define CINTERFACE
#define COBJMACROS
#include <stddef.h>

#include <windows.h>

#include <medparam.h>
#include <ocidl.h>
#include <strmif.h>

/* Compile-time check that a method pointer sits in slot n of its method table, with each slot one
   pointer wide. Slots 0 to 2 belong to IUnknown (QueryInterface, AddRef, Release), so an
   interface's first method of its own is slot 3. For example, IPinVtbl.Connect at 3 must lie at
   offset 12 in a 32-bit build. */
#define SLOT(table, method, n)                                                                               \
    _Static_assert(offsetof(table, method) == (n) * sizeof(void*), #table "." #method)

/* IPin derives straight from IUnknown, so its fifteen methods fill slots 3 to 17 in order. */
SLOT(IPinVtbl, Connect, 3);
SLOT(IPinVtbl, ReceiveConnection, 4);
SLOT(IPinVtbl, Disconnect, 5);
SLOT(IPinVtbl, ConnectedTo, 6);
SLOT(IPinVtbl, ConnectionMediaType, 7);
SLOT(IPinVtbl, QueryPinInfo, 8);
SLOT(IPinVtbl, QueryDirection, 9);
SLOT(IPinVtbl, QueryId, 10);
SLOT(IPinVtbl, QueryAccept, 11);
SLOT(IPinVtbl, EnumMediaTypes, 12);
SLOT(IPinVtbl, QueryInternalConnections, 13);
SLOT(IPinVtbl, EndOfStream, 14);
SLOT(IPinVtbl, BeginFlush, 15);
SLOT(IPinVtbl, EndFlush, 16);
SLOT(IPinVtbl, NewSegment, 17);

/* IBaseFilter inherits IPersist (GetClassID at 3) and IMediaFilter (Stop to GetSyncSource at 4 to
   9). Its own methods begin at EnumPins in slot 10. */
SLOT(IBaseFilterVtbl, GetClassID, 3);
SLOT(IBaseFilterVtbl, Stop, 4);
SLOT(IBaseFilterVtbl, Pause, 5);
SLOT(IBaseFilterVtbl, Run, 6);
SLOT(IBaseFilterVtbl, GetState, 7);
SLOT(IBaseFilterVtbl, SetSyncSource, 8);
SLOT(IBaseFilterVtbl, GetSyncSource, 9);
SLOT(IBaseFilterVtbl, EnumPins, 10);
SLOT(IBaseFilterVtbl, FindPin, 11);
SLOT(IBaseFilterVtbl, QueryFilterInfo, 12);
SLOT(IBaseFilterVtbl, JoinFilterGraph, 13);
SLOT(IBaseFilterVtbl, QueryVendorInfo, 14);

SLOT(IMemInputPinVtbl, GetAllocator, 3);
SLOT(IMemInputPinVtbl, NotifyAllocator, 4);
SLOT(IMemInputPinVtbl, GetAllocatorRequirements, 5);
SLOT(IMemInputPinVtbl, Receive, 6);
SLOT(IMemInputPinVtbl, ReceiveMultiple, 7);
SLOT(IMemInputPinVtbl, ReceiveCanBlock, 8);

SLOT(IMemAllocatorVtbl, SetProperties, 3);
SLOT(IMemAllocatorVtbl, GetProperties, 4);
SLOT(IMemAllocatorVtbl, Commit, 5);
SLOT(IMemAllocatorVtbl, Decommit, 6);
SLOT(IMemAllocatorVtbl, GetBuffer, 7);
SLOT(IMemAllocatorVtbl, ReleaseBuffer, 8);

/* IMediaSample2 extends IMediaSample, which fills slots 3 to 18. Only GetProperties and
   SetProperties are added, at 19 and 20. */
SLOT(IMediaSample2Vtbl, GetPointer, 3);
SLOT(IMediaSample2Vtbl, GetSize, 4);
SLOT(IMediaSample2Vtbl, GetTime, 5);
SLOT(IMediaSample2Vtbl, SetTime, 6);
SLOT(IMediaSample2Vtbl, IsSyncPoint, 7);
SLOT(IMediaSample2Vtbl, SetSyncPoint, 8);
SLOT(IMediaSample2Vtbl, IsPreroll, 9);
SLOT(IMediaSample2Vtbl, SetPreroll, 10);
SLOT(IMediaSample2Vtbl, GetActualDataLength, 11);
SLOT(IMediaSample2Vtbl, SetActualDataLength, 12);
SLOT(IMediaSample2Vtbl, GetMediaType, 13);
SLOT(IMediaSample2Vtbl, SetMediaType, 14);
SLOT(IMediaSample2Vtbl, IsDiscontinuity, 15);
SLOT(IMediaSample2Vtbl, SetDiscontinuity, 16);
SLOT(IMediaSample2Vtbl, GetMediaTime, 17);
SLOT(IMediaSample2Vtbl, SetMediaTime, 18);
SLOT(IMediaSample2Vtbl, GetProperties, 19);
SLOT(IMediaSample2Vtbl, SetProperties, 20);

SLOT(IEnumPinsVtbl, Next, 3);
SLOT(IEnumPinsVtbl, Skip, 4);
SLOT(IEnumPinsVtbl, Reset, 5);
SLOT(IEnumPinsVtbl, Clone, 6);
/* Only Next and Clone are checked for IEnumMediaTypes. Skip and Reset lie between them, at 4 and
   5. */
SLOT(IEnumMediaTypesVtbl, Next, 3);
SLOT(IEnumMediaTypesVtbl, Clone, 6);

/* IGraphBuilder starts with the IFilterGraph methods, so AddFilter is its first slot. */
SLOT(IGraphBuilderVtbl, AddFilter, 3);
SLOT(IGraphBuilderVtbl, RemoveFilter, 4);

SLOT(IMediaParamInfoVtbl, GetParamCount, 3);
SLOT(IMediaParamInfoVtbl, GetParamInfo, 4);
SLOT(IMediaParamInfoVtbl, GetParamText, 5);
SLOT(IMediaParamInfoVtbl, GetNumTimeFormats, 6);
SLOT(IMediaParamInfoVtbl, GetSupportedTimeFormat, 7);
SLOT(IMediaParamInfoVtbl, GetCurrentTimeFormat, 8);

/* IPersistStream keeps IPersist's GetClassID at 3 and adds IsDirty to GetSizeMax after it. */
SLOT(IPersistStreamVtbl, GetClassID, 3);
SLOT(IPersistStreamVtbl, IsDirty, 4);
SLOT(IPersistStreamVtbl, Load, 5);
SLOT(IPersistStreamVtbl, Save, 6);
SLOT(IPersistStreamVtbl, GetSizeMax, 7);

SLOT(ISpecifyPropertyPagesVtbl, GetPages, 3);

/* IStream starts with ISequentialStream's Read and Write at 3 and 4. Its own methods follow from
   Seek at 5. */
SLOT(IStreamVtbl, Read, 3);
SLOT(IStreamVtbl, Write, 4);
SLOT(IStreamVtbl, Seek, 5);
SLOT(IStreamVtbl, SetSize, 6);
SLOT(IStreamVtbl, CopyTo, 7);
SLOT(IStreamVtbl, Commit, 8);
SLOT(IStreamVtbl, Revert, 9);
SLOT(IStreamVtbl, LockRegion, 10);
SLOT(IStreamVtbl, UnlockRegion, 11);
SLOT(IStreamVtbl, Stat, 12);
SLOT(IStreamVtbl, Clone, 13);

/* Property pages as editors (dshoweditor.cpp). */
SLOT(IPropertyPageVtbl, SetPageSite, 3);
SLOT(IPropertyPageVtbl, Activate, 4);
SLOT(IPropertyPageVtbl, Deactivate, 5);
SLOT(IPropertyPageVtbl, GetPageInfo, 6);
SLOT(IPropertyPageVtbl, SetObjects, 7);
SLOT(IPropertyPageVtbl, Show, 8);
SLOT(IPropertyPageVtbl, Move, 9);
SLOT(IPropertyPageVtbl, IsPageDirty, 10);
SLOT(IPropertyPageVtbl, Apply, 11);
SLOT(IPropertyPageVtbl, Help, 12);
SLOT(IPropertyPageVtbl, TranslateAccelerator, 13);
/* IPropertyPageSite, the site interface handed to a property page through SetPageSite. */
SLOT(IPropertyPageSiteVtbl, OnStatusChange, 3);
SLOT(IPropertyPageSiteVtbl, GetLocaleID, 4);
SLOT(IPropertyPageSiteVtbl, GetPageContainer, 5);
SLOT(IPropertyPageSiteVtbl, TranslateAccelerator, 6);
/* PROPPAGEINFO is cb, pszTitle, SIZE size, pszDocString, pszHelpFile and dwHelpContext. With
   4-byte pointers this gives size at offset 8, dwHelpContext at 24 and 28 bytes in all. A 64-bit
   build would fail these asserts. */
_Static_assert(sizeof(PROPPAGEINFO) == 28, "PROPPAGEINFO of a 32-bit process");
_Static_assert(offsetof(PROPPAGEINFO, size) == 8 && offsetof(PROPPAGEINFO, dwHelpContext) == 24,
               "PROPPAGEINFO");
