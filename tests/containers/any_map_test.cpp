#include "containers/any_map.h"

#include <gtest/gtest.h>

namespace {

using NUVEL::CONTAINERS::AnyMap;
using NUVEL::CONTAINERS::Matrix;

TEST(AnyMap, FirstValueWinsWhateverItsType) {
    AnyMap map;
    auto vec = map.add("x", std::vector<float>{1.f, 2.f});
    ASSERT_TRUE(vec);
    EXPECT_FALSE(map.add("x", 5));
    EXPECT_FALSE(map.get<int>("x"));
    ASSERT_TRUE(map.get<std::vector<float>>("x"));
    EXPECT_EQ(map.get<std::vector<float>>("x").get(), vec.get());

    EXPECT_TRUE(map.add("n", 1));
    EXPECT_FALSE(map.add("n", 2));
    EXPECT_EQ(*map.get<int>("n"), 1);
}

TEST(AnyMap, AddMovesContainersIn) {
    AnyMap map;
    std::vector<float> v{1.f, 2.f, 3.f};
    auto stored = map.add("v", std::move(v));
    EXPECT_TRUE(v.empty());  // NOLINT(bugprone-use-after-move): taken over by the map
    EXPECT_EQ(stored->size(), 3u);

    Matrix m{{1.f, 2.f, 3.f, 4.f, 5.f, 6.f}, 2, 3};
    ASSERT_TRUE(map.add("m", std::move(m)));
    EXPECT_EQ(map.get<Matrix>("m")->cols, 3u);
}

TEST(AnyMap, TextOverwrite) {
    AnyMap map;
    EXPECT_TRUE(map.add("k", std::string("old"), true));
    auto before = map.get<std::string>("k");

    EXPECT_FALSE(map.add("k", std::string("ignored"), false));
    EXPECT_EQ(*map.get<std::string>("k"), "old");

    EXPECT_FALSE(map.add("k", std::string("new"), true));
    EXPECT_EQ(*map.get<std::string>("k"), "new");
    EXPECT_EQ(*before, "old");  // an earlier reader keeps the old value alive

    // Overwrite replaces an entry of any type with text.
    map.add("i", 3);
    map.add("i", std::string("three"), true);
    EXPECT_FALSE(map.get<int>("i"));
    EXPECT_EQ(*map.get<std::string>("i"), "three");
}

TEST(AnyMap, MissingNamesAndEmptyName) {
    AnyMap map;
    EXPECT_FALSE(map.get<int>("missing"));
    EXPECT_FALSE(map.get<std::string>(""));
    EXPECT_TRUE(map.add("", 4));
    EXPECT_EQ(*map.get<int>(""), 4);
}

TEST(AnyMap, ValuesOutliveTheMap) {
    std::shared_ptr<std::vector<Matrix>> kept;
    {
        AnyMap map;
        map.add("ms", std::vector<Matrix>(2));
        kept = map.get<std::vector<Matrix>>("ms");
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 2u);
}

}  // namespace
