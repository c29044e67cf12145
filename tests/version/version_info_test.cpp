// The VERSIONINFO resource of each shipped DLL, read back the way Windows
// Explorer and installers read it: GetFileVersionInfoW and VerQueryValueW.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace VANTRELL_TEST {
namespace {

// Names and versions here are ASCII.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring ExecutableDirectoryW() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  const std::wstring path(buffer, length);
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

struct Version {
  uint16_t major = 0, minor = 0, patch = 0;
};

// Parses the version macro as three dot-separated numbers; any field sscanf does not fill stays
// zero and the EXPECT_EQ on the count fails the calling test.
Version ProjectVersion() {
  Version version;
  EXPECT_EQ(std::sscanf(VANTRELL_PROJECT_VERSION, "%hu.%hu.%hu", &version.major, &version.minor,
                        &version.patch),
            3);
  return version;
}

// The whole resource of one file; empty when it has none.
class VersionResource {
 public:
  // A size of zero means the file is missing or carries no resource. A failed read clears the
  // buffer, so Empty() reports both cases the same way.
  explicit VersionResource(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return;
    m_data.resize(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, m_data.data())) m_data.clear();
  }

  bool Empty() const { return m_data.empty(); }

  // Querying the root block yields the fixed-size structure. The returned pointer points into
  // m_data, so it is only usable while this object lives.
  const VS_FIXEDFILEINFO* Fixed() const {
    UINT length = 0;
    void* value = nullptr;
    if (!VerQueryValueW(m_data.data(), L"\\", &value, &length) ||
        length < sizeof(VS_FIXEDFILEINFO)) {
      return nullptr;
    }
    return static_cast<const VS_FIXEDFILEINFO*>(value);
  }

  // The string block named by the first Translation entry, as a reader finds it.
  std::wstring String(const wchar_t* name) const {
    // One entry of the Translation value: a language ID followed by a code page. Its two WORDs are
    // joined into the string block's name.
    struct Translation {
      WORD language;
      WORD codePage;
    };
    UINT length = 0;
    void* value = nullptr;
    if (!VerQueryValueW(m_data.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
        length < sizeof(Translation)) {
      // Failures return markers that start with '<' instead of an empty string. The descriptions
      // test rejects those markers, and they show up readably in failure output.
      return L"<no translation>";
    }
    const auto* translation = static_cast<const Translation*>(value);
    // With language 0x0409 and code page 0x04b0, the key for FileVersion becomes
    // \StringFileInfo\040904b0\FileVersion.
    wchar_t key[128];
    std::swprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
                  translation->codePage, name);
    if (!VerQueryValueW(m_data.data(), key, &value, &length) || length == 0) return L"<missing>";
    return std::wstring(static_cast<const wchar_t*>(value));
  }

 private:
  std::vector<unsigned char> m_data;
};

struct ShippedLibrary {
  const char* fileName;
  const char* internalName;
};

void PrintTo(const ShippedLibrary& library, std::ostream* out) { *out << library.fileName; }

constexpr ShippedLibrary kLibraries[] = {
    {"vantrell-screenshare.dll", "vantrell-screenshare"},
    {"vantrell-log-dll.dll", "vantrell-log-dll"},
    {"vt-screen-capture.dll", "vt-screen-capture"},
};

class VersionInfoTest : public ::testing::TestWithParam<ShippedLibrary> {
 protected:
  // Each parameterized test reads the DLL of that name from the directory the test executable runs
  // from.
  VersionResource resource{ExecutableDirectoryW() + Widen(GetParam().fileName)};
};

TEST_P(VersionInfoTest, FixedInfoCarriesTheProjectVersion) {
  ASSERT_FALSE(resource.Empty()) << GetParam().fileName << " has no version resource";
  const VS_FIXEDFILEINFO* fixed = resource.Fixed();
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const Version version = ProjectVersion();
  // For version 1.4.2, MS is 0x00010004 and LS is 0x00020000. The low half of LS, the fourth
  // version field, must be zero.
  const DWORD mostSignificant = (DWORD{version.major} << 16) | version.minor;
  const DWORD leastSignificant = DWORD{version.patch} << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, mostSignificant);
  EXPECT_EQ(fixed->dwFileVersionLS, leastSignificant);
  EXPECT_EQ(fixed->dwProductVersionMS, mostSignificant);
  EXPECT_EQ(fixed->dwProductVersionLS, leastSignificant);
  EXPECT_EQ(fixed->dwFileType, DWORD{VFT_DLL});
  // Only flags that the mask declares meaningful count. Any such bit set, like debug or
  // pre-release, fails the test.
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u)
      << "marked debug, pre-release or patched";
}

TEST_P(VersionInfoTest, StringsNameTheFileAndTheProduct) {
  ASSERT_FALSE(resource.Empty()) << GetParam().fileName << " has no version resource";
  EXPECT_EQ(resource.String(L"FileVersion"), Widen(VANTRELL_PROJECT_VERSION));
  EXPECT_EQ(resource.String(L"ProductVersion"), Widen(VANTRELL_PROJECT_VERSION));
  EXPECT_EQ(resource.String(L"ProductName"), L"vantrell-screenshare");
  EXPECT_EQ(resource.String(L"OriginalFilename"), Widen(GetParam().fileName));
  EXPECT_EQ(resource.String(L"InternalName"), Widen(GetParam().internalName));
  EXPECT_EQ(resource.String(L"LegalCopyright"),
            L"Copyright (c) 2026 the vantrell-screenshare developers");
}

INSTANTIATE_TEST_SUITE_P(ShippedLibraries, VersionInfoTest, ::testing::ValuesIn(kLibraries),
                         [](const ::testing::TestParamInfo<ShippedLibrary>& library) {
                           // gtest parameter names allow only letters, digits and underscores, so
                           // vt-screen-capture becomes vt_screen_capture.
                           std::string name = library.param.internalName;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// Each library says what it is, so a user can tell the three apart in Explorer.
TEST(VersionInfoDescriptions, AreThereAndDifferPerLibrary) {
  // The set drops duplicates, so its size equals the library count only if every description is
  // different.
  std::set<std::wstring> descriptions;
  for (const auto& library : kLibraries) {
    const VersionResource resource(ExecutableDirectoryW() + Widen(library.fileName));
    const std::wstring description = resource.String(L"FileDescription");
    // Catches both an absent description (empty) and a lookup failure (the '<' markers returned by
    // String).
    EXPECT_FALSE(description.empty() || description[0] == L'<') << library.fileName;
    descriptions.insert(description);
  }
  EXPECT_EQ(descriptions.size(), std::size(kLibraries));
}

}  // namespace
}  // namespace VANTRELL_TEST
