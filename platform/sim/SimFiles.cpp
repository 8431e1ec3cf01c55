/*
 * Keeps files as bytes in a map keyed by path, where writing, replacing and deleting first pass
 * through SimDesktop::Enter, which logs the call and may order it to fail, in which case the map
 * stays as it was.
 */
#include "platform/sim/SimFiles.h"

#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimUtil.h"

namespace qv::sim {

// Gives 1 for a file made, 0 for a name already taken and -1 for an ordered failure; `why` is
// written only with -1.
int SimFiles::WriteNewFile(const std::string& path, const std::vector<unsigned char>& bytes,
                           FileFailure* why) {
  if (m_sim.Enter(SimCall::WriteNewFile, CallText("WriteNewFile", path, bytes.size()))) {
    *why = m_failure;
    return -1;
  }
  // Made only where no file of the name is: an existing one is never touched.
  if (m_files.count(path) != 0) return 0;
  m_files[path] = bytes;
  return 1;
}

bool SimFiles::ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes, FileFailure* why) {
  if (m_sim.Enter(SimCall::ReplaceFile, CallText("ReplaceFile", path, bytes.size()))) {
    *why = m_failure;
    return false;
  }
  m_files[path] = bytes;
  return true;
}

BOOL SimFiles::DeleteFile(const std::string& path) {
  if (m_sim.Enter(SimCall::DeleteFile, CallText("DeleteFile", path))) return FALSE;
  return m_files.erase(path) != 0;
}

// The pointer is into the map, so it holds only until that file is deleted.
const std::vector<unsigned char>* SimFiles::File(const std::string& path) const {
  const auto it = m_files.find(path);
  return it == m_files.end() ? nullptr : &it->second;
}

}  // namespace qv::sim
