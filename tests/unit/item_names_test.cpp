/*
 * Checks that item names which could lead outside their folder or reach a device are refused, and
 * that the list search finds the first such item.
 */
#include "archive/item_names.h"

#include <gtest/gtest.h>

#include "archive/layout.h"
#include "archive/writer.h"
#include "tests/unit/hostile_fixtures.h"

namespace kestrin {
namespace {

TEST(ItemNames, NamesThatLeaveTheirFolderAreRefused) {
  for (const test::hostile::NameCase& c : test::hostile::EscapingNames())
    EXPECT_FALSE(IsContainedItemName(c.name.c_str())) << c.what << ": " << c.name;
  // Device names count in any letter case and with extensions, as in "Aux.dat.bak"; \xB9 is a
  // superscript one.
  for (const char* name : {"a\\\\b.txt", "CLOCK$", "prn", "Aux.dat.bak", "com\xB9", "lpt1", ". .\\x", "x\\..\\y"})
    EXPECT_FALSE(IsContainedItemName(name)) << name;
}

TEST(ItemNames, OrdinaryNamesStay) {
  for (const std::string& name : test::hostile::ContainedNames())
    EXPECT_TRUE(IsContainedItemName(name.c_str())) << name;
  // Near misses: com0 and a bare lpt aren't devices, and an empty name passes.
  for (const char* name :
       {"", "logs\\", "bin\\app.exe", "file.txt.", "com0.txt", "lpt", "con_files\\x", "\xE9t\xE9.txt"})
    EXPECT_TRUE(IsContainedItemName(name)) << name;
}

TEST(ItemNames, FirstEscapingItemOfAList) {
  std::vector<writer::Item> items(3);
  items[0].strings[0] = "ok.txt";
  items[1].strings[0] = "sub\\fine.txt";
  items[2].strings[0] = "..\\escape.txt";
  writer::Bytes list = writer::BuildItemList(items);
  // The index is zero-based, so -1 can mean none.
  EXPECT_EQ(FirstEscapingItem(list.data()), 2);
  items.pop_back();
  list = writer::BuildItemList(items);
  EXPECT_EQ(FirstEscapingItem(list.data()), -1);
}

}  // namespace
}  // namespace kestrin
