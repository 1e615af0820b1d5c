/*
 * Checks the app table's lookups both ways: packageForApp maps an exact display name to its
 * package, and appForPackage maps a package back to one display name.
 */
#include "tapwright/phone/AppTable.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using tapwright::appForPackage;
using tapwright::packageForApp;

// The test expects 178 entries with 178 distinct names but only 95 distinct packages, so several
// names share a package. Looking up a name gives one answer, while looking up a package has to
// choose among several names.
TEST(AppTable, AppTableHoldsEveryNameOnce) {
    const auto table = tapwright::appTable();
    EXPECT_EQ(table.size(), 178u);
    std::set<std::string_view> names, packages;
    for (const auto& entry : table) {
        names.insert(entry.name);
        packages.insert(entry.package);
        EXPECT_EQ(packageForApp(entry.name), entry.package) << entry.name;
    }
    EXPECT_EQ(names.size(), 178u);
    EXPECT_EQ(packages.size(), 95u);
    EXPECT_TRUE(names.count("Android  System Settings"));
    EXPECT_TRUE(names.count("崩坏：星穹铁道"));
    EXPECT_EQ(table.front().name, "微信");
    EXPECT_EQ(table.back().name, "山姆会员商店");
    EXPECT_EQ(table.back().package, "cn.samsclub.app");
    // Lookup by name is exact and case-sensitive, and a package string passed as a name finds
    // nothing.
    EXPECT_EQ(packageForApp("WECHAT"), std::nullopt) << "names match exactly";
    EXPECT_EQ(packageForApp("com.tencent.mm"), std::nullopt) << "a package is no display name";
}

TEST(AppTable, AppNameIsTheFirstListedName) {
    const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
        {"com.android.settings", "AndroidSystemSettings"},
        {"com.booking", "Booking.com"},
        {"com.twitter.android", "Twitter"},
        {"com.taobao.taobao", "淘宝"},
        {"cn.samsclub.app", "山姆会员商店"},
        {"com.example.app", std::nullopt},
        {"", std::nullopt},
    };
    // An unknown package and the empty string both give nullopt, not an empty name.
    for (const auto& [package, name] : cases) EXPECT_EQ(appForPackage(package), name) << package;
}
