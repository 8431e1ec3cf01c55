// Files on POSIX systems (the X11 and Wayland programs): the pictures folder of the XDG user
// directories, files made with O_EXCL, the local time.
#pragma once

#include <functional>
#include <string>

#include "platform/ports.h"

namespace qv::posix {

IFiles& PosixFiles();

// What an errno of opening or writing a file means to the user.
FileFailure FailureOf(int error);

// $XDG_PICTURES_DIR, else XDG_PICTURES_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when
// unset or relative), else ~/Pictures, else the home folder. Only folders that exist are taken,
// and only by an absolute path without "." or ".." parts. Without a home folder of that kind,
// none: empty.
std::string ChoosePicturesFolder(const std::function<const char*(const char*)>& getEnv,
                                 const std::function<bool(const std::string&)>& isFolder,
                                 const std::function<std::string(const std::string&)>& readFile);

}  // namespace qv::posix
