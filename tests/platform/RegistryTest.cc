// The registry's one key, the installed fonts: its names, its values' names and data, and
// the size-query habits of RegQueryValueExA that the font list relies on.
#include "platform/Registry.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/Shell.h"
#include "support/TestSupport.h"
#include "tests/platform/PlatformTestUtil.h"

using platform_test::ScopedEnv;

namespace {

const char* kFontsKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

const char* kIndex =
    "Arial\t400\t0\tarial.ttf\n"
    "Arial\t700\t0\tarialbd.ttf\n"
    "Arial\t700\t1\tarialbi.ttf\n"
    "Arial\t400\t1\tariali.ttf\n"
    "Semi\t599\t0\tsemi.ttf\n"
    "Semi\t600\t0\tsemibd.ttf\n"
    "Verdana\t400\t0\t/abs/verdana.ttf\n"
    "Verdana\t400\t0\tverdana2.ttf\n"
    "Gothic\t400\t0\tgothic.otf\n"
    "Symbol\t400\t0\tsymbol.pfb\n";

// A fonts folder with kIndex for the length of a test.
class Registry : public testing::Test {
 protected:
  Registry() : dir_(vorn_test::makeTempDir("registry")), fonts_("VORN_FONTS_DIR", dir_) {
    vorn_test::writeFile(dir_ + "/fonts.index", kIndex);
  }

  // A value's data through a size query and a buffer of the size given; "(none)" when the
  // value does not exist.
  static std::string value(plat::HKEY key, const char* name) {
    plat::DWORD size = 0;
    if (plat::RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) != plat::ERROR_SUCCESS) return "(none)";
    std::string data(size, '\x7f');
    plat::DWORD type = 0;
    EXPECT_EQ(plat::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<plat::LPBYTE>(&data[0]), &size),
              plat::ERROR_SUCCESS);
    EXPECT_EQ(type, plat::REG_SZ);
    EXPECT_EQ(size, data.size());
    EXPECT_EQ(data.back(), '\0') << "REG_SZ data ends with its NUL";
    return data.substr(0, data.size() - 1);
  }

  std::string dir_;
  ScopedEnv fonts_;
};

TEST_F(Registry, FontsKeyValues) {
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, kFontsKey, 0, plat::KEY_QUERY_VALUE, &key),
            plat::ERROR_SUCCESS);
  struct Case {
    const char* name;
    const char* data;
  } cases[] = {
      {"Arial (TrueType)", "arial.ttf"},
      {"Arial Bold (TrueType)", "arialbd.ttf"},
      {"Arial Bold Italic (TrueType)", "arialbi.ttf"},
      {"Arial Italic (TrueType)", "ariali.ttf"},
      // Bold from weight 600 on.
      {"Semi (TrueType)", "semi.ttf"},
      {"Semi Bold (TrueType)", "semibd.ttf"},
      // The first of two faces of one name stays; an absolute file stays absolute.
      {"Verdana (TrueType)", "/abs/verdana.ttf"},
      // Other sfnt fonts are OpenType; fonts that are no sfnt are not listed.
      {"Gothic (OpenType)", "gothic.otf"},
      {"Gothic (TrueType)", "(none)"},
      {"Symbol (TrueType)", "(none)"},
      {"Symbol (OpenType)", "(none)"},
      {"Symbol", "(none)"},
      {"Arial", "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(value(key, c.name), c.data) << c.name;
  EXPECT_EQ(plat::RegCloseKey(key), plat::ERROR_SUCCESS);
}

TEST_F(Registry, SizeQueriesAndShortBuffers) {
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, kFontsKey, 0, plat::KEY_QUERY_VALUE, &key),
            plat::ERROR_SUCCESS);
  const char* name = "Arial Bold (TrueType)";
  const plat::DWORD needed = sizeof "arialbd.ttf";  // with the NUL

  plat::DWORD size = 0, type = 0;
  EXPECT_EQ(plat::RegQueryValueExA(key, name, nullptr, &type, nullptr, &size), plat::ERROR_SUCCESS);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(type, plat::REG_SZ);

  // One byte short: ERROR_MORE_DATA with the size needed, and nothing written past the size given.
  char buf[64];
  std::memset(buf, '#', sizeof buf);
  size = needed - 1;
  type = 0;
  EXPECT_EQ(plat::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<plat::LPBYTE>(buf), &size),
            plat::ERROR_MORE_DATA);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(type, plat::REG_SZ);
  EXPECT_EQ(buf[needed - 1], '#');

  // A larger buffer: the bytes written, NUL included, come back as the size.
  std::memset(buf, '#', sizeof buf);
  size = sizeof buf;
  EXPECT_EQ(plat::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<plat::LPBYTE>(buf), &size),
            plat::ERROR_SUCCESS);
  EXPECT_EQ(size, needed);
  EXPECT_STREQ(buf, "arialbd.ttf");
  EXPECT_EQ(buf[needed], '#');

  // The font list's habit: a buffer one short of its array, cut at the size given back.
  char data[plat::MAX_PATH];
  size = sizeof data - 1;
  ASSERT_EQ(plat::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<plat::LPBYTE>(data), &size),
            plat::ERROR_SUCCESS);
  data[size] = '\0';
  EXPECT_STREQ(data, "arialbd.ttf");

  // Data without a size, a missing value and a null name are refused.
  EXPECT_NE(plat::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<plat::LPBYTE>(buf), nullptr),
            plat::ERROR_SUCCESS);
  size = sizeof buf;
  EXPECT_EQ(plat::RegQueryValueExA(key, "Courier (TrueType)", nullptr, nullptr, reinterpret_cast<plat::LPBYTE>(buf),
                                   &size),
            plat::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(plat::RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size), plat::ERROR_FILE_NOT_FOUND);
  plat::RegCloseKey(key);
}

TEST_F(Registry, OnlyTheFontsKeyOpens) {
  struct Case {
    const char* subKey;
    bool opens;
  } cases[] = {
      {kFontsKey, true},
      {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts\\", true},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Fonts\\", true},
      {"software\\microsoft\\windows nt\\currentversion\\fonts", true},
      {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", false},
      {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", false},
      {"", false},
  };
  for (const Case& c : cases) {
    plat::HKEY key = nullptr;
    plat::LONG r = plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, c.subKey, 0, plat::KEY_QUERY_VALUE, &key);
    EXPECT_EQ(r, c.opens ? plat::ERROR_SUCCESS : plat::ERROR_FILE_NOT_FOUND) << c.subKey;
    if (r == plat::ERROR_SUCCESS) {
      EXPECT_EQ(value(key, "Arial (TrueType)"), "arial.ttf") << c.subKey;
      plat::RegCloseKey(key);
    }
  }
  plat::HKEY key = nullptr;
  EXPECT_EQ(plat::RegOpenKeyExA(nullptr, kFontsKey, 0, plat::KEY_QUERY_VALUE, &key), plat::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, nullptr, 0, plat::KEY_QUERY_VALUE, &key),
            plat::ERROR_FILE_NOT_FOUND);
  // The root has no values, and closing it leaves it usable.
  EXPECT_EQ(value(plat::HKEY_LOCAL_MACHINE, "Arial (TrueType)"), "(none)");
  EXPECT_EQ(plat::RegCloseKey(plat::HKEY_LOCAL_MACHINE), plat::ERROR_SUCCESS);
  EXPECT_EQ(plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, kFontsKey, 0, plat::KEY_QUERY_VALUE, &key),
            plat::ERROR_SUCCESS);
  plat::RegCloseKey(key);

  // Without a fonts folder the key does not exist.
  ScopedEnv missing("VORN_FONTS_DIR", dir_ + "/missing");
  EXPECT_EQ(plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, kFontsKey, 0, plat::KEY_QUERY_VALUE, &key),
            plat::ERROR_FILE_NOT_FOUND);
}

}  // namespace
