// The engine's run records: the source-inode map and the name-device-inode
// sets built on the hash table.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "copy.h"
#include "cp-hash.h"
#include "file-set.h"
#include "hash-triple.h"
#include "hash.h"
#include "harness.h"

namespace {

class SrcToDest : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_all();
    hash_init();
  }
};

TEST_F(SrcToDest, RememberLookupForget) {
  EXPECT_EQ(src_to_dest_lookup(10, 1), nullptr);
  EXPECT_EQ(remember_copied("first", 10, 1), nullptr);
  // Same inode on another device, and another inode on the same device,
  // are other sources.
  EXPECT_EQ(remember_copied("other-dev", 10, 2), nullptr);
  EXPECT_EQ(remember_copied("other-ino", 11, 1), nullptr);

  char *earlier = remember_copied("second", 10, 1);
  ASSERT_NE(earlier, nullptr);
  EXPECT_STREQ(earlier, "first");
  EXPECT_STREQ(src_to_dest_lookup(10, 1), "first");
  EXPECT_STREQ(src_to_dest_lookup(10, 2), "other-dev");
  EXPECT_STREQ(src_to_dest_lookup(11, 1), "other-ino");

  forget_created(10, 1);
  EXPECT_EQ(src_to_dest_lookup(10, 1), nullptr);
  EXPECT_STREQ(src_to_dest_lookup(10, 2), "other-dev");
  EXPECT_EQ(remember_copied("third", 10, 1), nullptr);
  EXPECT_STREQ(src_to_dest_lookup(10, 1), "third");

  forget_created(99, 99);  // nothing recorded: nothing happens
  EXPECT_STREQ(src_to_dest_lookup(11, 1), "other-ino");
}

TEST_F(SrcToDest, NameIsAPrivateCopy) {
  char buf[] = "dest";
  EXPECT_EQ(remember_copied(buf, 5, 5), nullptr);
  strcpy(buf, "xxxx");
  EXPECT_STREQ(src_to_dest_lookup(5, 5), "dest");
}

TEST_F(SrcToDest, ManyEntriesGrowTheMap) {
  for (ino_t i = 0; i < 5000; i++) {
    std::string name = std::string("n").append(std::to_string(i));
    ASSERT_EQ(remember_copied(name.c_str(), i * 131, 3), nullptr);
  }
  for (ino_t i = 0; i < 5000; i++) {
    std::string name = std::string("n").append(std::to_string(i));
    ASSERT_STREQ(src_to_dest_lookup(i * 131, 3), name.c_str());
  }
}

// The map's own hasher, comparator and freer, as the table uses them.
TEST_F(SrcToDest, EntryRoutines) {
  ASSERT_NE(src_to_dest, nullptr);
  EXPECT_EQ(hash_get_n_buckets(src_to_dest), 131u);  // a request for 103

  struct Src_to_dest a = {static_cast<ino_t>(0x123456789abcdefULL), 3, nullptr};
  struct Src_to_dest other_dev = {a.st_ino, 4, nullptr};
  struct Src_to_dest other_ino = {a.st_ino + 1, 3, nullptr};
  size_t n = 131;
  EXPECT_EQ(src_to_dest_hash(&a, n), static_cast<size_t>(0x123456789abcdefULL % n));
  EXPECT_EQ(src_to_dest_hash(&other_dev, n), src_to_dest_hash(&a, n));  // device ignored
  EXPECT_TRUE(src_to_dest_compare(&a, &a));
  EXPECT_FALSE(src_to_dest_compare(&a, &other_dev));
  EXPECT_FALSE(src_to_dest_compare(&a, &other_ino));

  // The freer releases the name and the entry (the sanitizer build checks).
  struct Src_to_dest *heap = static_cast<struct Src_to_dest *>(malloc(sizeof *heap));
  heap->st_ino = 1;
  heap->st_dev = 1;
  heap->name = strdup("x");
  src_to_dest_free(heap);
}

// --------------------------------------------------------------- triples

TEST(Triple, HashersAndComparators) {
  struct F_triple a = {const_cast<char *>("some/name"), 1000, 3};
  size_t n = 79;
  EXPECT_EQ(triple_hash(&a, n), (hash_pjw("some/name", n) ^ 1000u) % n);
  EXPECT_EQ(triple_hash_no_name(&a, n), 1000u % n);
  // A 64-bit inode number is used whole.
  struct F_triple big = {const_cast<char *>("x"), static_cast<ino_t>(0x123456789abcdefULL), 3};
  EXPECT_EQ(triple_hash_no_name(&big, n), static_cast<size_t>(0x123456789abcdefULL % n));
  EXPECT_EQ(triple_hash(&big, n),
            static_cast<size_t>((hash_pjw("x", n) ^ 0x123456789abcdefULL) % n));

  struct F_triple same_str = {const_cast<char *>("some/name"), 1000, 3};
  struct F_triple other_dev = {const_cast<char *>("some/name"), 1000, 4};
  struct F_triple other_ino = {const_cast<char *>("some/name"), 1001, 3};
  struct F_triple other_str = {const_cast<char *>("some/./name"), 1000, 3};
  EXPECT_TRUE(triple_compare_ino_str(&a, &same_str));
  EXPECT_FALSE(triple_compare_ino_str(&a, &other_dev));
  EXPECT_FALSE(triple_compare_ino_str(&a, &other_ino));
  EXPECT_FALSE(triple_compare_ino_str(&a, &other_str));
  // Different identities are told apart before any name is examined (the
  // names here do not exist, so same_name would end the program).
  EXPECT_FALSE(triple_compare(&a, &other_dev));
  EXPECT_FALSE(triple_compare(&a, &other_ino));
}

class FileSet : public th::InTempDir {
 protected:
  void SetUp() override {
    th::InTempDir::SetUp();
    th::make_dirs("d");
    th::write_file("d/f", "f\n");
    th::write_file("d/g", "g\n");
    ASSERT_EQ(symlink("d", "l"), 0);
    ASSERT_EQ(stat("d/f", &f_sb), 0);
    ASSERT_EQ(stat("d/g", &g_sb), 0);
  }
  struct stat f_sb, g_sb;
};

TEST_F(FileSet, NullTableIsOff) {
  record_file(nullptr, "d/f", &f_sb);
  EXPECT_FALSE(seen_file(nullptr, "d/f", &f_sb));
}

TEST_F(FileSet, DestInfoFindsRecordUnderItsName) {
  struct cp_options x;
  cp_options_default(&x);
  dest_info_init(&x);
  ASSERT_NE(x.dest_info, nullptr);
  EXPECT_EQ(hash_get_n_buckets(x.dest_info), 79u);
  EXPECT_FALSE(seen_file(x.dest_info, "d/f", &f_sb));
  record_file(x.dest_info, "d/f", &f_sb);
  record_file(x.dest_info, "d/f", &f_sb);  // a duplicate is dropped
  EXPECT_EQ(hash_get_n_entries(x.dest_info), 1u);
  EXPECT_TRUE(seen_file(x.dest_info, "d/f", &f_sb));
  // Another file under the same name, or the same file under another name
  // in another directory entry, is not the record.
  EXPECT_FALSE(seen_file(x.dest_info, "d/f", &g_sb));
  EXPECT_FALSE(seen_file(x.dest_info, "d/g", &f_sb));
  hash_free(x.dest_info);
}

TEST_F(FileSet, SrcInfoFindsRecordUnderAnySpelling) {
  struct cp_options x;
  cp_options_default(&x);
  src_info_init(&x);
  ASSERT_NE(x.src_info, nullptr);
  EXPECT_EQ(hash_get_n_buckets(x.src_info), 79u);
  record_file(x.src_info, "d/f", &f_sb);
  for (const char *name : {"d/f", "d/./f", "./d/f", "l/f", "d//f"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(seen_file(x.src_info, name, &f_sb));
  }
  EXPECT_FALSE(seen_file(x.src_info, "d/f", &g_sb));
  record_file(x.src_info, "l/f", &f_sb);  // the same entry: still one record
  EXPECT_EQ(hash_get_n_entries(x.src_info), 1u);
  record_file(x.src_info, "d/g", &g_sb);
  EXPECT_EQ(hash_get_n_entries(x.src_info), 2u);
  hash_free(x.src_info);
}

}  // namespace
