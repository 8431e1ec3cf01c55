// Files on POSIX systems (the X11 and Wayland programs): the pictures folder of the XDG user
// directories, files made with O_EXCL, the local time.
#pragma once

#include <functional>
#include <string>

#include "app/SettingsFile.h"
#include "platform/ports.h"

namespace qv::posix {

IFiles& PosixFiles();

// $XDG_PICTURES_DIR, else XDG_PICTURES_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when
// unset), else ~/Pictures, else the home folder, else the current one (empty). Only folders that
// exist are taken.
std::string ChoosePicturesFolder(const std::function<const char*(const char*)>& getEnv,
                                 const std::function<bool(const std::string&)>& isFolder,
                                 const std::function<std::string(const std::string&)>& readFile);

// $XDG_CONFIG_HOME/quorvane/quorvane.conf (an absolute XDG_CONFIG_HOME only), else
// ~/.config/quorvane/quorvane.conf; empty without either.
std::string UsualSettingsPath(const std::function<const char*(const char*)>& getEnv);

// A settings file, read without blocking: opened with O_NONBLOCK so that a FIFO cannot hold the
// start, taken only when it is a regular file, and read up to the limit.
SettingsFileText ReadSettingsFile(const std::string& path, std::size_t limit);

}  // namespace qv::posix
