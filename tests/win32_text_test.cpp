// The Windows text boundary: what reaches the system must be exactly what was meant, or nothing.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "win32_text.h"

namespace flightmode {
namespace {

TEST(QuoteArgument, RoundTripsThroughTheSystemsCommandLineParser) {
  const std::wstring cases[] = {
      L"plain", L"", L"with space", L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
      L"C:\\dir with space\\", L"ends in two\\\\", L"say \"hi\"", L"\\\"", L"tab\there", L"\\\\server\\share\\",
      L"我的 文档"};
  for (const std::wstring& argument : cases) {
    const std::wstring commandLine = L"prog.exe " + quoteArgument(argument) + L" next";
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(count, 3) << commandLine.size();
    EXPECT_EQ(std::wstring(argv[1]), argument);
    EXPECT_EQ(std::wstring(argv[2]), L"next");
    LocalFree(argv);
  }
}

TEST(ToWide, RefusesNulAndReplacesInvalidBytes) {
  EXPECT_EQ(toWide(std::string_view("a\0b", 3)), std::nullopt);
  EXPECT_EQ(toWide("C:\\\xCE\xD2"), std::wstring(L"C:\\\xFFFD\xFFFD"));
  EXPECT_EQ(toWide("\xF0\xA0\x80\x80"), std::wstring(L"\xD840\xDC00"));  // a surrogate pair
  EXPECT_EQ(toUtf8(L"\xD840\xDC00"), "\xF0\xA0\x80\x80");
  EXPECT_EQ(toWide(""), std::wstring());
}

TEST(CodePageToUtf8, DecodesLegacyRegistryOutput) {
  // "D:\我的文档" as a Chinese system's registry tool writes it to a pipe.
  EXPECT_EQ(codePageToUtf8("D:\\\xCE\xD2\xB5\xC4\xCE\xC4\xB5\xB5", 936), "D:\\我的文档");
  EXPECT_EQ(codePageToUtf8("caf\x82", 437), "caf\xC3\xA9");
}

}  // namespace
}  // namespace flightmode
