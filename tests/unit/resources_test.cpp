// Result resources: ownership until the host drops them.
#include "bridge/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace VANTRELL_TEST {
namespace {

using namespace VANTRELL_SCREENSHARE;

// Tracks how many instances exist through the shared counter: the constructor adds one and the
// destructor takes one away, so the counter equals the number of these resources still alive.
struct CountedResource : __ResourceBase__ {
  explicit CountedResource(int& alive) : m_alive(alive) { ++m_alive; }
  ~CountedResource() override { --m_alive; }
  int& m_alive;
};

// Builds a collection that owns the given number of counted resources, so alive rises by that
// number; for example 3 leaves alive at 3 until the collection is destroyed.
std::shared_ptr<__ResourceCollection__> CollectionOf(int& alive, int resources) {
  auto collection = std::make_shared<__ResourceCollection__>();
  for (int i = 0; i < resources; ++i) collection->Add(std::make_shared<CountedResource>(alive));
  return collection;
}

class ResourcesTest : public ::testing::Test {
 protected:
  // Destroys the singleton pool after each test, so ids added by one test cannot keep resources
  // alive into the next test.
  void TearDown() override { __ResourceCollectionPool__::DestroyInstance(); }
  __ResourceCollectionPool__& Pool() { return *__ResourceCollectionPool__::GetInstance(); }
};

TEST_F(ResourcesTest, PoolReplacesAndFreesThePreviousCollectionOfTheSameId) {
  int first = 0;
  int second = 0;
  Pool().Add(23800028, CollectionOf(first, 3));
  EXPECT_EQ(first, 3);
  // Adding under an id already in use replaces the earlier collection; the pool held its only
  // reference, so all three of its resources are destroyed here.
  Pool().Add(23800028, CollectionOf(second, 2));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 2);

  Pool().Drop(23800028);
  EXPECT_EQ(second, 0);
  EXPECT_FALSE(Pool().Contains(23800028));
  Pool().Drop(23800028);  // already dropped: nothing happens
  Pool().Drop(1);         // never used
}

TEST_F(ResourcesTest, CollectionsOfOtherIdsAndOtherHoldersSurvive) {
  int pooled = 0;
  int other = 0;
  auto held = CollectionOf(pooled, 1);
  // The pool and held now share the collection, so dropping id 1 only releases the pool's
  // reference.
  Pool().Add(1, held);
  Pool().Add(2, CollectionOf(other, 1));
  Pool().Drop(1);
  EXPECT_EQ(pooled, 1);  // the handler still holds it
  EXPECT_EQ(other, 1);
  // Releasing the last reference outside the pool destroys the collection.
  held.reset();
  EXPECT_EQ(pooled, 0);
  Pool().Drop(2);
  EXPECT_EQ(other, 0);
}

TEST_F(ResourcesTest, TextExportsCopyWithTerminatingZero) {
  __ResourceCollection__ collection;
  const char* out = nullptr;
  // The length of 4 keeps the embedded zero, so the export has to copy by length rather than stop
  // at the first zero.
  const std::string text("ab\0c", 4);
  ExportText(text, out, collection);
  ASSERT_NE(out, nullptr);
  // Five bytes: the four characters and the terminator that was added.
  EXPECT_EQ(std::memcmp(out, "ab\0c\0", 5), 0);
  EXPECT_EQ(collection.Size(), 1u);

  const char** array = nullptr;
  int32_t count = -1;
  // The empty text still gets its own terminated copy, as the check of element 1 below shows.
  ExportTextList({"one", "", "three"}, array, count, collection);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(array[0], "one");
  EXPECT_STREQ(array[1], "");
  EXPECT_STREQ(array[2], "three");
  EXPECT_EQ(collection.Size(), 5u);  // three texts and the array
}

TEST_F(ResourcesTest, EmptyListsStillGetAnArray) {
  __ResourceCollection__ collection;
  const char** array = nullptr;
  int32_t count = -1;
  // With no texts there is still a non-null array, and it is the only resource added.
  ExportTextList({}, array, count, collection);
  EXPECT_NE(array, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(collection.Size(), 1u);

  struct Record {
    int64_t a;
    const char* b;
  };
  // Even zero records give a non-null pointer.
  EXPECT_NE(ExportRecords<Record>(0, collection), nullptr);
  const Record* records = ExportRecords<Record>(2, collection);
  EXPECT_EQ(records[1].a, 0);  // zero-filled
  EXPECT_EQ(records[1].b, nullptr);
}

}  // namespace
}  // namespace VANTRELL_TEST
