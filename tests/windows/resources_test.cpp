// The executable resources that the program carries, read from a program
// linked with them exactly as the product is: the icon group, the version
// information, the manifest, and the GUI subsystem.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fw/system_windows.h"
#include "test_support.h"

namespace {

// VELLOOM_RESOURCE_PROBE is a Unix path given at build time; it is turned into a Z: path and then
// into UTF-16.
std::wstring probe_path() {
  return fw::win::to_wide(velloom::wintest::unix_to_windows(VELLOOM_RESOURCE_PROBE));
}

class ProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // The probe is loaded as a data file and resource image, so its code is never run and only its
    // resources are read.
    module_ = LoadLibraryExW(probe_path().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << fw::win::error_text(GetLastError());
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  // Returns the raw bytes of one resource, or an empty string when it is absent or cannot be
  // locked, so the tests treat empty as missing.
  std::string resource(LPCWSTR type, LPCWSTR name) {
    HRSRC info = FindResourceW(module_, name, type);
    if (!info) return {};
    HGLOBAL data = LoadResource(module_, info);
    const auto* p = static_cast<const char*>(LockResource(data));
    return p ? std::string(p, SizeofResource(module_, info)) : std::string();
  }

  HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
// One entry of an icon group. Packed to 2 bytes it is 14 bytes long, which matches the layout in
// the file.
struct GroupIconEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(ProgramResources, IconGroupHoldsNinePngImages) {
  const std::string group = resource(MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(1));
  ASSERT_GE(group.size(), 6u);
  WORD count = 0;
  // The image count is the word at byte 4 of the six-byte group header.
  std::memcpy(&count, group.data() + 4, 2);
  ASSERT_EQ(count, 9);
  // With 9 entries the group must be exactly 6 + 9 * 14 = 132 bytes.
  ASSERT_EQ(group.size(), 6u + count * sizeof(GroupIconEntry));
  std::vector<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    GroupIconEntry e;
    std::memcpy(&e, group.data() + 6 + i * sizeof e, sizeof e);
    // A width byte of 0 stands for 256 pixels, since 256 does not fit in a byte.
    sizes.push_back(e.width == 0 ? 256 : e.width);
    EXPECT_EQ(e.width, e.height);
    EXPECT_EQ(e.bit_count, 32);
    // Each entry names its image by id. The image must be exactly the entry's byte count long and
    // must start with the eight-byte PNG signature.
    const std::string image = resource(MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(e.id));
    ASSERT_EQ(image.size(), e.bytes);
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1A\n");
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 128, 256}));
}

std::wstring version_string(const std::vector<BYTE>& info, const std::wstring& name) {
  struct Translation {
    WORD language, code_page;
  }* translations = nullptr;
  UINT size = 0;
  // Only the first translation pair is used to build the string-table path.
  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                      &size) ||
      size < sizeof(Translation))
    return L"<no translation>";
  wchar_t key[64];
  // Language and code page go in as four hex digits each; for example, 0x0804 and 0x04b0 give
  // \StringFileInfo\080404b0\.
  swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\", translations[0].language, translations[0].code_page);
  wchar_t* value = nullptr;
  if (!VerQueryValueW(info.data(), (key + name).c_str(), reinterpret_cast<void**>(&value), &size))
    return L"<none>";
  return value;
}

TEST_F(ProgramResources, VersionInformationNamesTheProduct) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(probe_path().c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(probe_path().c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  // MAKELONG puts its second argument in the high word, so these pairs read as version 1.2.3.0.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(2, 1));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 3));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(2, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 3));
  const std::wstring product = L"\x58A8\x5C7F\x9E7F";  // 墨屿鹿
  for (const wchar_t* name : {L"ProductName", L"FileDescription", L"CompanyName"})
    EXPECT_EQ(version_string(info, name), product) << fw::win::to_utf8(name);
  EXPECT_EQ(version_string(info, L"FileVersion"), L"1.2.3");
  EXPECT_EQ(version_string(info, L"ProductVersion"), L"1.2.3");
}

TEST_F(ProgramResources, ManifestAsksForCommonControlsSix) {
  // The manifest is searched as text, not parsed, so each attribute must appear with double quotes
  // exactly as written here.
  const std::string manifest = resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos);
}

TEST(ProgramImage, IsAGuiSubsystemProgram) {
  const std::string image =
      velloom::wintest::read_file(velloom::wintest::unix_to_windows(VELLOOM_RESOURCE_PROBE)).value_or("");
  ASSERT_GT(image.size(), 0x200u);
  LONG pe = 0;
  // In the PE format, the 32-bit value at offset 0x3C is the file offset of the PE signature; the
  // 0x200 minimum keeps that read inside the image.
  std::memcpy(&pe, image.data() + 0x3C, 4);
  ASSERT_EQ(image.substr(pe, 4), std::string("PE\0\0", 4));
  IMAGE_NT_HEADERS64 headers;
  // The headers are read with the 64-bit layout, so the probe is taken to be a 64-bit image.
  std::memcpy(&headers, image.data() + pe, sizeof headers);
  EXPECT_EQ(headers.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
