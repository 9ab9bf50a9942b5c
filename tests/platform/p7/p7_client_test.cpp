// Tracing clients, sharing, channels, modules and sinks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "P7_Client.h"

namespace {

class P7ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        before_ = P7_Get_Counters();
        sink_ = std::make_shared<P7_Memory_Sink>();
        client_ = P7_Create_Client(sink_);
        ASSERT_NE(client_, nullptr);
    }
    void TearDown() override {
        P7_Clear_Faults();
        P7_Unshare_Client(L"Tarnwell");
        EXPECT_EQ(client_->Release(), 0);
        const auto after = P7_Get_Counters();
        EXPECT_EQ(after.clients, before_.clients);
        EXPECT_EQ(after.channels, before_.channels);
    }

    P7_Counters before_;
    std::shared_ptr<P7_Memory_Sink> sink_;
    IP7_Client* client_ = nullptr;
};

TEST_F(P7ClientTest, SharedClientIsFoundByName) {
    EXPECT_EQ(P7_Client_Get_Shared(L"Tarnwell"), nullptr);
    EXPECT_TRUE(P7_Share_Client(client_, L"Tarnwell"));
    EXPECT_FALSE(P7_Share_Client(client_, L"Tarnwell"));  // the name is taken
    EXPECT_EQ(P7_Client_References(client_), 2);

    IP7_Client* found = P7_Client_Get_Shared(L"Tarnwell");
    EXPECT_EQ(found, client_);
    EXPECT_EQ(P7_Client_Get_Shared(L"tarnwell"), nullptr);  // names are exact
    EXPECT_EQ(P7_Client_References(client_), 3);
    found->Release();

    P7_Inject_Fault("P7_Client_Get_Shared");
    EXPECT_EQ(P7_Client_Get_Shared(L"Tarnwell"), nullptr);

    EXPECT_TRUE(P7_Unshare_Client(L"Tarnwell"));
    EXPECT_FALSE(P7_Unshare_Client(L"Tarnwell"));
    EXPECT_EQ(P7_Client_Get_Shared(L"Tarnwell"), nullptr);
    EXPECT_EQ(P7_Client_References(client_), 1);
}

TEST_F(P7ClientTest, TraceCarriesEverythingToTheSink) {
    IP7_Trace* channel = P7_Create_Trace(client_, L"TW", nullptr);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(P7_Get_Counters().channels, before_.channels + 1);
    EXPECT_EQ(P7_Client_References(client_), 2);  // the channel holds the client

    IP7_Trace::hModule common = nullptr, other = nullptr, again = nullptr;
    EXPECT_TRUE(channel->Register_Module(L"Common", &common));
    EXPECT_TRUE(channel->Register_Module(L"Other", &other));
    EXPECT_TRUE(channel->Register_Module(L"Common", &again));
    EXPECT_NE(common, nullptr);
    EXPECT_NE(common, other);
    EXPECT_EQ(common, again);
    EXPECT_FALSE(channel->Register_Module(nullptr, &again));
    EXPECT_EQ(again, nullptr);

    EXPECT_TRUE(channel->Trace(7, EP7TRACE_LEVEL_WARNING, common, 321, "a/b.cpp", "ns::C::f",
                               L"%s [%d] %S", L"dev", 5, "why"));
    EXPECT_TRUE(channel->Trace(0, EP7TRACE_LEVEL_ERROR, reinterpret_cast<void*>(99), 1, nullptr,
                               nullptr, L"no module"));
    EXPECT_FALSE(channel->Trace(0, EP7TRACE_LEVEL_ERROR, common, 1, "f", "g", nullptr));

    const auto records = sink_->Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].channel, L"TW");
    EXPECT_EQ(records[0].module, L"Common");
    EXPECT_EQ(records[0].level, EP7TRACE_LEVEL_WARNING);
    EXPECT_EQ(records[0].traceId, 7);
    EXPECT_EQ(records[0].line, 321);
    EXPECT_EQ(records[0].file, "a/b.cpp");
    EXPECT_EQ(records[0].function, "ns::C::f");
    EXPECT_EQ(records[0].text, L"dev [5] why");
    EXPECT_EQ(records[1].module, L"");
    EXPECT_EQ(records[1].file, "");
    EXPECT_EQ(P7_Format_Line(records[0]), "WARNING TW/Common a/b.cpp:321 ns::C::f: dev [5] why");

    EXPECT_EQ(channel->Release(), 0);
    EXPECT_EQ(P7_Client_References(client_), 1);
}

TEST_F(P7ClientTest, RefusedChannels) {
    EXPECT_EQ(P7_Create_Trace(nullptr, L"TW", nullptr), nullptr);
    EXPECT_EQ(P7_Create_Trace(client_, nullptr, nullptr), nullptr);
    P7_Inject_Fault("P7_Create_Trace");
    EXPECT_EQ(P7_Create_Trace(client_, L"TW", nullptr), nullptr);
    EXPECT_EQ(P7_Client_References(client_), 1);
    EXPECT_EQ(P7_Create_Client(nullptr), nullptr);
}

TEST_F(P7ClientTest, FileAndStderrSinks) {
    // The sink takes its path as UTF-8 on every platform (a name beyond ASCII shows it).
    const std::string unique = std::to_string(reinterpret_cast<std::uintptr_t>(this));
    const auto path =
        std::filesystem::temp_directory_path() /
        (u8"p7_sink_\u00e9\u65e5_" + std::u8string(unique.begin(), unique.end()) + u8".log");
    std::filesystem::remove(path);
    {
        const std::u8string utf8 = path.u8string();
        auto fileSink = P7_Create_File_Sink(std::string(utf8.begin(), utf8.end()));
        ASSERT_NE(fileSink, nullptr);
        IP7_Client* client = P7_Create_Client(fileSink);
        IP7_Trace* channel = P7_Create_Trace(client, L"TW", nullptr);
        IP7_Trace::hModule module = nullptr;
        channel->Register_Module(L"Common", &module);
        channel->Trace(0, EP7TRACE_LEVEL_INFO, module, 12, "x.cpp", "f", L"hello %s", L"\u00e9");
        channel->Release();
        client->Release();
    }
    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NE(line.find("INFO TW/Common x.cpp:12 f: hello \xc3\xa9"), std::string::npos) << line;
    in.close();
    std::filesystem::remove(path);

    EXPECT_EQ(P7_Create_File_Sink("/nonexistent-folder/x/y.log"), nullptr);

    ::testing::internal::CaptureStderr();
    P7_Record record;
    record.channel = L"TW";
    record.level = EP7TRACE_LEVEL_ERROR;
    record.text = L"to stderr";
    P7_Create_Stderr_Sink()->Write(record);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR TW :0: to stderr\n"), std::string::npos) << err;
}

}  // namespace
