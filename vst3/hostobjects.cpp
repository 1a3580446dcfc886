#include "vst3/hostobjects.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace sidecar::vst3 {

bool SameIid(const void* a, const TIid& b) {
    return a && std::memcmp(a, b.Bytes, sizeof b.Bytes) == 0;
}

std::u16string ReadUtf16(const TChar* text, size_t maxUnits) {
    std::u16string result;
    if (!text) return result;
    for (size_t i = 0; i < maxUnits && text[i] != 0; ++i)
        result.push_back(text[i]);
    return result;
}

// Through the system's 8-bit code page, as the rest of the bridge's texts are.
std::string Utf16ToText(const TChar* text, size_t maxUnits, size_t maxChars) {
    std::u16string wide = ReadUtf16(text, maxUnits);
    if (wide.empty()) return {};
    const wchar_t* source = reinterpret_cast<const wchar_t*>(wide.data());
    int length = WideCharToMultiByte(CP_ACP, 0, source, int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string result(size_t(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, source, int(wide.size()), result.data(), length, nullptr, nullptr);
    if (result.size() > maxChars) result.resize(maxChars);
    return result;
}

void TextToUtf16(const std::string& text, TChar* field, size_t units) {
    if (!field || units == 0) return;
    std::memset(field, 0, units * sizeof(TChar));
    if (text.empty()) return;
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    if (length <= 0) return;
    std::u16string wide(size_t(length), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), reinterpret_cast<wchar_t*>(wide.data()),
                        length);
    size_t copied = std::min(wide.size(), units - 1);
    std::memcpy(field, wide.data(), copied * sizeof(TChar));
}

// --- The four owned host objects -----------------------------------------------------------

template <class TInterface>
tresult SIDECAR_VST3_CALL TOwnedHostObject<TInterface>::queryInterface(const TUID iid, void** obj) {
    try {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        auto owner = Owner();
        return owner ? owner->QueryHostInterface(iid, obj) : kResultFalse;
    } catch (...) {
        return kResultFalse;
    }
}

template class TOwnedHostObject<IHostApplication>;
template class TOwnedHostObject<IComponentHandler>;
template class TOwnedHostObject<IUnitHandler>;
template class TOwnedHostObject<IHostCommandHandler>;

tresult SIDECAR_VST3_CALL TVST3HostInstance::getName(String128 name) {
    if (name) name[0] = 0;
    return kResultOk;
}

// Messages are made for any class ID: plug-ins ask with IMessage's IID as the class too.
tresult SIDECAR_VST3_CALL TVST3HostInstance::createInstance(TUID, TUID iid, void** obj) {
    try {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!SameIid(iid, IID_IMessage)) return kResultFalse;
        TVST3Message* message = new TVST3Message();
        tresult result = message->queryInterface(iid, obj);
        message->release();
        return result;
    } catch (...) {
        return kResultFalse;
    }
}

tresult SIDECAR_VST3_CALL TVST3ComponentHandler::beginEdit(ParamID) {
    return kResultOk;
}

tresult SIDECAR_VST3_CALL TVST3ComponentHandler::performEdit(ParamID id, ParamValue valueNormalized) {
    try {
        if (auto owner = Owner()) owner->PerformEdit(id, valueNormalized);
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

tresult SIDECAR_VST3_CALL TVST3ComponentHandler::endEdit(ParamID) {
    return kResultOk;
}

tresult SIDECAR_VST3_CALL TVST3ComponentHandler::restartComponent(int32_t flags) {
    try {
        if (auto owner = Owner()) owner->RestartComponent(flags);
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

tresult SIDECAR_VST3_CALL TVST3UnitHandler::notifyUnitSelection(UnitID) {
    return kResultOk;
}

tresult SIDECAR_VST3_CALL TVST3UnitHandler::notifyProgramListChange(ProgramListID, int32_t) {
    try {
        if (auto owner = Owner()) owner->ProgramListChanged();
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

// Host flags: bit 0 set = disabled, bit 1 = checked; a caption "-" is a separator.
tresult SIDECAR_VST3_CALL TPresonusHostCommandHandler::createParamCommands(ICommandList*& list, ParamID id) {
    try {
        auto owner = Owner();
        if (!owner) {
            list = nullptr;
            return kResultFalse;
        }
        TAudioPluginHostIf& host = owner->OwnerHost();
        TPresonusCommandList* commands = new TPresonusCommandList(host);
        int paramIndex = owner->ParamIndexOf(id);
        // The host ends its list with no item; a bound keeps a host that never does from looping.
        constexpr int kMaxCommands = 1024;
        for (int i = 0; i < kMaxCommands; ++i) {
            const THostMenuItem* item = host.GetContextMenuItem(paramIndex, i);
            if (!item) break;
            int32_t flags = 0;
            if ((item->Flags & 1) == 0) flags |= kCommandEnabled;
            if (item->Flags & 2) flags |= kCommandChecked;
            if (item->Caption == "-") flags |= kCommandSeparator;
            commands->AddCommand(item->Caption, flags, i, paramIndex);
        }
        list = commands;
        return kResultOk;
    } catch (...) {
        list = nullptr;
        return kResultFalse;
    }
}

tresult SIDECAR_VST3_CALL TPresonusHostCommandHandler::reserved(int32_t, int32_t, int32_t, int32_t) {
    return kResultOk;
}

// --- Command list --------------------------------------------------------------------------

tresult SIDECAR_VST3_CALL TPresonusCommandList::queryInterface(const TUID iid, void** obj) {
    return AnswerQuery(iid, obj, IID_ICommandList);
}

int32_t SIDECAR_VST3_CALL TPresonusCommandList::countCommands() {
    return int32_t(commands_.size());
}

tresult SIDECAR_VST3_CALL TPresonusCommandList::getCommand(int32_t index, CommandEntry& entry) {
    if (index < 0 || size_t(index) >= commands_.size()) {
        std::memset(&entry, 0, sizeof entry);
        return kResultFalse;
    }
    entry = commands_[size_t(index)].Entry;
    return kResultOk;
}

tresult SIDECAR_VST3_CALL TPresonusCommandList::executeCommand(int32_t index) {
    try {
        if (index < 0 || size_t(index) >= commands_.size()) return kResultFalse;
        const TCommand& command = commands_[size_t(index)];
        host_.ExecuteContextMenuItem(command.ParamIndex, command.CommandIndex);
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

void TPresonusCommandList::AddCommand(const std::string& title, int32_t flags, int32_t commandIndex,
                                      int32_t paramIndex) {
    std::string shown;
    for (char c : title)
        if (c != '&') shown.push_back(c);
    if (shown.size() > 127) shown.resize(127);
    TCommand command{commandIndex, paramIndex, {}};
    TextToUtf16(shown, command.Entry.title, 128);
    command.Entry.flags = flags;
    commands_.push_back(command);
}

// --- Attribute list ------------------------------------------------------------------------

TVST3AttributeList::TVST3AttributeList() {
    attributes_.UpperKeys = false;
    attributes_.SetStoreUpper(false);
}

TVST3AttributeList::~TVST3AttributeList() {
    for (int i = 0; i < attributes_.Count(); ++i)
        delete static_cast<TAttribute*>(attributes_.Objects(i));
}

tresult SIDECAR_VST3_CALL TVST3AttributeList::queryInterface(const TUID iid, void** obj) {
    return AnswerQuery(iid, obj, IID_IAttributeList);
}

TVST3AttributeList::TAttribute* TVST3AttributeList::Store(AttrID id, TKind kind) {
    if (!id || !*id) return nullptr;
    int index = attributes_.IndexOf(id);
    if (index >= 0) {
        auto* existing = static_cast<TAttribute*>(attributes_.Objects(index));
        if (existing->Kind == kind) return existing;
        delete existing;
        attributes_.Delete(index);
    }
    auto* attribute = new TAttribute();
    attribute->Kind = kind;
    attributes_.AddObject(id, attribute);
    return attribute;
}

const TVST3AttributeList::TAttribute* TVST3AttributeList::Find(AttrID id, TKind kind) const {
    if (!id || !*id) return nullptr;
    int index = attributes_.IndexOf(id);
    if (index < 0) return nullptr;
    auto* attribute = static_cast<const TAttribute*>(attributes_.Objects(index));
    return attribute->Kind == kind ? attribute : nullptr;
}

tresult SIDECAR_VST3_CALL TVST3AttributeList::setInt(AttrID id, int64_t value) {
    try {
        TAttribute* attribute = Store(id, TKind::Int);
        if (!attribute) return kResultFalse;
        attribute->Int = value;
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

tresult SIDECAR_VST3_CALL TVST3AttributeList::getInt(AttrID id, int64_t& value) {
    const TAttribute* attribute = Find(id, TKind::Int);
    if (!attribute) return kResultFalse;
    value = attribute->Int;
    return kResultOk;
}

tresult SIDECAR_VST3_CALL TVST3AttributeList::setFloat(AttrID id, double value) {
    try {
        TAttribute* attribute = Store(id, TKind::Float);
        if (!attribute) return kResultFalse;
        attribute->Float = value;
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

tresult SIDECAR_VST3_CALL TVST3AttributeList::getFloat(AttrID id, double& value) {
    const TAttribute* attribute = Find(id, TKind::Float);
    if (!attribute) return kResultFalse;
    value = attribute->Float;
    return kResultOk;
}

tresult SIDECAR_VST3_CALL TVST3AttributeList::setString(AttrID id, const TChar* string) {
    try {
        TAttribute* attribute = Store(id, TKind::String);
        if (!attribute) return kResultFalse;
        attribute->String = ReadUtf16(string, size_t(-1));
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

// The text without its terminator when the buffer holds just the text: what the plug-in asked for.
tresult SIDECAR_VST3_CALL TVST3AttributeList::getString(AttrID id, TChar* string, uint32_t sizeInBytes) {
    const TAttribute* attribute = Find(id, TKind::String);
    if (!attribute) return kResultFalse;
    if (!string) return sizeInBytes == 0 ? kResultOk : kInvalidArgument;
    std::memset(string, 0, sizeInBytes);
    size_t bytes = std::min<size_t>(sizeInBytes, attribute->String.size() * sizeof(TChar));
    std::memcpy(string, attribute->String.data(), bytes);
    return kResultOk;
}

tresult SIDECAR_VST3_CALL TVST3AttributeList::setBinary(AttrID id, const void* data, uint32_t sizeInBytes) {
    try {
        TAttribute* attribute = Store(id, TKind::Binary);
        if (!attribute) return kResultFalse;
        attribute->Data = data;
        attribute->Size = sizeInBytes;
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

tresult SIDECAR_VST3_CALL TVST3AttributeList::getBinary(AttrID id, const void*& data, uint32_t& sizeInBytes) {
    const TAttribute* attribute = Find(id, TKind::Binary);
    if (!attribute) return kResultFalse;
    data = attribute->Data;
    sizeInBytes = attribute->Size;
    return kResultOk;
}

// --- Message -------------------------------------------------------------------------------

TVST3Message::TVST3Message() : attributes_(new TVST3AttributeList()) {}

TVST3Message::~TVST3Message() {
    attributes_->release();
}

tresult SIDECAR_VST3_CALL TVST3Message::queryInterface(const TUID iid, void** obj) {
    return AnswerQuery(iid, obj, IID_IMessage);
}

FIDString SIDECAR_VST3_CALL TVST3Message::getMessageID() {
    return id_.c_str();
}

void SIDECAR_VST3_CALL TVST3Message::setMessageID(FIDString id) {
    try {
        id_ = id ? id : "";
    } catch (...) {
    }
}

IAttributeList* SIDECAR_VST3_CALL TVST3Message::getAttributes() {
    return attributes_;
}

} // namespace sidecar::vst3
