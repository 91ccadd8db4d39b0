/*
 * Runs the POSIX owner-only file helpers inside a fresh directory under /tmp, which each test gets
 * from mkdtemp and TearDown removes. The tests check permission bits, how atomic writes replace a
 * file, failure cases with their exact messages, and path joining.
 */
#include "platform/owner_only_files.h"

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace brimol {
namespace {

namespace fs = std::filesystem;

class OwnerOnlyFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/brimol-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Masks st_mode down to the permission bits, so that the file-type bits don't affect comparisons
  // such as 0700.
  static unsigned mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }

  std::string root_;
};

TEST_F(OwnerOnlyFilesTest, CreatesMissingDirectoriesOwnerOnly) {
  const std::string dir = root_ + "/a/b/c";
  ASSERT_TRUE(makeOwnerOnlyDirectory(dir).ok());
  EXPECT_EQ(mode(root_ + "/a"), 0700u);
  EXPECT_EQ(mode(dir), 0700u);
  EXPECT_TRUE(makeOwnerOnlyDirectory(dir).ok());  // already there
  ::chmod(root_.c_str(), 0755);
  ASSERT_TRUE(makeOwnerOnlyDirectory(root_).ok());
  EXPECT_EQ(mode(root_), 0755u);  // existing directories keep their mode

  ASSERT_TRUE(writeFileAtomically(root_ + "/file", "x").ok());
  // The stat of root_/file/sub fails, then the recursion reaches root_/file, which exists and is
  // not a directory, and that step gives the error.
  auto notDir = makeOwnerOnlyDirectory(root_ + "/file/sub");
  ASSERT_FALSE(notDir.ok());
  EXPECT_NE(notDir.error().message().find("not a directory"), std::string::npos);
}

TEST_F(OwnerOnlyFilesTest, AtomicWriteReplacesWholeAndIsOwnerOnly) {
  const std::string path = root_ + "/config.json";
  ASSERT_TRUE(writeFileAtomically(path, "first").ok());
  EXPECT_EQ(mode(path), 0600u);
  // A temporary file left behind with wider permissions does not leak them.
  ASSERT_TRUE(writeFileAtomically(path + ".tmp", "stale").ok());
  ::chmod((path + ".tmp").c_str(), 0644);
  ASSERT_TRUE(writeFileAtomically(path, "second").ok());
  EXPECT_EQ(mode(path), 0600u);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  auto read = readWholeFile(path);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "second");
}

TEST_F(OwnerOnlyFilesTest, FailedWriteKeepsThePreviousFile) {
  const std::string path = root_ + "/state.json";
  ASSERT_TRUE(writeFileAtomically(path, "kept").ok());
  fs::create_directory(path + ".tmp");  // the temporary name can't be opened as a file
  auto failed = writeFileAtomically(path, "lost");
  ASSERT_FALSE(failed.ok());
  // The message names the temporary rather than state.json, because opening the temporary is the
  // step that failed.
  EXPECT_NE(failed.error().message().find("state.json.tmp"), std::string::npos);
  EXPECT_EQ(readWholeFile(path).value(), "kept");
}

TEST_F(OwnerOnlyFilesTest, WriteIntoMissingDirectoryIsNotFound) {
  auto write = writeFileAtomically(root_ + "/no-dir/config.json", "x");
  ASSERT_FALSE(write.ok());
  EXPECT_TRUE(write.error().isNotFound());
  // Opening the temporary fails with ENOENT, which maps to notFound; no directory is created along
  // the way.
  EXPECT_EQ(write.error().message(), "open " + root_ + "/no-dir/config.json.tmp: No such file or directory");
}

TEST_F(OwnerOnlyFilesTest, ReadTellsMissingFromUnreadable) {
  const struct {
    std::string path;
    ErrorCode code;
    std::string message;
  } rows[] = {
      {root_ + "/none", ErrorCode::notFound, "open " + root_ + "/none: No such file or directory"},
      {root_ + "/no-dir/state.json", ErrorCode::notFound,
       "open " + root_ + "/no-dir/state.json: No such file or directory"},
      // A directory opens, but can't be read as a file.
      {root_, ErrorCode::failure, "read " + root_ + ": Is a directory"},
  };
  // A missing file or a missing parent is notFound. A directory opens but fails at read, and that
  // is a plain failure.
  for (const auto& row : rows) {
    auto read = readWholeFile(row.path);
    ASSERT_FALSE(read.ok()) << row.path;
    EXPECT_EQ(read.error().code(), row.code) << row.path;
    EXPECT_EQ(read.error().message(), row.message) << row.path;
  }

  // The empty file is written with zero loop passes and reads back as an empty string, not an
  // error.
  ASSERT_TRUE(writeFileAtomically(root_ + "/empty", "").ok());
  auto empty = readWholeFile(root_ + "/empty");  // exists, so not "missing"
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
}

TEST_F(OwnerOnlyFilesTest, JoinsPathsWithOneSeparator) {
  EXPECT_EQ(joinPath("/data", "state.json"), "/data/state.json");
  EXPECT_EQ(joinPath("/data/", "state.json"), "/data/state.json");
  EXPECT_EQ(joinPath(".", "config.json"), "./config.json");
}

}  // namespace
}  // namespace brimol
