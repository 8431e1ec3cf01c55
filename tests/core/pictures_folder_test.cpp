// Where the POSIX programs save pictures, and files that are never overwritten.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/posix/PosixFiles.h"

namespace qv {
namespace {

// Checks how the POSIX side chooses a pictures folder and how it writes a new file. The choice
// runs on a table: environment, folder check and settings file come in as lambdas, so no real home
// folder matters. The two write tests work on real files in a fresh folder under /tmp and end with
// rmdir, which fails if anything is still in it.
TEST(PicturesFolder, TakesTheFirstFolderThatExistsOfTheUsualPlaces_AndNoneOutsideWhatTheyName) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::string userDirs;  // the text of the user-dirs.dirs file at `at`
    std::set<std::string> folders;
    std::string want;
    // The one path the fake reader has text for. Any other path reads as empty, so a row with text
    // that decides its result also checks which file was asked for.
    std::string at = "/h/.config/user-dirs.dirs";
  };
  // Folders that must be refused are listed as existing, such as /h/../etc, so the refusal has to
  // come from the path's form and not from a missing folder. "/p/" is wanted as "/p", the only
  // spelling the set knows.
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
      {"the last setting of the file wins",
       {{"HOME", "/h"}}, "XDG_PICTURES_DIR=\"$HOME/A\"\n  XDG_PICTURES_DIR = \"$HOME/B\"\n", {"/h/A", "/h/B"}, "/h/B"},
      {"a quote taken as it is", {{"HOME", "/h"}}, "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n",
       {"/h/My \"Pics\""}, "/h/My \"Pics\""},
      {"$HOME/.. cannot lead out of the home folder", {{"HOME", "/h"}},
       "XDG_PICTURES_DIR=\"$HOME/../../etc\"\n", {"/h/../../etc", "/etc", "/h/Pictures"}, "/h/Pictures"},
      {"nor a dot part of an absolute path", {{"HOME", "/h"}}, "XDG_PICTURES_DIR=\"/srv/./x/../../etc\"\n",
       {"/srv/./x/../../etc", "/h/Pictures"}, "/h/Pictures"},
      {"nor the variable's", {{"HOME", "/h"}, {"XDG_PICTURES_DIR", "/h/../etc"}}, "", {"/h/../etc", "/h"}, "/h"},
      {"a relative value is no setting", {{"HOME", "/h"}, {"XDG_PICTURES_DIR", "Pictures"}},
       "XDG_PICTURES_DIR=\"Bilder\"\n", {"Pictures", "Bilder", "/h"}, "/h"},
      {"unquoted or $HOME run on is no setting", {{"HOME", "/h"}},
       "XDG_PICTURES_DIR=$HOME/A\nXDG_PICTURES_DIR=\"$HOMEA\"\n", {"/h/A", "/hA", "/h"}, "/h"},
      {"the file of XDG_CONFIG_HOME", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}},
       "XDG_PICTURES_DIR=\"$HOME/C\"\n", {"/h/C"}, "/h/C", "/c/user-dirs.dirs"},
      {"a relative XDG_CONFIG_HOME is no setting", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "c"}},
       "XDG_PICTURES_DIR=\"$HOME/C\"\n", {"/h/C"}, "/h/C"},
      {"no home: no folder, not even the variable's", {{"XDG_PICTURES_DIR", "/p"}}, "", {"/p"}, ""},
      {"a relative home is none", {{"HOME", "h"}}, "", {"h", "h/Pictures"}, ""},
      {"nothing at all", {}, "", {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string got = posix::ChoosePicturesFolder(
        [&](const char* name) {
          const auto it = row.env.find(name);
          // An unset name gives null, as getenv does. The other pointer stays valid because the
          // row outlives the call.
          return it == row.env.end() ? nullptr : it->second.c_str();
        },
        [&](const std::string& path) { return row.folders.count(path) != 0; },
        [&](const std::string& path) { return path == row.at ? row.userDirs : std::string{}; });
    EXPECT_EQ(got, row.want);
  }
}

TEST(PosixFiles, WriteNewFile_NeverTouchesAFileThatExists) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/qv-files-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/a.png";
  IFiles& files = posix::PosixFiles();
  FileFailure why = FileFailure::Other;
  // The result is 1 for a file written, 0 for a name already taken and -1 for a failure, whose
  // reason goes to why.
  EXPECT_EQ(files.WriteNewFile(path, {'n', 'e', 'w'}, &why), 1);
  EXPECT_EQ(files.WriteNewFile(path, {'x'}, &why), 0);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Eight zeroed bytes leave a terminator after the three expected. Had the second write appended
  // its 'x', fread would return 4.
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, f), 3u);
  std::fclose(f);
  EXPECT_STREQ(text, "new");
  EXPECT_EQ(files.WriteNewFile(std::string(folder) + "/no/such/folder.png", {'x'}, &why), -1);
  EXPECT_EQ(why, FileFailure::NoFolder);
  EXPECT_TRUE(files.DeleteFile(path));
  EXPECT_EQ(rmdir(folder), 0);
}

// A write that the disk cannot take (here a file size limit, which the kernel reports as a
// full disk would be for the program) is a failure for lack of space, and leaves no file.
TEST(PosixFiles, WriteNewFile_ThatRunsOutOfSpace_SaysSoAndLeavesNothing) {
  char folder[] = "/tmp/qv-files-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/big.png";
  // The size limit holds for a whole process, and an unprivileged one cannot raise a lowered hard
  // limit again, so only a child takes it on.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal ends the process. Ignored, it lets the write past the limit return an
    // error that WriteNewFile can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    FileFailure why = FileFailure::Other;
    const int result = posix::PosixFiles().WriteNewFile(path, std::vector<unsigned char>(100000, 'x'), &why);
    // A failed expectation in the child would not reach the parent's test result, so the exit code
    // carries the verdict. _exit also skips the exit handlers and stream buffers copied from the
    // parent.
    _exit(result == -1 && why == FileFailure::NoSpace ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "the half-written file is left";
  EXPECT_EQ(rmdir(folder), 0);
}

}  // namespace
}  // namespace qv
