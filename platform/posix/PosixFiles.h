// Files on POSIX systems (the X11 and Wayland programs): the pictures folder of the XDG user
// directories, files made with O_EXCL, the local time.
#pragma once

#include <functional>
#include <string>

#include "app/SettingsFile.h"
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

// $XDG_CONFIG_HOME/quorvane/quorvane.conf (an absolute XDG_CONFIG_HOME only), else
// ~/.config/quorvane/quorvane.conf; empty without either.
std::string UsualSettingsPath(const std::function<const char*(const char*)>& getEnv);

// $XDG_STATE_HOME/quorvane/last.svg (an absolute XDG_STATE_HOME only), else
// ~/.local/state/quorvane/last.svg; empty without either.
std::string LastDrawingPath(const std::function<const char*(const char*)>& getEnv);

// A settings file, read without blocking: opened with O_NONBLOCK so that a FIFO cannot hold the
// start, taken only when it is a regular file, and read up to the limit.
SettingsFileText ReadSettingsFile(const std::string& path, std::size_t limit);
// The same for a file that is read whole or not at all: one larger than `limit` is refused
// without reading it.
SettingsFileText ReadWholeFile(const std::string& path, std::size_t limit);

}  // namespace qv::posix
