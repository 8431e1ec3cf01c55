// The program's ports on Win32.
#include "platform/win32/Win32Ports.h"

#include "platform/framework/Afx.h"

namespace qv {

// Built on first use: the program's first static initialiser asks for them.
Ports& AfxProgramPorts() {
  static Ports s_ports{win32::Win32Windows(), win32::Win32Gdi(), win32::Win32Clipboard(),
                       win32::Win32Cursors(), win32::Win32KeyboardHook(), &win32::Win32Files()};
  return s_ports;
}

}  // namespace qv
