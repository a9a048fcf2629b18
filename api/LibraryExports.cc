// Start-up and shutdown of the library (vornAttach, vornDetach, InitLib) and the PostScript
// switches.
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/DocEntry.h"
#include "api/Vorn.h"
#include "codecs/CodecFilters.h"
#include "formexport/ScriptInterpreter.h"
#include "foundation/ByteString.h"
#include "foundation/FileUtil.h"
#include "foundation/LibraryLock.h"
#include "platform/Files.h"
#include "platform/InstalledFonts.h"
#include "platform/SplitPath.h"
#include "reader/EngineSettings.h"

namespace {

constexpr uint32_t kFirstDocumentHandle = 0x3FFF;
constexpr uint32_t kFirstGdiDeviceHandle = 0x4FFF;

// Settings objects replaced by a later InitLib: documents opened before may still use their
// maps, so they are never freed (and stay reachable).
std::vector<EngineSettings*>* replacedSettings = nullptr;

// The Type 1 folder of the standard fonts: "t1fonts" beside the host executable, or, when
// there is none there, the one beside the fonts folder.
ByteString* type1Folder() {
  char exe[512];
  const plat::DWORD n = plat::GetModuleFileNameA(nullptr, exe, sizeof exe);
  exe[n >= 1 && n <= 511 ? n : 0] = '\0';
  ByteString* folder = directoryOfPath(exe);
  joinPath(folder, "t1fonts");
  // The Symbol font's file stands for the folder: every set of the 14 fonts has it.
  ByteString probe(*folder);
  probe.appendCString("/s050000l.pfb");
  if (FILE* f = std::fopen(probe.text(), "rb")) {
    std::fclose(f);
    return folder;
  }
  const std::string beside = plat::besideFontsFolder("t1fonts");
  if (!beside.empty()) *folder = ByteString(beside.c_str());
  return folder;
}

}  // namespace

void vornAttach(const char* configFile) {
  if (documentTable) return;
  registerCodecFilters();
  QVBVorn::InitLib(configFile);
  postScriptPrintSettings = PostScriptPrintSettings();
  LibraryLock::initialize();
  documentTable = new DocumentTable(kFirstDocumentHandle);
  gdiDeviceTable = new GdiDeviceTable(kFirstGdiDeviceHandle);
}

void vornDetach() {
  if (!documentTable) return;
  while (const uint32_t handle = documentTable->smallest()) QVBVorn::ClosePDF(handle);
  while (const uint32_t handle = gdiDeviceTable->smallest()) QVBVorn::DestroyGDIDevice(handle);
  LibraryLock::destroy();
  delete documentTable;
  documentTable = nullptr;
  delete gdiDeviceTable;
  gdiDeviceTable = nullptr;
}

namespace QVBVorn {

void InitLib(const char* configFile) {
  try {
    EngineSettings* settings = new EngineSettings(configFile);
    if (globalEngineSettings) {
      if (!replacedSettings) replacedSettings = new std::vector<EngineSettings*>();
      replacedSettings->push_back(globalEngineSettings);
    }
    globalEngineSettings = settings;
    settings->storeErrQuiet(true);
    ByteString* folder = type1Folder();
    settings->setupStandardFonts(folder->text());
    delete folder;
    // The calculation scripts' interpreter (with interpreterCommandLine, the command line
    // that messages show for it), found on the search path.
    prepareScriptInterpreter();
  } catch (...) {
  }
}

void setAllowPostScriptDistiller(bool allow) { postScriptPrintSettings.allowPostScript = allow; }
bool getAllowPostScriptDistiller() { return postScriptPrintSettings.allowPostScript; }
void setWritePostScriptToFile(bool toFile) { postScriptPrintSettings.writeToFile = toFile; }
bool getWritePostScriptToFile() { return postScriptPrintSettings.writeToFile; }

void setPostScriptFilePath(const char* path) {
  if (!path || !*path) return;
  char drive[plat::_MAX_DRIVE];
  char dir[sizeof postScriptPrintSettings.folder];
  if (plat::_splitpath(path, drive, sizeof drive, dir, sizeof dir, nullptr, 0, nullptr, 0) != plat::SPLITPATH_OK) {
    return;
  }
  const size_t driveLength = std::strlen(drive), dirLength = std::strlen(dir);
  if (driveLength + dirLength >= sizeof postScriptPrintSettings.folder) return;
  std::memcpy(postScriptPrintSettings.folder, drive, driveLength);
  std::memcpy(postScriptPrintSettings.folder + driveLength, dir, dirLength + 1);
}

char* getPostScriptFilePath() { return postScriptPrintSettings.folder; }

}  // namespace QVBVorn
