// The in-memory desktop's files: a pictures folder that holds what the program writes, a clock
// that tests set, and failures on request.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/ports.h"

namespace qv::sim {

class SimDesktop;

class SimFiles : public IFiles {
 public:
  explicit SimFiles(SimDesktop& sim) : m_sim(sim) {}

  // IFiles
  std::string PicturesFolder() override { return m_folder; }
  char PathSeparator() override { return '/'; }
  int WriteNewFile(const std::string& path, const std::vector<unsigned char>& bytes,
                   FileFailure* why) override;
  BOOL DeleteFile(const std::string& path) override;
  std::string LastDrawingPath() override { return m_lastPath; }
  // Over whatever file is there, as a rename would put it.
  bool ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes, FileFailure* why) override;
  LocalTime Now() override { return m_now; }
  // The sim's records are the test's thread's: a save writes here at once, inside the command.
  bool WritesBesideTheLoop() const override { return false; }

  void SetPicturesFolder(std::string folder) { m_folder = std::move(folder); }
  void SetNow(LocalTime now) { m_now = now; }
  void SetLastDrawingPath(std::string path) { m_lastPath = std::move(path); }
  // What a failed WriteNewFile (SimDesktop::FailNth) reports.
  void SetFailure(FileFailure failure) { m_failure = failure; }
  // A file that another program has made.
  void Put(const std::string& path, std::vector<unsigned char> bytes) { m_files[path] = std::move(bytes); }
  const std::map<std::string, std::vector<unsigned char>>& Files() const { return m_files; }
  const std::vector<unsigned char>* File(const std::string& path) const;

 private:
  SimDesktop& m_sim;
  std::string m_folder = "/home/user/Pictures";
  std::string m_lastPath = "/home/user/.local/state/quorvane/last.svg";
  LocalTime m_now{2026, 12, 22, 10, 30, 5};
  FileFailure m_failure = FileFailure::Other;
  std::map<std::string, std::vector<unsigned char>> m_files;
};

}  // namespace qv::sim
