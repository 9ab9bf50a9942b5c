// The session provider over the real library: configuration, registration in order with its
// failures, the choice of model for a session, and a second initialisation.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <qorin/qorin.h>

#include "modelsmanager.h"
#include "sdksessionprovider.h"
#include "support/temp_dir.h"
#include "trace_capture.h"
#include "twglobals.h"
#include "weight-writer/weight_writer.h"

namespace {

namespace Provider = Tarnwell::SDKSessionProvider;

std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// A passthrough 0.0.5 model (its mask is 1 on every bin).
weight_writer::ModelDims PassthroughDims() {
    weight_writer::ModelDims d;
    d.filtrBegin = 0;
    d.filtrEnd = 257;
    d.compressRate = 0;
    d.outputBias = 20.0f;
    return d;
}

struct Entry {
    std::string name, config;
    bool isDefault = true;
    unsigned minRate = 8000, maxRate = 96001;
};

std::string Json(const std::vector<Entry>& list) {
    std::string s = "[";
    for (const Entry& e : list) {
        s += (s.size() > 1 ? "," : "");
        s += "{\"name\":\"" + e.name + "\",\"config\":\"" + e.config +
             "\",\"default\":" + (e.isDefault ? "true" : "false") +
             ",\"minRate\":" + std::to_string(e.minRate) +
             ",\"maxRate\":" + std::to_string(e.maxRate) + "}";
    }
    return s + "]";
}

class SessionProvider : public testing::Test {
  protected:
    SessionProvider() {
        weight_writer::writeModel(dir.str(), "modelA", PassthroughDims());
        weight_writer::writeModel(dir.str(), "modelB", PassthroughDims());
        weight_writer::writeTextFile(dir.file("broken.ctl"), "WEIGHT missing.bin\n");
    }
    ~SessionProvider() override {
        Tarnwell::g_modelsManager.reset();
        Qorin_Destroy();
    }
    std::wstring Config(const std::vector<Entry>& in, const std::vector<Entry>& out) {
        const std::string path = dir.file("models.json");
        weight_writer::writeTextFile(
            path, "{\"models\":{\"inbound\":" + Json(in) + ",\"outbound\":" + Json(out) + "}}");
        return Wide(path);
    }
    HRESULT Init(const std::wstring& config) {
        return Provider::Initialize(config, Wide(dir.str()));
    }

    test_support::TempDir dir;
    TraceCapture traces;
};

TEST_F(SessionProvider, RegistersInboundThenOutboundAndChoosesByRate) {
    const Entry a{"a", "modelA.ctl", true, 8000, 16000};
    const Entry b{"b", "modelB.ctl", false, 16000, 96001};
    ASSERT_EQ(Init(Config({a, b}, {b, a})), S_OK);
    EXPECT_EQ(traces.Count(L"NC model set: 'a'(modelA.ctl)"), 1u);
    EXPECT_EQ(traces.Count(L"NC model set: 'b'(modelB.ctl)"), 1u);
    EXPECT_EQ(Qorin_SetWeight(dir.file("modelA.ctl").c_str(), "a"), QORIN_REFUSED_ARGUMENT)
        << "a is registered";

    QorinSessionT* s = Provider::CreateSession(1, 16000, 16000, 10, 44100);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(traces.Count(L"SDK session created # dir: in, sr: 44100, ir: 16000, or: 16000, "
                           L"fd: 10, model: b"),
              1u);
    EXPECT_EQ(Qorin_CloseSession(s), QORIN_OK);
    s = Provider::CreateSession(0, 16000, 16000, 10, 8000);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(traces.Count(L"SDK session created # dir: out, sr: 8000, ir: 16000, or: 16000, "
                           L"fd: 10, model: a"),
              1u);
    EXPECT_EQ(Qorin_CloseSession(s), QORIN_OK);
}

// Each row: the two lists, the result, and the traces of the registrations.
struct RegistrationCase {
    std::string name;
    std::vector<Entry> in, out;
    HRESULT result;
    std::vector<std::wstring> traces;
};

void PrintTo(const RegistrationCase& c, std::ostream* out) {
    *out << c.name;
}

class Registration : public SessionProvider,
                     public testing::WithParamInterface<RegistrationCase> {};

TEST_P(Registration, StopsAtTheFirstFailure) {
    const RegistrationCase& c = GetParam();
    EXPECT_EQ(Init(Config(c.in, c.out)), c.result);
    for (const std::wstring& text : c.traces)
        EXPECT_EQ(traces.Count(text), 1u) << std::string(text.begin(), text.end());
    // What was registered before a failure stays registered: its sessions open.
    QorinSessionT* s = Qorin_CreateSession(16000, 16000, 10, c.in.front().name.c_str());
    EXPECT_NE(s, nullptr);
    Qorin_CloseSession(s);
}

INSTANTIATE_TEST_SUITE_P(
    Lists,
    Registration,
    testing::Values(RegistrationCase{"SameModelInBothDirectionsRegisteredOnce",
                                     {{"a", "modelA.ctl"}},
                                     {{"a", "modelA.ctl"}},
                                     S_OK,
                                     {L"NC model set: 'a'(modelA.ctl)"}},
                    RegistrationCase{"SameNameOtherControlFileRefused",
                                     {{"a", "modelA.ctl"}},
                                     {{"a", "modelB.ctl"}},
                                     E_INVALIDARG,
                                     {L"NC model set: 'a'(modelA.ctl)",
                                      L"Fail to set NC model 'a'(modelB.ctl), error: 2"}},
                    RegistrationCase{"UnusableWeightStopsTheList",
                                     {{"a", "modelA.ctl"}, {"x", "broken.ctl", false}},
                                     {{"b", "modelB.ctl"}},
                                     E_INVALIDARG,
                                     {L"NC model set: 'a'(modelA.ctl)",
                                      L"Fail to set NC model 'x'(broken.ctl), error: 2"}}),
    [](const auto& info) { return info.param.name; });

// The host's failures are negative HRESULTs: the library's refusals (positive codes) are mapped,
// its exception codes are negative already.
TEST(SessionProviderResults, EveryLibraryFailureIsNegative) {
    const std::pair<QorinResult, HRESULT> rows[] = {
        {QORIN_OK, S_OK},
        {QORIN_REFUSED_REQUEST, E_FAIL},
        {QORIN_REFUSED_ARGUMENT, E_INVALIDARG},
        {QORIN_LIBRARY_EXCEPTION, static_cast<HRESULT>(0xFFFFFFFDu)},
        {QORIN_STD_EXCEPTION, static_cast<HRESULT>(0xFFFFFFFEu)},
        {QORIN_UNKNOWN_EXCEPTION, static_cast<HRESULT>(0xFFFFFFFFu)},
        {7, E_FAIL},
    };
    for (const auto& [library, host] : rows)
        EXPECT_EQ(Provider::HResultOf(library), host) << library;
}

TEST_F(SessionProvider, MissingConfigurationFailsAndSessionsFindNoModel) {
    EXPECT_EQ(Init(Wide(dir.file("absent.json"))), E_FAIL);
    EXPECT_EQ(traces.Count(L"Unable to initialize sessions provider: fail to open models "
                           L"configuration"),
              1u);
    EXPECT_FALSE(Tarnwell::g_modelsManager);
    EXPECT_EQ(Provider::CreateSession(0, 16000, 16000, 10, 48000), nullptr);
    EXPECT_EQ(traces.Count(L"SDK session failed to create # dir: out, sr: 48000, ir: 16000, "
                           L"or: 16000, fd: 10, model: "),
              1u);
}

TEST_F(SessionProvider, SecondInitializeFailsAndChangesNothing) {
    const std::wstring config = Config({{"a", "modelA.ctl"}}, {{"b", "modelB.ctl"}});
    ASSERT_EQ(Init(config), S_OK);
    const Tarnwell::ModelsManager* first = Tarnwell::g_modelsManager.get();
    EXPECT_EQ(Init(config), E_FAIL);
    EXPECT_EQ(Tarnwell::g_modelsManager.get(), first);
    EXPECT_EQ(traces.Count(L"NC model set: 'a'(modelA.ctl)"), 1u);
}

TEST_F(SessionProvider, InitializeAfterAShutdownRegistersAgain) {
    const std::wstring config = Config({{"a", "modelA.ctl"}}, {{"b", "modelB.ctl"}});
    ASSERT_EQ(Init(config), S_OK);
    // What the engine's teardown does.
    Tarnwell::g_modelsManager.reset();
    ASSERT_EQ(Qorin_Destroy(), QORIN_OK);
    ASSERT_EQ(Init(config), S_OK);
    EXPECT_EQ(traces.Count(L"NC model set: 'b'(modelB.ctl)"), 2u);
    QorinSessionT* s = Provider::CreateSession(0, 16000, 16000, 10, 48000);
    EXPECT_NE(s, nullptr);
    Qorin_CloseSession(s);
}

TEST_F(SessionProvider, LibraryRefusalGivesNoSession) {
    ASSERT_EQ(Init(Config({{"a", "modelA.ctl"}}, {{"b", "modelB.ctl"}})), S_OK);
    // 11025 Hz is no rate of the library.
    EXPECT_EQ(Provider::CreateSession(1, 11025, 16000, 10, 48000), nullptr);
    EXPECT_EQ(traces.Count(L"SDK session failed to create # dir: in, sr: 48000, ir: 11025, "
                           L"or: 16000, fd: 10, model: a"),
              1u);
}

}  // namespace
