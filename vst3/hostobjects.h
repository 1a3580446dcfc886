#pragma once
// The objects a VST 3 plug-in reaches its host through: the host context given to initialize,
// the component handler, the unit handler and the host-command extension (all four answer each
// other's interfaces through their owner's query), the command list for a parameter's context
// menu, and the messages with their attribute lists that the plug-in's two halves exchange.
//
// Every method catches everything: no C++ exception may travel through plug-in frames. The four
// owned objects are detached when their wrapper goes; a plug-in that still calls them then gets
// kResultFalse instead of reaching a wrapper that is gone.
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "plugmodel/audiopluginhostif.h"
#include "util/abcstringlist.h"
#include "vst3/comobject.h"
#include "vst3/vst3abi.h"

namespace sidecar::vst3 {

// What the host objects ask of the wrapper that owns them.
class IVST3HostObjectOwner {
public:
    virtual ~IVST3HostObjectOwner() = default;
    // The query all four host objects answer with.
    virtual tresult QueryHostInterface(const TUID iid, void** obj) = 0;
    virtual void PerformEdit(ParamID id, ParamValue value) = 0;
    virtual void RestartComponent(int32_t flags) = 0;
    virtual void ProgramListChanged() = 0;
    virtual int ParamIndexOf(ParamID id) = 0;
    virtual TAudioPluginHostIf& OwnerHost() = 0;
};

// A host object that belongs to one wrapper.
// The owner for the length of one call from the plug-in: a wrapper that goes meanwhile waits for
// the call to end before it is freed.
class TOwnerLease {
public:
    TOwnerLease(const std::atomic<IVST3HostObjectOwner*>& owner, std::atomic<int>& calls) : calls_(calls) {
        ++calls_; // counted before the owner is read, so Detach either sees the call or hides the owner
        owner_ = owner.load();
    }
    ~TOwnerLease() { --calls_; }
    TOwnerLease(const TOwnerLease&) = delete;
    TOwnerLease& operator=(const TOwnerLease&) = delete;
    explicit operator bool() const { return owner_ != nullptr; }
    IVST3HostObjectOwner* operator->() const { return owner_; }

private:
    std::atomic<int>& calls_;
    IVST3HostObjectOwner* owner_ = nullptr;
};

template <class TInterface> class TOwnedHostObject : public TComObject<TInterface> {
public:
    explicit TOwnedHostObject(IVST3HostObjectOwner* owner) : owner_(owner) { this->Pin(true); }
    tresult SIDECAR_VST3_CALL queryInterface(const TUID iid, void** obj) override;
    // The owner is going: later calls answer neutrally, calls in progress on other threads end
    // first (a plug-in worker may be inside the wrapper just now; bounded, as one of them may wait
    // on the thread that detaches), and the last release frees the object.
    void Detach() {
        owner_.store(nullptr);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (calls_.load() > 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        this->Pin(false);
    }

protected:
    TOwnerLease Owner() { return TOwnerLease(owner_, calls_); }

private:
    std::atomic<IVST3HostObjectOwner*> owner_;
    std::atomic<int> calls_{0};
};

class TVST3HostInstance : public TOwnedHostObject<IHostApplication> {
public:
    using TOwnedHostObject::TOwnedHostObject;
    tresult SIDECAR_VST3_CALL getName(String128 name) override;
    tresult SIDECAR_VST3_CALL createInstance(TUID cid, TUID iid, void** obj) override;
};

class TVST3ComponentHandler : public TOwnedHostObject<IComponentHandler> {
public:
    using TOwnedHostObject::TOwnedHostObject;
    tresult SIDECAR_VST3_CALL beginEdit(ParamID id) override;
    tresult SIDECAR_VST3_CALL performEdit(ParamID id, ParamValue valueNormalized) override;
    tresult SIDECAR_VST3_CALL endEdit(ParamID id) override;
    tresult SIDECAR_VST3_CALL restartComponent(int32_t flags) override;
};

class TVST3UnitHandler : public TOwnedHostObject<IUnitHandler> {
public:
    using TOwnedHostObject::TOwnedHostObject;
    tresult SIDECAR_VST3_CALL notifyUnitSelection(UnitID unitId) override;
    tresult SIDECAR_VST3_CALL notifyProgramListChange(ProgramListID listId, int32_t programIndex) override;
};

class TPresonusHostCommandHandler : public TOwnedHostObject<IHostCommandHandler> {
public:
    using TOwnedHostObject::TOwnedHostObject;
    tresult SIDECAR_VST3_CALL createParamCommands(ICommandList*& list, ParamID id) override;
    tresult SIDECAR_VST3_CALL reserved(int32_t, int32_t, int32_t, int32_t) override;
};

// The host's context-menu commands for one parameter.
class TPresonusCommandList : public TComObject<ICommandList> {
public:
    explicit TPresonusCommandList(TAudioPluginHostIf& host) : host_(host) {}
    tresult SIDECAR_VST3_CALL queryInterface(const TUID iid, void** obj) override;
    int32_t SIDECAR_VST3_CALL countCommands() override;
    tresult SIDECAR_VST3_CALL getCommand(int32_t index, CommandEntry& entry) override;
    tresult SIDECAR_VST3_CALL executeCommand(int32_t index) override;

    // title loses every '&' and is cut to 127 characters.
    void AddCommand(const std::string& title, int32_t flags, int32_t commandIndex, int32_t paramIndex);

private:
    struct TCommand {
        int32_t CommandIndex;
        int32_t ParamIndex;
        CommandEntry Entry;
    };
    TAudioPluginHostIf& host_;
    std::vector<TCommand> commands_;
};

class TVST3AttributeList : public TComObject<IAttributeList> {
public:
    TVST3AttributeList();
    ~TVST3AttributeList() override;
    tresult SIDECAR_VST3_CALL queryInterface(const TUID iid, void** obj) override;
    tresult SIDECAR_VST3_CALL setInt(AttrID id, int64_t value) override;
    tresult SIDECAR_VST3_CALL getInt(AttrID id, int64_t& value) override;
    tresult SIDECAR_VST3_CALL setFloat(AttrID id, double value) override;
    tresult SIDECAR_VST3_CALL getFloat(AttrID id, double& value) override;
    tresult SIDECAR_VST3_CALL setString(AttrID id, const TChar* string) override;
    tresult SIDECAR_VST3_CALL getString(AttrID id, TChar* string, uint32_t sizeInBytes) override;
    tresult SIDECAR_VST3_CALL setBinary(AttrID id, const void* data, uint32_t sizeInBytes) override;
    tresult SIDECAR_VST3_CALL getBinary(AttrID id, const void*& data, uint32_t& sizeInBytes) override;

private:
    enum class TKind { Int, Float, String, Binary };
    struct TAttribute {
        TKind Kind;
        int64_t Int = 0;
        double Float = 0.0;
        std::u16string String;
        const void* Data = nullptr;
        uint32_t Size = 0;
    };
    // The attribute of that ID, made or retyped to kind; nullptr for an empty ID.
    TAttribute* Store(AttrID id, TKind kind);
    const TAttribute* Find(AttrID id, TKind kind) const;

    TAbcStringlist attributes_; // objects: TAttribute*, owned
};

class TVST3Message : public TComObject<IMessage> {
public:
    TVST3Message();
    ~TVST3Message() override;
    tresult SIDECAR_VST3_CALL queryInterface(const TUID iid, void** obj) override;
    FIDString SIDECAR_VST3_CALL getMessageID() override;
    void SIDECAR_VST3_CALL setMessageID(FIDString id) override;
    IAttributeList* SIDECAR_VST3_CALL getAttributes() override;

private:
    std::string id_;
    TVST3AttributeList* attributes_;
};

// UTF-16 text up to its terminator or max units, whichever comes first.
std::u16string ReadUtf16(const TChar* text, size_t maxUnits);
// UTF-16 to the bridge's 8-bit texts: characters above 0xFF become '?'; at most maxChars.
std::string Utf16ToText(const TChar* text, size_t maxUnits, size_t maxChars = std::string::npos);
// 8-bit text into a zero-terminated UTF-16 field of units code units.
void TextToUtf16(const std::string& text, TChar* field, size_t units);

} // namespace sidecar::vst3
