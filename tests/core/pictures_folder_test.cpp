// Where the POSIX programs save pictures, and files that are never overwritten.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/posix/PosixFiles.h"

namespace qv {
namespace {

// Checks how a pictures folder is chosen and how new files are written. The first test passes
// ChoosePicturesFolder three callbacks that answer from a table row, so the machine's own
// environment and folders play no part. Its rows expect the variable first, then user-dirs.dirs,
// then Pictures under the home folder, then the home folder itself, and an empty string when
// nothing fits. The second test works on real files in a temporary folder, and its steps depend on
// their order.
TEST(PicturesFolder, TakesTheFirstFolderThatExistsOfTheUsualPlaces) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::string userDirs;  // the text of ~/.config/user-dirs.dirs
    std::set<std::string> folders;
    std::string want;
  };
  const Row rows[] = {
      {"the variable", {{"HOME", "/h"}, {"XDG_PICTURES_DIR", "/p/"}}, "", {"/p", "/h/Pictures"}, "/p"},
      {"the variable names no folder", {{"HOME", "/h"}, {"XDG_PICTURES_DIR", "/gone"}}, "", {"/h/Pictures"},
       "/h/Pictures"},
      {"user-dirs.dirs", {{"HOME", "/h"}},
       "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
       {"/h/Bilder", "/h/Pictures"}, "/h/Bilder"},
      {"user-dirs.dirs with an absolute path", {{"HOME", "/h"}}, "XDG_PICTURES_DIR=\"/srv/pics\"\n",
       {"/srv/pics"}, "/srv/pics"},
      {"~/Pictures", {{"HOME", "/h"}}, "", {"/h/Pictures", "/h"}, "/h/Pictures"},
      {"home", {{"HOME", "/h/"}}, "", {"/h"}, "/h"},
      {"nothing at all", {}, "", {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string got = posix::ChoosePicturesFolder(
        [&](const char* name) {
          const auto it = row.env.find(name);
          // An unset variable is null, as from getenv; a set one points into the row, which
          // outlives the call.
          return it == row.env.end() ? nullptr : it->second.c_str();
        },
        [&](const std::string& path) { return row.folders.count(path) != 0; },
        [&](const std::string&) { return row.userDirs; });
    EXPECT_EQ(got, row.want);
  }
}

TEST(PosixFiles, WriteNewFile_NeverTouchesAFileThatExists) {
  char folder[] = "/tmp/qv-files-XXXXXX";
  // mkdtemp writes the final name over the X's, so the template must be a writable array.
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/a.png";
  IFiles& files = posix::PosixFiles();
  EXPECT_EQ(files.WriteNewFile(path, {'n', 'e', 'w'}), 1);
  EXPECT_EQ(files.WriteNewFile(path, {'x'}), 0);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The zeroed buffer leaves a terminator after the three bytes read, which the string comparison
  // below needs.
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, f), 3u);
  std::fclose(f);
  EXPECT_STREQ(text, "new");
  EXPECT_EQ(files.WriteNewFile(std::string(folder) + "/no/such/folder.png", {'x'}), -1);
  EXPECT_TRUE(files.DeleteFile(path));
  // rmdir removes only an empty folder, so this also shows that the failed write left nothing
  // there.
  EXPECT_EQ(rmdir(folder), 0);
}

}  // namespace
}  // namespace qv
