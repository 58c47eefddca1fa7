// Writes UTF-8 with WriteFile, as a program that ignores the console would. The console test runs
// it as a control: on a non-UTF-8 code page its text must come out garbled, or the test could not
// tell the tool's console output from plain bytes.
#include <windows.h>

int main() {
  static const char text[] = "control: 请关闭游戏后运行本工具 :end\n";
  DWORD put = 0;
  return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, sizeof(text) - 1, &put, nullptr) ? 0 : 1;
}
