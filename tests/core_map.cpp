// Framework hash map: lookups through the buckets, insertion-ordered iteration, removal anywhere.
#include <gtest/gtest.h>

#include <vector>

#include "fw/map.h"

namespace {
// Keys are addresses of ints, and each is stored with the int it points to as value. Values can
// therefore tell a key paired with the wrong value without a second table.
typedef CMap<int*, int*&, int, int&> IntMap;

std::vector<int> Values(const IntMap& map) {
    std::vector<int> out;
    int* key = nullptr;
    int value = 0;
    // GetNextAssoc moves pos on and fills key and value. A null pos ends the walk, so an empty map
    // gives an empty vector.
    for (POSITION pos = map.GetStartPosition(); pos;) {
        map.GetNextAssoc(pos, key, value);
        EXPECT_EQ(*key, value);
        out.push_back(value);
    }
    return out;
}
}  // namespace

TEST(FrameworkMap, IteratesInInsertionOrderThroughRemovals) {
    int slots[6] = {0, 1, 2, 3, 4, 5};
    IntMap map;
    map.InitHashTable(1000);
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.GetStartPosition(), nullptr);
    for (int i : {3, 1, 4, 0, 5, 2}) {
        int* key = &slots[i];
        map.SetAt(key, slots[i]);
    }
    int* again = &slots[4];
    map.SetAt(again, slots[4]);  // an existing key keeps its place
    EXPECT_EQ(Values(map), (std::vector<int>{3, 1, 4, 0, 5, 2}));

    for (int i : {3, 0, 2}) {  // first, middle, last
        int* key = &slots[i];
        EXPECT_TRUE(map.RemoveKey(key));
        // The second call finds the key already gone, so it must report false and leave the
        // remaining links alone.
        EXPECT_FALSE(map.RemoveKey(key));
    }
    EXPECT_EQ(Values(map), (std::vector<int>{1, 4, 5}));
    int* back = &slots[3];
    map[back] = 3;  // a removed key comes back at the end
    EXPECT_EQ(Values(map), (std::vector<int>{1, 4, 5, 3}));
    EXPECT_EQ(map.GetCount(), 4);

    map.RemoveAll();
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.GetStartPosition(), nullptr);
    // A failed Lookup must leave the output untouched, which the -1 shows.
    int value = -1;
    EXPECT_FALSE(map.Lookup(back, value));
    EXPECT_EQ(value, -1);
}

TEST(FrameworkMap, ManyKeysPerBucketAndRehashKeepEveryEntry) {
    // The vector gets its full size before any address is taken, since growing it later would move
    // the ints and leave the keys dangling.
    std::vector<int> slots(5300);
    for (int i = 0; i < (int)slots.size(); ++i) slots[i] = i;
    IntMap map;  // the default table until InitHashTable redistributes
    for (int& s : slots) {
        int* key = &s;
        map.SetAt(key, s);
    }
    // The table is resized while full: 5300 entries over 1000 buckets makes chains of 5.3 on
    // average, so lookups have to follow them.
    map.InitHashTable(1000);
    ASSERT_EQ(map.GetCount(), 5300);
    for (int& s : slots) {
        int* key = &s;
        int value = -1;
        ASSERT_TRUE(map.Lookup(key, value));
        ASSERT_EQ(value, s);
    }
    std::vector<int> order = Values(map);
    for (int i = 0; i < (int)order.size(); ++i) ASSERT_EQ(order[i], i);
}

TEST(FrameworkMap, PointerSetDropsDuplicates) {
    int a = 0, b = 0, c = 0;
    void* members[] = {&b, &a, &b, &c, &a};
    CMapPtrToPtr set;
    // Five calls with three distinct pointers leave three entries, placed by first appearance: b,
    // a, c.
    for (void* p : members) set.SetAt(p, p);
    std::vector<void*> seen;
    void* key = nullptr;
    void* value = nullptr;
    for (POSITION pos = set.GetStartPosition(); pos;) {
        set.GetNextAssoc(pos, key, value);
        seen.push_back(key);
    }
    EXPECT_EQ(seen, (std::vector<void*>{&b, &a, &c}));
}
