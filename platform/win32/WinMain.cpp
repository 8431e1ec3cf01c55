// The program's entry. By now the static initialisers have run: the hook library was attached
// when the program was loaded, and the ports, the application object and the key message exist.
#include "app/CommandLineTail.h"
#include "platform/framework/Afx.h"
#include "platform/win32/Win32Api.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The framework gets the command line after the program's own name.
  return qv::AfxWinMain(qv::CommandLineTail(::GetCommandLineA()));
}
