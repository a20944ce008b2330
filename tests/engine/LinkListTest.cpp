/*
 * Drives the intrusive list through appending, removing and preallocating, and checks its
 * structure after the changes. The fixture lends the list links that are its own members, while
 * the preallocation test takes links the list has made and deletes them itself. ExpectList
 * compares the forward walk, the count, both ends and the back pointers.
 */
#include "engine/CLinkList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Follows next alone, so a wrong prev does not show here.
std::vector<ListLink*> Walk(const CLinkList& list) {
    std::vector<ListLink*> links;
    for (ListLink* l = list.head; l != nullptr; l = l->next)
        links.push_back(l);
    return links;
}

// Checks every invariant of the list against the expected order.
void ExpectList(const CLinkList& list, const std::vector<ListLink*>& expected) {
    EXPECT_EQ(Walk(list), expected);
    EXPECT_EQ(list.count, static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(list.head == nullptr, list.tail == nullptr);
    // An empty list has no ends to look at, and front() on an empty vector is undefined.
    if (expected.empty()) return;
    EXPECT_EQ(list.head, expected.front());
    EXPECT_EQ(list.tail, expected.back());
    EXPECT_EQ(list.head->prev, nullptr);
    EXPECT_EQ(list.tail->next, nullptr);
    for (std::size_t i = 1; i < expected.size(); ++i)
        EXPECT_EQ(expected[i]->prev, expected[i - 1]);
}

// Links owned by the test, detached before they go away.
struct LinkListTest : ::testing::Test {
    ListLink links[5];
    CLinkList list;
    // The body runs before the members are destroyed, so the list is empty by then.
    ~LinkListTest() override {
        while (list.RemoveTail() != nullptr) {
        }
    }
};

TEST_F(LinkListTest, AppendsAChainInOneStep) {
    list.Append(&links[0]);
    list.Append(&links[1]);
    // Joined by next alone: setting prev and counting all three links is left to Append.
    links[2].next = &links[3];
    links[3].next = &links[4];
    list.Append(&links[2]);
    ExpectList(list, {&links[0], &links[1], &links[2], &links[3], &links[4]});
    list.Append(nullptr);
    EXPECT_EQ(list.count, 5);
}

TEST_F(LinkListTest, RemoveTailDetaches) {
    EXPECT_EQ(list.RemoveTail(), nullptr);
    list.Append(&links[0]);
    EXPECT_EQ(list.RemoveTail(), &links[0]);
    ExpectList(list, {});

    list.Append(&links[0]);
    list.Append(&links[1]);
    EXPECT_EQ(list.RemoveTail(), &links[1]);
    EXPECT_EQ(links[1].prev, nullptr);
    ExpectList(list, {&links[0]});
}

TEST_F(LinkListTest, RemoveFromHeadMiddleAndTail) {
    for (auto& link : links)
        list.Append(&link);
    list.Remove(&links[2]);
    EXPECT_EQ(links[2].next, nullptr);
    EXPECT_EQ(links[2].prev, nullptr);
    ExpectList(list, {&links[0], &links[1], &links[3], &links[4]});
    list.Remove(&links[0]);
    list.Remove(&links[4]);
    ExpectList(list, {&links[1], &links[3]});
    list.Remove(nullptr);
    // Leaves one link, so the next removal takes head and tail at once.
    list.Remove(&links[1]);
    list.Remove(&links[3]);
    ExpectList(list, {});
}

TEST(LinkListPreallocate, LimitsAndFreshLinks) {
    CLinkList list;
    // 33 is refused and 32 accepted, which fixes the limit from both sides.
    EXPECT_EQ(list.Preallocate(33), 0);
    EXPECT_EQ(list.Preallocate(-1), 0);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.Preallocate(0), 1);
    EXPECT_EQ(list.count, 0);
    ASSERT_EQ(list.Preallocate(32), 1);
    EXPECT_EQ(list.count, 32);
    EXPECT_EQ(static_cast<std::int32_t>(Walk(list).size()), 32);
    // These links come from the heap, so the test deletes them once they are detached.
    while (ListLink* link = list.RemoveTail())
        delete link;
}

} // namespace
