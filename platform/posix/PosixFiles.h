// Files on POSIX systems (the X11 and Wayland programs): the pictures folder of the XDG user
// directories, files made with O_EXCL, the local time.
#pragma once

#include <functional>
#include <string>

#include "platform/ports.h"

namespace qv::posix {

IFiles& PosixFiles();

// $XDG_PICTURES_DIR, else XDG_PICTURES_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when
// unset), else ~/Pictures, else the home folder, else the current one (empty). Only folders that
// exist are taken.
std::string ChoosePicturesFolder(const std::function<const char*(const char*)>& getEnv,
                                 const std::function<bool(const std::string&)>& isFolder,
                                 const std::function<std::string(const std::string&)>& readFile);

}  // namespace qv::posix
