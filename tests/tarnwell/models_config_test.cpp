// The models configuration: a table of documents, good and malformed, with the model each
// direction and device rate chooses.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "modelsmanager.h"
#include "sync_helpers.h"
#include "twstring.h"

namespace {

using Tarnwell::ModelsManager;

// A temporary folder of the test's own, removed at the end.
class ModelsConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::filesystem::temp_directory_path() /
                  (std::string("models_config_") + info->name() + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Writes `text` to a file of this name; returns its wide path. (The folder's own name is
    // ASCII; the library here would not turn a non-ASCII path into a wide string.)
    std::wstring Write(const std::string& text, const std::wstring& name = L"models.json") {
        std::ofstream(folder_ / Tarnwell::PathFromWide(name), std::ios::binary) << text;
        return folder_.wstring() + L"/" + name;
    }

    std::filesystem::path folder_;
};

struct Query {
    int direction;
    uint32_t rate;
    const char* model;
};

struct Case {
    const char* what;
    std::string json;
    const char* error;  // null: the document is accepted
    std::vector<Query> queries;
};

std::string Entry(const char* name,
                  const char* isDefault,
                  const char* minRate,
                  const char* maxRate) {
    return std::string("{\"name\":\"") + name + "\",\"config\":\"" + name +
           ".ctl\",\"default\":" + isDefault + ",\"minRate\":" + minRate +
           ",\"maxRate\":" + maxRate + "}";
}

std::string Doc(const std::string& inbound, const std::string& outbound) {
    return "{\"models\":{\"inbound\":[" + inbound + "],\"outbound\":[" + outbound + "]}}";
}

const std::string kOut = Entry("O", "true", "0", "0");

const char* kParse = "fail to parse models json configuration";
const char* kModels = "missing valid models parameter in configuration";
const char* kInbound = "missing valid inbound parameter in configuration";
const char* kOutbound = "missing valid outbound parameter in configuration";
const char* kInDefault = "missing default inbound model in configuration";
const char* kOutDefault = "missing default outbound model in configuration";
const char* kInRate = "invalid inbound model rate in configuration";
const char* kOutRate = "invalid outbound model rate in configuration";

std::vector<Case> Cases() {
    const std::string ab =
        Entry("A", "false", "16000", "48000") + "," + Entry("B", "true", "0", "96000");
    return {
        {"ranges choose, the default catches the rest",
         Doc(ab, Entry("C", "false", "8000", "16001") + "," + kOut),
         nullptr,
         {{1, 44100, "A"},
          {1, 16000, "A"},
          {1, 48000, "B"},
          {1, 96000, "B"},
          {1, 8000, "B"},
          {0, 16000, "C"},
          {0, 16001, "O"},
          {5, 8000, "C"},
          {0, 4294967295u, "O"}}},
        {"overlapping ranges go to the earlier entry",
         Doc(Entry("X", "true", "0", "50000") + "," + Entry("Y", "true", "0", "50000"), kOut),
         nullptr,
         {{1, 100, "X"}, {1, 60000, "Y"}}},
        {"of several defaults the last is the fallback",
         Doc(Entry("D1", "true", "1", "2") + "," + Entry("D2", "true", "3", "4") + "," +
                 Entry("N", "false", "5", "6"),
             kOut),
         nullptr,
         {{1, 44100, "D2"}, {1, 1, "D1"}, {1, 5, "N"}}},
        {"an empty range only serves as a default",
         Doc(Entry("E", "true", "48000", "48000") + "," + Entry("F", "true", "50000", "40000"),
             kOut),
         nullptr,
         {{1, 48000, "F"}, {1, 45000, "F"}}},
        {"elements that are no valid entry are skipped",
         Doc("1,null,[],\"x\"," + Entry("S", "\"true\"", "0", "9") + "," +
                 "{\"name\":\"T\",\"config\":\"t\",\"default\":true,\"minRate\":\"0\",\"maxRate\":"
                 "9}," +
                 "{\"name\":\"U\",\"config\":\"u\",\"default\":true,\"minRate\":0}," +
                 "{\"name\":1,\"config\":\"v\",\"default\":true,\"minRate\":0,\"maxRate\":9}," +
                 Entry("G", "true", "0", "1"),
             kOut),
         nullptr,
         {{1, 5, "G"}, {1, 0, "G"}}},
        {"the first of a name given twice counts",
         Doc("{\"name\":\"K\",\"name\":\"L\",\"config\":\"k\",\"default\":true,\"minRate\":0,"
             "\"maxRate\":9,\"maxRate\":\"x\"},"
             "{\"name\":\"M\",\"config\":\"m\",\"default\":true,\"default\":\"no\",\"minRate\":"
             "\"0\","
             "\"minRate\":0,\"maxRate\":9}",
             kOut),
         nullptr,
         {{1, 5, "K"}, {1, 100, "K"}}},
        {"strings end at their first NUL, other members are ignored",
         "{\"extra\":1,\"models\":{\"x\":[],\"inbound\":[{\"name\":\"ab\\u0000cd\",\"config\":"
         "\"c\","
         "\"default\":true,\"minRate\":0,\"maxRate\":10,\"more\":{}}],\"outbound\":[" +
             kOut + "]}}",
         nullptr,
         {{1, 5, "ab"}}},
        {"rates span the whole unsigned 32-bit range",
         Doc(Entry("W", "true", "0", "4294967295"), kOut),
         nullptr,
         {{1, 4294967294u, "W"}, {1, 4294967295u, "W"}}},

        {"not JSON", "models: yes", kParse, {}},
        {"empty file", "", kParse, {}},
        {"trailing text", Doc(ab, kOut) + " x", kParse, {}},
        {"root is an array", "[" + Doc(ab, kOut) + "]", kParse, {}},
        {"deep nesting", std::string(200000, '[') + std::string(200000, ']'), kParse, {}},
        {"no models", "{\"model\":{}}", kModels, {}},
        {"models is an array", "{\"models\":[]}", kModels, {}},
        {"no inbound", "{\"models\":{\"outbound\":[" + kOut + "]}}", kInbound, {}},
        {"inbound is an object",
         "{\"models\":{\"inbound\":{},\"outbound\":[" + kOut + "]}}",
         kInbound,
         {}},
        {"empty inbound", Doc("", kOut), kInDefault, {}},
        {"inbound without a default", Doc(Entry("A", "false", "0", "9"), kOut), kInDefault, {}},
        {"the only default written as a string",
         Doc(Entry("A", "\"true\"", "0", "9"), kOut),
         kInDefault,
         {}},
        {"a broken inbound list is reported before a missing outbound",
         "{\"models\":{\"inbound\":[]}}",
         kInDefault,
         {}},
        {"no outbound", "{\"models\":{\"inbound\":[" + ab + "]}}", kOutbound, {}},
        {"outbound is an object",
         "{\"models\":{\"inbound\":[" + ab + "],\"outbound\":{}}}",
         kOutbound,
         {}},
        {"outbound without a default", Doc(ab, Entry("O", "false", "0", "9")), kOutDefault, {}},
        {"negative rate", Doc(Entry("A", "true", "-1", "9"), kOut), kInRate, {}},
        {"fractional rate", Doc(Entry("A", "true", "0", "1.5"), kOut), kInRate, {}},
        {"whole number with a fraction part",
         Doc(Entry("A", "true", "16000.0", "48000"), kOut),
         kInRate,
         {}},
        {"exponent", Doc(Entry("A", "true", "0", "1e12"), kOut), kInRate, {}},
        {"small exponent", Doc(Entry("A", "true", "1e3", "48000"), kOut), kInRate, {}},
        {"above 32 bits", Doc(Entry("A", "true", "0", "4294967296"), kOut), kInRate, {}},
        {"bad rate on an entry that is not the default",
         Doc(ab + "," + Entry("Z", "false", "0", "-5"), kOut),
         kInRate,
         {}},
        {"bad outbound rate", Doc(ab, Entry("O", "true", "0", "-48000")), kOutRate, {}},
    };
}

TEST_F(ModelsConfigTest, DocumentsAndTheModelsTheyChoose) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::wstring path = Write(c.json);
        if (c.error != nullptr) {
            try {
                ModelsManager manager(path, L"folder");
                ADD_FAILURE() << "accepted";
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            continue;
        }
        try {
            ModelsManager manager(path, L"folder");
            for (const Query& q : c.queries)
                EXPECT_EQ(manager.GetModel(q.direction, q.rate), q.model)
                    << "direction " << q.direction << " rate " << q.rate;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "refused: " << e.what();
        }
    }
}

TEST_F(ModelsConfigTest, EntriesKeepTheirFields) {
    ModelsManager manager(
        Write(Doc(Entry("A", "false", "16000", "48000") + "," + Entry("B", "true", "0", "96000"),
                  Entry("C", "true", "8000", "16000"))),
        L"m");
    ASSERT_EQ(manager.GetInbound().size(), 2u);
    const auto& a = manager.GetInbound()[0];
    EXPECT_EQ(a.name, "A");
    EXPECT_EQ(a.config, "A.ctl");
    EXPECT_FALSE(a.isDefault);
    EXPECT_EQ(a.minRate, 16000u);
    EXPECT_EQ(a.maxRate, 48000u);
    EXPECT_TRUE(manager.GetInbound()[1].isDefault);
    ASSERT_EQ(manager.GetOutbound().size(), 1u);
    EXPECT_EQ(manager.GetOutbound()[0].minRate, 8000u);
}

TEST_F(ModelsConfigTest, ModelsAreListedInboundFirst) {
    ModelsManager manager(
        Write(Doc(Entry("I", "true", "0", "1"),
                  Entry("I", "true", "0", "1") + "," + Entry("O", "false", "0", "1"))),
        L"m");
    std::vector<std::pair<std::string, std::string>> list{{"stale", "x"}};
    EXPECT_TRUE(manager.GetModels(list));
    EXPECT_EQ(list, (std::vector<std::pair<std::string, std::string>>{
                        {"I", "I.ctl"}, {"I", "I.ctl"}, {"O", "O.ctl"}}));

    ModelsManager pair(Write(Doc(Entry("I", "true", "0", "1"), kOut), L"two.json"), L"m");
    EXPECT_TRUE(pair.GetModels(list));
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, "I");
    EXPECT_EQ(list[1].first, "O");
}

TEST_F(ModelsConfigTest, MissingFileIsRefused) {
    try {
        ModelsManager manager((folder_ / "absent.json").wstring(), L"m");
        ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "fail to open models configuration");
    }
}

// Only a regular file within the cap is read; anything else is refused from its status,
// unopened, with the text of a missing file: a FIFO would block the open for good, /dev/zero
// would be read without end, and a document beyond the cap is refused even when it is valid.
TEST_F(ModelsConfigTest, OnlyARegularFileWithinTheCapIsRead) {
    std::string atCap = Doc(Entry("A", "true", "0", "1"), kOut);
    atCap.resize(ModelsManager::kMaxConfigBytes, ' ');
    const std::wstring folder = folder_.wstring() + L"/";
    std::filesystem::create_directory(folder_ / "folder.json");
#if !defined(_WIN32)
    ASSERT_EQ(mkfifo((folder_ / "fifo.json").c_str(), 0600), 0);
#endif
    struct Row {
        const char* what;
        std::wstring path;
        bool accepted;
    };
    const std::vector<Row> rows = {
        {"a valid document of the cap's size", Write(atCap, L"fits.json"), true},
        {"a valid document one byte beyond the cap", Write(atCap + " ", L"over.json"), false},
        {"a missing file", folder + L"absent.json", false},
        {"a directory", folder + L"folder.json", false},
#if !defined(_WIN32)
        {"a FIFO", folder + L"fifo.json", false},
        {"a device that never ends", L"/dev/zero", false},
#endif
    };
    for (const Row& row : rows) {
        std::string outcome;
        RunWithin(
            kPatience,
            [&] {
                try {
                    ModelsManager manager(row.path, L"m");
                    outcome = "model " + manager.GetModel(1, 0);
                } catch (const std::exception& e) {
                    outcome = e.what();
                }
            },
            row.what);
        EXPECT_EQ(outcome, row.accepted ? "model A" : "fail to open models configuration")
            << row.what;
    }
}

TEST_F(ModelsConfigTest, PathsKeepEveryCharacter) {
    // The file is opened by its wide name and the folder is kept as UTF-8, whatever it holds.
    const std::wstring name = L"\u30e2\u30c7\u30eb \u00fc\u0100\u4e00 \U0001F3A4.json";
    const std::wstring path = Write(Doc(Entry("A", "true", "0", "1"), kOut), name);
    const std::wstring folder = L"C:\\Mod\u00e8les\\\u0141\u00f3d\u017a\\\u65e5\u672c\\\U0001F600";
    ModelsManager manager(path, folder);
    EXPECT_EQ(manager.GetModelsFolder(),
              "C:\\Mod\xc3\xa8les\\\xc5\x81\xc3\xb3"
              "d\xc5\xba\\\xe6\x97\xa5\xe6\x9c\xac\\\xf0\x9f\x98\x80");
    EXPECT_EQ(manager.GetModel(1, 0), "A");

    ModelsManager ascii(path, L"/opt/models/v1");
    EXPECT_EQ(ascii.GetModelsFolder(), "/opt/models/v1");
}

}  // namespace
