// The stream manager's state table over scripted sessions and a clock moved by hand: each row runs
// a script of requests and events on the inbound and on the outbound manager and asserts the exact
// host notifications (session id, type, result, text), the final state and the builds made.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "manager_harness.h"
#include "streammanager.h"
#include "twmsg.h"

namespace {

using namespace manager_test;
using Tarnwell::InboundStreamManager;
using Tarnwell::OutboundStreamManager;
using Tarnwell::StreamManager;

constexpr HRESULT kBuildError = static_cast<HRESULT>(0x88890004u);
constexpr uint32_t kNoPoll = 3600'000;  // the poller never ticks during a row

struct Rig {
    explicit Rig(uint32_t direction) : clock(std::make_shared<int64_t>(5'000'000)) {
        HostCallback::Instance().Clear();
        if (direction == Tarnwell::kDirectionInbound)
            manager = std::make_unique<InboundStreamManager>(&HostCallback::Callback,
                                                             script.Parts(clock, kNoPoll));
        else
            manager = std::make_unique<OutboundStreamManager>(&HostCallback::Callback,
                                                              script.Parts(clock, kNoPoll));
    }
    // An internal event posted now; the manager sees it later with this number.
    uint64_t Post() { return Tarnwell::NextNotificationSequence(); }

    SessionScript script;
    std::shared_ptr<int64_t> clock;
    std::unique_ptr<StreamManager> manager;
    std::map<std::string, uint64_t> posted;  // events posted earlier, by name
};

using Step = std::function<void(Rig&)>;

Step Reset(uint32_t id, const std::wstring& device = L"dev") {
    return [=](Rig& r) { r.manager->ResetWorkingDevice(id, device); };
}
Step Record(uint32_t id) {
    return [=](Rig& r) { r.manager->RecordDevice(id, L"mic", L"s.wav", L"b.wav", L"a.wav"); };
}
Step Release(uint32_t id) {
    return [=](Rig& r) { r.manager->Destroy(id); };
}
Step Active(bool on) {
    return [=](Rig& r) { r.manager->SetStreamActivityState(on); };
}
Step Feature(uint32_t feature, bool on) {
    return [=](Rig& r) { r.manager->SetFeatureState(feature, on); };
}
Step FailBuilds(int count, HRESULT hr = kBuildError) {
    return [=](Rig& r) { r.script.FailBuilds(count, hr); };
}
Step FailStarts(HRESULT hr, int count = -1) {
    return [=](Rig& r) { r.script.FailStarts(hr, count); };
}
Step FailWrites(HRESULT hr, const std::wstring& file) {
    return [=](Rig& r) { r.script.FailRecordingWrites(hr, file); };
}
Step FailRecordings(HRESULT hr) {
    return [=](Rig& r) { r.script.FailRecordings(hr); };
}
Step CarryAudio() {
    return [](Rig& r) { r.script.CarryAudio(); };
}
Step PostDuringNextBuild() {
    return [](Rig& r) { r.script.PostDuringNextBuild(); };
}
Step Advance(int64_t ms) {
    return [=](Rig& r) { *r.clock += ms; };
}
// Events posted and handled at once.
Step Disconnect(uint32_t id) {
    return [=](Rig& r) { r.manager->Disconnecting(id, r.Post()); };
}
Step FormatChange(uint32_t id) {
    return [=](Rig& r) { r.manager->Reload(id, r.Post()); };
}
Step Tick(uint32_t id) {
    return [=](Rig& r) { r.manager->Recovering(id, r.Post()); };
}
Step WriteFailed(uint32_t id) {
    return [=](Rig& r) { r.manager->RecordingFailed(id, r.Post()); };
}
// An event posted now and handled later by the steps below.
Step PostEvent(const std::string& name) {
    return [=](Rig& r) { r.posted[name] = r.Post(); };
}
Step LateDisconnect(uint32_t id, const std::string& name) {
    return [=](Rig& r) { r.manager->Disconnecting(id, r.posted.at(name)); };
}
// The event that the last build posted while it ran (PostDuringNextBuild).
Step DisconnectPostedInBuild(uint32_t id) {
    return [=](Rig& r) { r.manager->Disconnecting(id, r.script.PostedInBuild()); };
}
Step LateFormatChange(uint32_t id, const std::string& name) {
    return [=](Rig& r) { r.manager->Reload(id, r.posted.at(name)); };
}
Step LateWriteFailed(uint32_t id, const std::string& name) {
    return [=](Rig& r) { r.manager->RecordingFailed(id, r.posted.at(name)); };
}

// An expected notification, by kind; the type follows from the manager's direction.
struct Expected {
    uint32_t sessionId;
    uint32_t kind;
    HRESULT hr;
    const wchar_t* text;
};

struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<Expected> notes;
    uint32_t state;
    uint32_t sessionId;
    int builds;                         // stream builds made, failed ones included
    std::vector<std::string> sessions;  // when not empty: the whole session log, "dir" elided
};

const Expected kCreated7{7, 3, S_OK, L"Session created"};

const Row kRows[] = {
    // SessionSetDevice
    {"ResetWithZero", {Reset(0)}, {{0, 5, E_FAIL, L"Empty session id on reset"}}, 0, 0, 0, {}},
    {"ResetWithZeroKeepsTheLiveSession",
     {Reset(7), Reset(0)},
     {kCreated7, {0, 5, E_FAIL, L"Empty session id on reset"}},
     1,
     7,
     1,
     {}},
    {"ResetBuildsAndReportsCreated", {Reset(7)}, {kCreated7}, 1, 7, 1, {}},
    {"ResetWithTheLiveIdTerminatesThenCreates",
     {Reset(7), Reset(7)},
     {kCreated7, {7, 4, S_OK, L"Session terminated"}, kCreated7},
     1,
     7,
     2,
     {}},
    {"ResetWithAnotherId",
     {Reset(7), Reset(8)},
     {kCreated7, {7, 4, S_OK, L"Session terminated"}, {8, 3, S_OK, L"Session created"}},
     1,
     8,
     2,
     {}},
    {"ResetBuildFails",
     {FailBuilds(1), Reset(7)},
     {{7, 6, kBuildError, L"Session create failure"}},
     2,
     7,
     1,
     {}},
    {"ResetStartFailsWhenActive",
     {Active(true), FailStarts(E_ACCESSDENIED), Reset(7)},
     {{7, 6, E_ACCESSDENIED, L"Session create failure"}},
     2,
     7,
     1,
     {}},
    {"SettingsBeforeAnySessionApplyToTheBuild",
     {Active(true), Feature(1, true), Feature(2, false), Reset(7)},
     {kCreated7},
     1,
     7,
     1,
     {"build 7 dir", "nc 7 1", "start 7"}},
    {"ActivityOnTheLiveSession",
     {Reset(7), Active(true), Active(true), Active(false), Feature(1, true)},
     {kCreated7},
     1,
     7,
     1,
     {"build 7 dir", "nc 7 0", "start 7", "start 7", "stop 7", "nc 7 1"}},
    // A live session that cannot start is built again once; the host hears of it only when the
    // rebuild fails too, as after a lost device session.
    {"AFailedStartRebuildsTheSessionOnce",
     {Reset(7), FailStarts(E_ACCESSDENIED, 1), Active(true)},
     {kCreated7},
     1,
     7,
     2,
     {"build 7 dir", "nc 7 0", "start 7", "release 7", "build 7 dir", "nc 7 0", "start 7"}},
    {"AFailedStartWhoseRebuildFailsIsADisconnect",
     {Reset(7), FailStarts(E_ACCESSDENIED), Active(true), Release(7)},
     {kCreated7,
      {7, 2, E_ACCESSDENIED, L"Session disconnected"},
      {7, 5, E_FAIL, L"Invalid session id on destroy"}},
     0,
     0,
     2,
     {}},
    // SessionRelease
    {"ReleaseOfTheLiveId",
     {Reset(7), Release(7)},
     {kCreated7, {7, 4, S_OK, L"Session destroyed"}},
     0,
     0,
     1,
     {}},
    {"ReleaseWithZeroIsSilent", {Reset(7), Release(0)}, {kCreated7}, 0, 0, 1, {}},
    {"ReleaseOfAnUnknownId",
     {Reset(7), Release(8)},
     {kCreated7, {8, 5, E_FAIL, L"Invalid session id on destroy"}},
     1,
     7,
     1,
     {}},
    {"ReleaseWhileRecoveringStopsTheRetries",
     {FailBuilds(-1), Reset(7), Release(7), Tick(7)},
     {{7, 6, kBuildError, L"Session create failure"}, {7, 4, S_OK, L"Session destroyed"}},
     0,
     0,
     1,
     {}},
    // RecordSession
    {"RecordWithZero", {Record(0)}, {{0, 5, E_FAIL, L"Empty session id on record"}}, 0, 0, 0, {}},
    {"RecordLeavesTheStreamAlone",
     {Record(9)},
     {{9, 3, S_OK, L"Recording Session created"}},
     0,
     0,
     0,
     {"record 9 mic/0 s.wav b.wav a.wav"}},
    {"RecordReplacesTheRecording",
     {Record(9), Record(10)},
     {{9, 3, S_OK, L"Recording Session created"},
      {9, 4, S_OK, L"Recording session terminated"},
      {10, 3, S_OK, L"Recording Session created"}},
     0,
     0,
     0,
     {"record 9 mic/0 s.wav b.wav a.wav", "end recording 9", "record 10 mic/0 s.wav b.wav a.wav"}},
    {"RecordFails",
     {FailRecordings(E_INVALIDARG), Record(9), Release(9)},
     {{9, 1, E_INVALIDARG, L"Recording Session create failure"},
      {9, 5, E_FAIL, L"Invalid session id on destroy"}},
     0,
     0,
     0,
     {}},
    {"AnIdSharedWithTheRecordingActsOnTheRecordingOnly",
     {Reset(7), Record(7), Release(7), Record(7), Disconnect(7), Record(7), FormatChange(7)},
     {kCreated7,
      {7, 3, S_OK, L"Recording Session created"},
      {7, 4, S_OK, L"Rec session destroyed"},
      {7, 3, S_OK, L"Recording Session created"},
      {7, 2, S_OK, L"Rec session disconnected"},
      {7, 3, S_OK, L"Recording Session created"},
      {7, 2, S_OK, L"Rec session destroyed on reload"}},
     1,
     7,
     1,
     {}},
    // A recording whose file write failed
    {"AFailedWriteEndsTheRecordingWithKind1",
     {Reset(7), Record(9), FailWrites(E_FAIL, L"s.wav"), WriteFailed(9), Release(9)},
     {kCreated7,
      {9, 3, S_OK, L"Recording Session created"},
      {9, 1, E_FAIL, L"Unable to write recording file(s.wav)"},
      {9, 5, E_FAIL, L"Invalid session id on destroy"}},
     1,
     7,
     1,
     {"build 7 dir", "nc 7 0", "record 9 mic/0 s.wav b.wav a.wav", "end recording 9"}},
    {"AWriteFailureOfAnotherOrAnUnfailedRecordingChangesNothing",
     {Record(9), WriteFailed(8), WriteFailed(9), FailWrites(E_FAIL, L"s.wav"), WriteFailed(0)},
     {{9, 3, S_OK, L"Recording Session created"}},
     0,
     0,
     0,
     {"record 9 mic/0 s.wav b.wav a.wav"}},
    {"AStaleWriteFailureOfAReplacedRecording",
     {Record(9), FailWrites(E_FAIL, L"s.wav"), PostEvent("old"), Record(9),
      LateWriteFailed(9, "old")},
     {{9, 3, S_OK, L"Recording Session created"},
      {9, 4, S_OK, L"Recording session terminated"},
      {9, 3, S_OK, L"Recording Session created"}},
     0,
     0,
     0,
     {}},
    // Lost device sessions
    {"DisconnectRebuildsSilently", {Reset(7), Disconnect(7)}, {kCreated7}, 1, 7, 2, {}},
    {"DisconnectRebuildFails",
     {Reset(7), FailBuilds(1), Disconnect(7), Tick(7)},
     {kCreated7, {7, 2, kBuildError, L"Session disconnected"}},
     0,
     0,
     2,
     {}},
    {"DisconnectOfAnUnknownId",
     {Reset(7), Disconnect(8)},
     {kCreated7, {8, 5, E_FAIL, L"Invalid session id on disconnect"}},
     1,
     7,
     1,
     {}},
    {"DisconnectWithZeroWhileIdleBuildsNothing",
     {Reset(7), Release(7), Disconnect(0)},
     {kCreated7, {7, 4, S_OK, L"Session destroyed"}},
     0,
     0,
     1,
     {}},
    {"DisconnectWhileRetryingBuildsNothing",
     {FailBuilds(-1), Reset(7), Disconnect(7)},
     {{7, 6, kBuildError, L"Session create failure"}},
     2,
     7,
     1,
     {}},
    {"StaleDisconnectOfAReleasedSessionSpareTheNewOne",
     {Reset(7), PostEvent("old"), Release(7), Reset(7), LateDisconnect(7, "old")},
     {kCreated7, {7, 4, S_OK, L"Session destroyed"}, kCreated7},
     1,
     7,
     2,
     {}},
    {"SecondReportOfOneLostDeviceIsIgnored",
     {Reset(7), PostEvent("render"), PostEvent("capture"), LateDisconnect(7, "render"),
      LateDisconnect(7, "capture")},
     {kCreated7},
     1,
     7,
     2,
     {}},
    // A rebuild is made once: lost again before it carried any audio, the session is given up
    // (the device opens but does not work); one that carried audio is rebuilt again.
    {"ARebuildLostAgainBeforeItCarriedAudioIsGivenUp",
     {Reset(7), Disconnect(7), Disconnect(7)},
     {kCreated7, {7, 2, E_FAIL, L"Session disconnected"}},
     0,
     0,
     2,
     {}},
    {"ARebuildThatCarriedAudioIsRebuiltOnceMore",
     {Reset(7), Disconnect(7), CarryAudio(), Disconnect(7), Disconnect(7)},
     {kCreated7, {7, 2, E_FAIL, L"Session disconnected"}},
     0,
     0,
     3,
     {}},
    {"ANewSessionAfterAGivenUpOneIsRebuiltAgain",
     {Reset(7), Disconnect(7), Disconnect(7), Reset(7), Disconnect(7)},
     {kCreated7, {7, 2, E_FAIL, L"Session disconnected"}, kCreated7},
     1,
     7,
     4,
     {}},
    {"ARebuildThatCannotStartIsGivenUp",
     {Reset(7), Disconnect(7), FailStarts(E_ACCESSDENIED), Active(true)},
     {kCreated7, {7, 2, E_ACCESSDENIED, L"Session disconnected"}},
     0,
     0,
     2,
     {}},
    // Reports of a session that ended since they were posted are only traced; kind 5 stays for an
    // id this manager never had.
    {"ASecondReportAfterTheRebuildFailedIsTraced",
     {Reset(7), PostEvent("render"), PostEvent("capture"), FailBuilds(1),
      LateDisconnect(7, "render"), LateDisconnect(7, "capture")},
     {kCreated7, {7, 2, kBuildError, L"Session disconnected"}},
     0,
     0,
     2,
     {}},
    {"AReportFromTheFailedRebuildIsTraced",
     {Reset(7), PostDuringNextBuild(), FailBuilds(1), Disconnect(7), DisconnectPostedInBuild(7)},
     {kCreated7, {7, 2, kBuildError, L"Session disconnected"}},
     0,
     0,
     2,
     {}},
    {"AReportBeforeAFailedStartIsTraced",
     {Reset(7), PostEvent("lost"), FailStarts(E_ACCESSDENIED), Active(true),
      LateDisconnect(7, "lost")},
     {kCreated7, {7, 2, E_ACCESSDENIED, L"Session disconnected"}},
     0,
     0,
     2,
     {}},
    {"AReportOfAReleasedSessionIsTraced",
     {Reset(7), PostEvent("old"), Release(7), LateDisconnect(7, "old")},
     {kCreated7, {7, 4, S_OK, L"Session destroyed"}},
     0,
     0,
     1,
     {}},
    {"AReportOfAReplacedSessionIsTraced",
     {Reset(7), PostEvent("old"), Reset(8), LateDisconnect(7, "old")},
     {kCreated7, {7, 4, S_OK, L"Session terminated"}, {8, 3, S_OK, L"Session created"}},
     1,
     8,
     2,
     {}},
    {"AReportOfAReleasedRecordingIsTraced",
     {Record(9), PostEvent("old"), Release(9), LateDisconnect(9, "old")},
     {{9, 3, S_OK, L"Recording Session created"}, {9, 4, S_OK, L"Rec session destroyed"}},
     0,
     0,
     0,
     {}},
    {"AReportOfAnIdNeverHadAfterAnEndIsKind5",
     {Reset(7), Release(7), Disconnect(8)},
     {kCreated7,
      {7, 4, S_OK, L"Session destroyed"},
      {8, 5, E_FAIL, L"Invalid session id on disconnect"}},
     0,
     0,
     1,
     {}},
    {"StaleFormatChangeOfAReplacedSession",
     {Reset(7), PostEvent("old"), Reset(7), LateFormatChange(7, "old")},
     {kCreated7, {7, 4, S_OK, L"Session terminated"}, kCreated7},
     1,
     7,
     2,
     {}},
    {"StaleEventOfAReplacedRecording",
     {Record(9), PostEvent("old"), Record(9), LateDisconnect(9, "old")},
     {{9, 3, S_OK, L"Recording Session created"},
      {9, 4, S_OK, L"Recording session terminated"},
      {9, 3, S_OK, L"Recording Session created"}},
     0,
     0,
     0,
     {}},
    // Format changes
    {"ReloadRebuildsSilently", {Reset(7), FormatChange(7)}, {kCreated7}, 1, 7, 2, {}},
    {"ReloadOfAnotherIdOrZeroChangesNothing",
     {Reset(7), FormatChange(8), FormatChange(0)},
     {kCreated7},
     1,
     7,
     1,
     {}},
    {"ReloadFailsThenRecovers",
     {Reset(7), FailBuilds(2), FormatChange(7), Advance(200), Tick(7), Advance(200), Tick(7)},
     {kCreated7, {7, 7, kBuildError, L"Session reload failure"}, kCreated7},
     1,
     7,
     4,
     {}},
    {"ReloadRetriesGiveUpWithKind2",
     {Reset(7), FailBuilds(-1), FormatChange(7), Advance(1000), Tick(7), Advance(1), Tick(7)},
     {kCreated7,
      {7, 7, kBuildError, L"Session reload failure"},
      {7, 2, kBuildError, L"Recovering failed"}},
     0,
     0,
     4,
     {}},
    // Recovery of a failed build
    {"RecoveryWithinTheWindow",
     {FailBuilds(3), Reset(7), Advance(200), Tick(7), Advance(800), Tick(7), Tick(7)},
     {{7, 6, kBuildError, L"Session create failure"}, kCreated7},
     1,
     7,
     4,
     {}},
    {"FailedRetryAt1000msKeepsTryingAt1001msGivesUp",
     {FailBuilds(-1, E_ACCESSDENIED), Reset(7), Advance(1000), Tick(7), Advance(1), Tick(7),
      Release(7)},
     {{7, 6, E_ACCESSDENIED, L"Session create failure"},
      {7, 1, E_ACCESSDENIED, L"Recovering failed"},
      {7, 5, E_FAIL, L"Invalid session id on destroy"}},
     0,
     0,
     3,
     {}},
    {"FailedRetriesDoNotMoveTheFailureTime",
     {FailBuilds(-1), Reset(7), Advance(600), Tick(7), Advance(401), Tick(7)},
     {{7, 6, kBuildError, L"Session create failure"}, {7, 1, kBuildError, L"Recovering failed"}},
     0,
     0,
     3,
     {}},
    {"TickWhenNotRecoveringOrOfAnotherId",
     {Reset(7), Tick(7), Reset(8, L"x"), Release(8), FailBuilds(-1), Reset(9), Tick(8), Tick(0)},
     {kCreated7,
      {7, 4, S_OK, L"Session terminated"},
      {8, 3, S_OK, L"Session created"},
      {8, 4, S_OK, L"Session destroyed"},
      {9, 6, kBuildError, L"Session create failure"}},
     2,
     9,
     3,
     {}},
};

struct RowCase {
    const Row* row;
    uint32_t direction;
};

void PrintTo(const RowCase& x, std::ostream* os) {
    *os << x.row->name << (x.direction == Tarnwell::kDirectionInbound ? " in" : " out");
}

class ManagerStates : public testing::TestWithParam<RowCase> {};

TEST_P(ManagerStates, Row) {
    const Row& row = *GetParam().row;
    const uint32_t direction = GetParam().direction;
    Rig rig(direction);
    for (const Step& step : row.steps)
        step(rig);

    std::vector<Note> expected;
    for (const Expected& e : row.notes)
        expected.push_back(
            {e.sessionId, Tarnwell::StreamNotificationType(e.kind, direction), e.hr, e.text});
    EXPECT_EQ(HostCallback::Instance().Notes(), expected);
    EXPECT_EQ(rig.manager->GetState(), row.state);
    EXPECT_EQ(rig.manager->GetSessionId(), row.sessionId);
    EXPECT_EQ(rig.script.Count("build "), row.builds);
    if (!row.sessions.empty()) {
        std::vector<std::string> log = rig.script.Log();
        for (std::string& line : log)  // the build line up to its direction
            if (line.rfind("build ", 0) == 0)
                line = line.substr(0, line.find(" dir") + 4);
        EXPECT_EQ(log, row.sessions);
    }
}

std::vector<RowCase> AllRows() {
    std::vector<RowCase> cases;
    for (const Row& row : kRows)
        for (uint32_t direction : {Tarnwell::kDirectionInbound, Tarnwell::kDirectionOutbound})
            cases.push_back({&row, direction});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table,
                         ManagerStates,
                         testing::ValuesIn(AllRows()),
                         [](const testing::TestParamInfo<RowCase>& info) {
                             return std::string(info.param.row->name) +
                                    (info.param.direction == Tarnwell::kDirectionInbound ? "_in"
                                                                                         : "_out");
                         });

TEST(StreamManagerEndpoints, EachDirectionAsksForItsPair) {
    for (uint32_t direction : {Tarnwell::kDirectionInbound, Tarnwell::kDirectionOutbound}) {
        Rig rig(direction);
        rig.manager->ResetWorkingDevice(7, L"{0.0.1}.dev");
        ASSERT_EQ(rig.script.Log().size(), 2u);
        EXPECT_EQ(rig.script.Log()[0], direction == Tarnwell::kDirectionInbound
                                           ? "build 7 dir 1 cap /2 ren {0.0.1}.dev/4"
                                           : "build 7 dir 0 cap {0.0.1}.dev/0 ren /5");
    }
}

}  // namespace
