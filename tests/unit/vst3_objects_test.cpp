// The host-side VST 3 objects on their own: the four host objects' shared query, messages and
// attribute lists, the command list, parameter queues, event lists and the IBStream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugmodel/baseaudiopluginhost.h"
#include "vst3/bstream.h"
#include "vst3/hostobjects.h"
#include "vst3/outputevents.h"
#include "vst3/processqueues.h"

using namespace sidecar;
using namespace sidecar::vst3;

namespace {

// The wrapper's side as the host objects see it: answers like the wrapper, records the rest.
class TFakeOwner : public IVST3HostObjectOwner, public TBaseAudioPluginHost {
public:
    TFakeOwner() : Context(this), Handler(this), Units(this), Commands(this) {}
    ~TFakeOwner() override {
        Context.Detach();
        Handler.Detach();
        Units.Detach();
        Commands.Detach();
    }
    tresult QueryHostInterface(const TUID iid, void** obj) override {
        FUnknown* answer = nullptr;
        if (SameIid(iid, IID_IHostApplication)) answer = &Context;
        if (SameIid(iid, IID_IComponentHandler)) answer = &Handler;
        if (SameIid(iid, IID_IUnitHandler)) answer = &Units;
        if (SameIid(iid, IID_IHostCommandHandler)) answer = &Commands;
        *obj = answer;
        if (!answer) return kResultFalse;
        answer->addRef();
        return kResultOk;
    }
    void PerformEdit(ParamID id, ParamValue value) override { Edits.push_back({id, value}); }
    void RestartComponent(int32_t flags) override { Restarts.push_back(flags); }
    void ProgramListChanged() override { ++ProgramListChanges; }
    int ParamIndexOf(ParamID id) override { return id == 77 ? 3 : -1; }
    TAudioPluginHostIf& OwnerHost() override { return *this; }

    const THostMenuItem* GetContextMenuItem(int paramIndex, int itemIndex) override {
        MenuParam = paramIndex;
        return size_t(itemIndex) < Menu.size() ? &Menu[size_t(itemIndex)] : nullptr;
    }
    void ExecuteContextMenuItem(int tag, int index) override { Executed.push_back({tag, index}); }

    // Owned by this test: never freed through release.
    TVST3HostInstance Context;
    TVST3ComponentHandler Handler;
    TVST3UnitHandler Units;
    TPresonusHostCommandHandler Commands;
    std::vector<std::pair<ParamID, ParamValue>> Edits;
    std::vector<int32_t> Restarts;
    int ProgramListChanges = 0;
    std::vector<THostMenuItem> Menu;
    int MenuParam = -2;
    std::vector<std::pair<int, int>> Executed;
};

FUnknown* QueryOf(FUnknown& object, const TIid& iid, tresult& result) {
    void* obj = reinterpret_cast<void*>(1);
    result = object.queryInterface(iid.Bytes, &obj);
    return static_cast<FUnknown*>(obj);
}

std::u16string Text16(const TChar* text, size_t units) {
    return std::u16string(text, text + units);
}

} // namespace

TEST(Vst3HostObjects, EveryHostObjectAnswersTheOthersButNotFUnknownItself) {
    TFakeOwner owner;
    FUnknown* objects[] = {&owner.Context, &owner.Handler, &owner.Units, &owner.Commands};
    struct TCase {
        const TIid* Iid;
        FUnknown* Expected;
    } cases[] = {{&IID_IHostApplication, &owner.Context},
                 {&IID_IComponentHandler, &owner.Handler},
                 {&IID_IUnitHandler, &owner.Units},
                 {&IID_IHostCommandHandler, &owner.Commands},
                 {&IID_FUnknown, nullptr},
                 {&IID_IMessage, nullptr}};
    for (FUnknown* object : objects)
        for (const TCase& c : cases) {
            tresult result;
            FUnknown* answer = QueryOf(*object, *c.Iid, result);
            EXPECT_EQ(answer, c.Expected);
            EXPECT_EQ(result, c.Expected ? kResultOk : kResultFalse);
            if (answer) {
                EXPECT_EQ(answer->release(), 1u); // the query added exactly one reference
            }
        }
}

TEST(Vst3HostObjects, DetachedObjectsAnswerNeutrallyAndSurviveAnOverRelease) {
    auto* handler = new TVST3ComponentHandler(nullptr);
    EXPECT_EQ(handler->release(), 1u); // pinned: the creator's reference cannot be taken by others
    EXPECT_EQ(handler->performEdit(1, 0.5), kResultOk);
    tresult result;
    EXPECT_EQ(QueryOf(*handler, IID_IHostApplication, result), nullptr);
    EXPECT_EQ(result, kResultFalse);
    handler->Detach();
    EXPECT_EQ(handler->release(), 0u);
}

TEST(Vst3HostObjects, HandlersForwardEditsRestartsAndProgramListChanges) {
    TFakeOwner owner;
    EXPECT_EQ(owner.Handler.beginEdit(5), kResultOk);
    EXPECT_EQ(owner.Handler.performEdit(5, 0.25), kResultOk);
    EXPECT_EQ(owner.Handler.endEdit(5), kResultOk);
    EXPECT_EQ(owner.Handler.restartComponent(kLatencyChanged | kParamValuesChanged), kResultOk);
    EXPECT_EQ(owner.Units.notifyProgramListChange(1, 0), kResultOk);
    EXPECT_EQ(owner.Units.notifyUnitSelection(0), kResultOk);
    ASSERT_EQ(owner.Edits.size(), 1u);
    EXPECT_EQ(owner.Edits[0].first, 5u);
    EXPECT_EQ(owner.Edits[0].second, 0.25);
    EXPECT_EQ(owner.Restarts, std::vector<int32_t>{kLatencyChanged | kParamValuesChanged});
    EXPECT_EQ(owner.ProgramListChanges, 1);
    String128 name;
    std::memset(name, 0x55, sizeof name);
    EXPECT_EQ(owner.Context.getName(name), kResultOk);
    EXPECT_EQ(name[0], 0);
}

TEST(Vst3HostObjects, CreateInstanceMakesMessagesForAnyClassWithOneReference) {
    TFakeOwner owner;
    TUID iid, cid;
    std::memcpy(iid, IID_IMessage.Bytes, 16);
    std::memset(cid, 0x3C, 16);
    void* obj = nullptr;
    ASSERT_EQ(owner.Context.createInstance(cid, iid, &obj), kResultOk);
    auto* message = static_cast<IMessage*>(obj);
    ASSERT_NE(message, nullptr);
    IAttributeList* attributes = message->getAttributes();
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->addRef(), 2u); // the message's own reference and this one
    attributes->release();
    EXPECT_STREQ(message->getMessageID(), "");
    message->setMessageID("Hello");
    EXPECT_STREQ(message->getMessageID(), "Hello");
    EXPECT_EQ(message->addRef(), 2u);
    message->release();
    EXPECT_EQ(message->release(), 0u);

    std::memcpy(iid, IID_IBStream.Bytes, 16);
    obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(owner.Context.createInstance(cid, iid, &obj), kResultFalse);
    EXPECT_EQ(obj, nullptr);
}

TEST(Vst3HostObjects, AttributesAreRetypedAndStringsCopiedAsAsked) {
    auto* list = new TVST3AttributeList();
    int64_t i = 0;
    double f = 0;
    ASSERT_EQ(list->setInt("x", 5), kResultOk);
    EXPECT_EQ(list->getFloat("x", f), kResultFalse);
    ASSERT_EQ(list->getInt("x", i), kResultOk);
    EXPECT_EQ(i, 5);
    ASSERT_EQ(list->setFloat("x", 0.5), kResultOk);
    i = 99;
    EXPECT_EQ(list->getInt("x", i), kResultFalse);
    EXPECT_EQ(i, 99);
    ASSERT_EQ(list->getFloat("x", f), kResultOk);
    EXPECT_EQ(f, 0.5);
    EXPECT_EQ(list->getInt("X", i), kResultFalse); // IDs are case-sensitive
    EXPECT_EQ(list->getInt("missing", i), kResultFalse);

    ASSERT_EQ(list->setString("name", u"Gain"), kResultOk);
    TChar buffer[8];
    std::memset(buffer, 0x7F, sizeof buffer);
    ASSERT_EQ(list->getString("name", buffer, 8), kResultOk); // exactly the text, no terminator
    EXPECT_EQ(Text16(buffer, 4), u"Gain");
    EXPECT_EQ(buffer[4], 0x7F7F);
    std::memset(buffer, 0x7F, sizeof buffer);
    ASSERT_EQ(list->getString("name", buffer, 4), kResultOk); // cut
    EXPECT_EQ(Text16(buffer, 2), u"Ga");
    EXPECT_EQ(buffer[2], 0x7F7F);
    ASSERT_EQ(list->getString("name", buffer, 16), kResultOk);
    EXPECT_EQ(Text16(buffer, 5), std::u16string(u"Gain\0", 5));

    const uint8_t bytes[3] = {1, 2, 3};
    ASSERT_EQ(list->setBinary("blob", bytes, 3), kResultOk);
    const void* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(list->getBinary("blob", data, size), kResultOk);
    EXPECT_EQ(data, bytes); // not copied
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(list->getBinary("name", data, size), kResultFalse);
    EXPECT_EQ(list->setInt("", 1), kResultFalse);
    EXPECT_EQ(list->setInt(nullptr, 1), kResultFalse);
    EXPECT_EQ(list->release(), 0u);
}

TEST(Vst3HostObjects, CommandListDropsAmpersandsAndFlagsSeparatorsForTheParameter) {
    TFakeOwner owner;
    owner.Menu = {{"&Automate", 0}, {"-", 1}, {"Learn &MIDI", 2}, {std::string(200, 'w'), 3}};
    ICommandList* list = nullptr;
    ASSERT_EQ(owner.Commands.createParamCommands(list, 77), kResultOk);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(owner.MenuParam, 3);
    ASSERT_EQ(list->countCommands(), 4);
    struct TExpected {
        std::u16string Title;
        int32_t Flags;
    } expected[] = {{u"Automate", kCommandEnabled},
                    {u"-", kCommandSeparator},
                    {u"Learn MIDI", kCommandEnabled | kCommandChecked},
                    {std::u16string(127, u'w'), kCommandChecked}};
    for (int i = 0; i < 4; ++i) {
        CommandEntry entry;
        ASSERT_EQ(list->getCommand(i, entry), kResultOk);
        EXPECT_EQ(std::u16string(entry.title), expected[i].Title) << i;
        EXPECT_EQ(entry.flags, expected[i].Flags) << i;
    }
    CommandEntry entry;
    std::memset(&entry, 0x11, sizeof entry);
    EXPECT_EQ(list->getCommand(4, entry), kResultFalse);
    EXPECT_EQ(entry.flags, 0);
    EXPECT_EQ(entry.title[0], 0);
    EXPECT_EQ(list->executeCommand(2), kResultOk);
    EXPECT_EQ(list->executeCommand(-1), kResultFalse);
    ASSERT_EQ(owner.Executed.size(), 1u);
    EXPECT_EQ(owner.Executed[0], std::make_pair(3, 2));
    EXPECT_EQ(list->release(), 0u);
}

TEST(Vst3Queues, QueuesSortByDecimalTextAndPointsByOffset) {
    auto* changes = new TVST3ParameterChanges();
    int32_t index = -1;
    IParamValueQueue* nine = changes->addParameterData(9, index);
    EXPECT_EQ(index, 0);
    IParamValueQueue* ten = changes->addParameterData(10, index);
    EXPECT_EQ(index, 0); // "10" sorts before "9"
    EXPECT_EQ(changes->addParameterData(9, index), nine);
    EXPECT_EQ(index, 1);
    ASSERT_EQ(changes->getParameterCount(), 2);
    EXPECT_EQ(changes->getParameterData(0), ten);
    EXPECT_EQ(changes->getParameterData(1), nine);
    EXPECT_EQ(changes->getParameterData(2), nullptr);
    EXPECT_EQ(changes->getParameterData(-1), nullptr);

    int32_t at = -1;
    ASSERT_EQ(nine->addPoint(20, 0.2, at), kResultOk);
    EXPECT_EQ(at, 0);
    ASSERT_EQ(nine->addPoint(5, 0.1, at), kResultOk);
    EXPECT_EQ(at, 0);
    ASSERT_EQ(nine->addPoint(5, 0.7, at), kResultOk); // same offset: overwritten
    EXPECT_EQ(at, 0);
    ASSERT_EQ(nine->getPointCount(), 2);
    int32_t offset = -1;
    double value = -1;
    ASSERT_EQ(nine->getPoint(0, offset, value), kResultOk);
    EXPECT_EQ(offset, 5);
    EXPECT_EQ(value, 0.7);
    ASSERT_EQ(nine->getPoint(1, offset, value), kResultOk);
    EXPECT_EQ(offset, 20);
    offset = -7;
    EXPECT_EQ(nine->getPoint(2, offset, value), kResultFalse);
    EXPECT_EQ(offset, -7);
    EXPECT_EQ(nine->getParameterId(), 9u);

    // A queue the plug-in still holds survives the clear; the list is empty.
    nine->addRef();
    changes->Clear();
    EXPECT_EQ(changes->getParameterCount(), 0);
    EXPECT_EQ(nine->getPointCount(), 2);
    EXPECT_EQ(nine->release(), 0u);
    // A reused queue starts without points.
    IParamValueQueue* again = changes->addParameterData(3, index);
    EXPECT_EQ(again->getPointCount(), 0);
    EXPECT_EQ(again->getParameterId(), 3u);
    EXPECT_EQ(changes->release(), 0u);
}

TEST(Vst3Queues, EventListCopiesEventsAndZeroesOutOfRange) {
    auto* list = new TVST3EventList();
    Event e;
    std::memset(&e, 0, sizeof e);
    e.sampleOffset = 12;
    e.type = kNoteOnEvent;
    e.noteOn.pitch = 60;
    ASSERT_EQ(list->addEvent(e), kResultOk);
    e.noteOn.pitch = 61; // the list holds its own copy
    Event got;
    ASSERT_EQ(list->getEvent(0, got), kResultOk);
    EXPECT_EQ(got.noteOn.pitch, 60);
    EXPECT_EQ(got.sampleOffset, 12);
    std::memset(&got, 0x5A, sizeof got);
    EXPECT_EQ(list->getEvent(1, got), kResultFalse);
    const Event zero{};
    EXPECT_EQ(std::memcmp(&got, &zero, sizeof got), 0);
    EXPECT_EQ(list->getEventCount(), 1);
    list->Clear();
    EXPECT_EQ(list->getEventCount(), 0);
    EXPECT_EQ(list->release(), 0u);
}

TEST(Vst3BStream, ReadsWritesAndSeeksLikeAFile) {
    auto* stream = new TVST3BStream();
    std::vector<uint8_t> hundred(100);
    for (size_t i = 0; i < hundred.size(); ++i)
        hundred[i] = uint8_t(i);
    int32_t done = -1;
    ASSERT_EQ(stream->write(hundred.data(), 100, &done), kResultOk);
    EXPECT_EQ(done, 100);
    int64_t position = -1;
    ASSERT_EQ(stream->seek(-4, kIBSeekEnd, &position), kResultOk);
    EXPECT_EQ(position, 96);
    uint8_t buffer[8] = {};
    ASSERT_EQ(stream->read(buffer, 8, &done), kResultOk);
    EXPECT_EQ(done, 4);
    EXPECT_EQ(buffer[0], 96);
    ASSERT_EQ(stream->seek(-10, kIBSeekCur, &position), kResultOk);
    EXPECT_EQ(position, 90);
    ASSERT_EQ(stream->seek(7, 99, &position), kResultOk); // unknown mode: the position stays
    EXPECT_EQ(position, 90);
    EXPECT_EQ(stream->seek(-1, kIBSeekSet, &position), kInvalidArgument); // before the start
    EXPECT_EQ(position, 90);
    EXPECT_EQ(stream->seek(INT64_MAX, kIBSeekEnd, &position), kInvalidArgument);
    EXPECT_EQ(position, 90);
    ASSERT_EQ(stream->tell(&position), kResultOk);
    EXPECT_EQ(position, 90);
    EXPECT_EQ(stream->read(buffer, -5, &done), kResultOk);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(stream->read(nullptr, 5, nullptr), kResultOk);

    stream->Empty();
    ASSERT_EQ(stream->write(hundred.data(), 5, nullptr), kResultOk);
    ASSERT_EQ(stream->seek(10, kIBSeekSet, &position), kResultOk); // beyond the end is allowed
    EXPECT_EQ(position, 10);
    ASSERT_EQ(stream->read(buffer, 4, &done), kResultOk);
    EXPECT_EQ(done, 0);
    ASSERT_EQ(stream->write(hundred.data(), 2, &done), kResultOk); // the gap fills with zeros
    EXPECT_EQ(stream->Bytes(), (std::vector<uint8_t>{0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(stream->release(), 0u);
}

TEST(Vst3OutputEvents, EachKindBecomesItsMidiMessageAndWhatMidiCannotCarryIsLeftOut) {
    auto note = [](uint16_t type, int16_t channel, int16_t pitch, float velocity) {
        Event e{};
        e.type = type;
        if (type == kNoteOnEvent)
            e.noteOn = {channel, pitch, 0.0f, velocity, 0, -1};
        else
            e.noteOff = {channel, pitch, velocity, -1, 0.0f};
        return e;
    };
    auto cc = [](uint8_t number, int8_t channel, int8_t value, int8_t value2) {
        Event e{};
        e.type = kLegacyMIDICCOutEvent;
        e.midiCCOut = {number, channel, value, value2};
        return e;
    };
    struct TCase {
        const char* What;
        Event In;
        bool Sent;
        TMidiBytes Out;
    };
    Event expression{};
    expression.type = 2; // a note expression value
    const std::vector<TCase> cases = {
        {"note on", note(kNoteOnEvent, 2, 60, 1.0f), true, {0x92, 60, 127, 0}},
        {"note on, velocity rounded", note(kNoteOnEvent, 0, 69, 0.5f), true, {0x90, 69, 64, 0}},
        {"velocity the wrapper gave for 127",
         note(kNoteOnEvent, 0, 69, 127 / 128.0f),
         true,
         {0x90, 69, 127, 0}},
        {"soft note on stays a note", note(kNoteOnEvent, 0, 69, 0.001f), true, {0x90, 69, 1, 0}},
        {"channel beyond 15 keeps its low bits", note(kNoteOnEvent, 17, 1, 1.0f), true, {0x91, 1, 127, 0}},
        {"note off", note(kNoteOffEvent, 15, 127, 0.25f), true, {0x8F, 127, 32, 0}},
        {"pitch above the keyboard", note(kNoteOnEvent, 0, 139, 1.0f), false, {}},
        {"pitch below the keyboard", note(kNoteOffEvent, 0, -1, 1.0f), false, {}},
        {"controller", cc(7, 3, 100, 0), true, {0xB3, 7, 100, 0}},
        {"negative controller value", cc(1, 0, -5, 0), true, {0xB0, 1, 0, 0}},
        {"channel pressure", cc(uint8_t(kAfterTouch), 1, 90, 0), true, {0xD1, 90, 0, 0}},
        {"pitch bend", cc(uint8_t(kPitchBend), 0, 0, 64), true, {0xE0, 0, 64, 0}},
        {"program change", cc(uint8_t(kCtrlProgramChange), 9, 12, 0), true, {0xC9, 12, 0, 0}},
        {"poly pressure", cc(uint8_t(kCtrlPolyPressure), 0, 60, 33), true, {0xA0, 60, 33, 0}},
        {"controller number of no message", cc(200, 0, 1, 1), false, {}},
        {"note expression", expression, false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TMidiBytes message{9, 9, 9, 9};
        EXPECT_EQ(MidiOfOutputEvent(c.In, message), c.Sent);
        if (c.Sent) EXPECT_EQ(message, c.Out);
    }
}
