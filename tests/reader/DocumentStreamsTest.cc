// Every stream of the fixtures and of the corpus, fetched through the document (cross-
// reference data, object streams, Length, decryption, Crypt filters, decoding filters),
// gives the bytes qpdf gives for it wherever qpdf decodes it completely.
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/ReaderTestUtil.h"
#include "reader/XrefResolver.h"

namespace {

struct Source {
  std::string path;
  std::string password;  // "\x01" for none
};

std::vector<Source> sources() {
  std::vector<Source> out;
  std::string dir = vorn_test::fixturePath("reader");
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // Hostile fixtures whose streams have no one right reading (a Length of -5, entries
      // that all refer to the next stream).
      if (n == "fetch-fanout.pdf" || n == "length-loops.pdf") continue;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pdf") == 0) {
        bool encrypted = n.rfind("rc4-", 0) == 0 || n.rfind("aes-", 0) == 0 || n.rfind("crypt-", 0) == 0;
        out.push_back({dir + "/" + n, encrypted && n.find("empty-user") == std::string::npos ? "user" : "\x01"});
      }
    }
    closedir(d);
  }
  for (const auto& f : vorn_test::corpusFiles()) {
    // Files qpdf itself finds broken are repaired differently by each reader.
    if (f.relative.find("/damaged/") != std::string::npos || f.features.find("qpdf-check:errors") != std::string::npos)
      continue;
    out.push_back({f.path, f.password.empty() || f.password == "?" ? "\x01" : f.password == "-" ? "" : f.password});
  }
  std::sort(out.begin(), out.end(), [](const Source& a, const Source& b) { return a.path < b.path; });
  return out;
}

// Whether the engine's table can hold the object qpdf reports: qpdf keeps every generation
// and finds objects the cross-reference data misplaces or leaves out; the engine's table
// holds one generation per number, and an offset whose object header names another object
// gives null by design.
bool engineHasObject(EngineDocument* doc, const std::string& bytes, int num, int gen) {
  XrefResolver* xref = doc->xref;
  if (num < 0 || num >= xref->size || xref->slots[num].offset == -1) return false;
  const XrefSlot& slot = xref->slots[num];
  if (slot.kind != xrefInFile) return true;
  if (slot.generation != gen) return false;
  auto parser = reader_test::parserOver(bytes.substr(std::min<size_t>(bytes.size(), xref->start + slot.offset), 40));
  ScopedValue n, g, obj;
  parser->readValue(n.ptr(), true);
  parser->readValue(g.ptr(), true);
  parser->readValue(obj.ptr(), true);
  return n->isInt() && n->intValue() == num && g->isInt() && g->intValue() == gen && obj->isCommandEqual("obj");
}

TEST(DocumentStreams, DecodedBytesMatchQpdf) {
  if (!vorn_test::haveProgram("qpdf")) GTEST_SKIP() << "qpdf not installed";
  std::vector<Source> files = sources();
  std::string dir = vorn_test::makeTempDir("document_streams");
  std::string listing;
  for (const Source& s : files) listing += s.path + "\t" + s.password + "\n";
  vorn_test::writeFile(dir + "/list.tsv", listing);
  auto r = vorn_test::runCommand(
      {VORN_PYTHON, vorn_test::sourcePath("tests/reader/document_streams.py"), dir, dir + "/list.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;

  std::map<std::string, std::string> passwords;
  for (const Source& s : files) passwords[s.path] = s.password;
  std::string blob = vorn_test::readFile(dir + "/blob.bin");
  std::ifstream index(dir + "/index.tsv");
  std::string line, openPath, bytes;
  reader_test::DocPtr doc;
  int streams = 0, failures = 0, absent = 0;
  bool engineRepaired = false;
  std::map<std::string, int> unopened;
  vorn_test::ErrorCapture quiet;
  while (std::getline(index, line)) {
    std::istringstream fields(line);
    std::string path;
    int num, gen, rebuilt;
    size_t offset, length;
    std::getline(fields, path, '\t');
    fields >> num >> gen >> offset >> length >> rebuilt;
    if (path != openPath) {
      const std::string& pw = passwords[path];
      quiet.clear();
      doc = reader_test::openFile(path, nullptr, pw == "\x01" ? nullptr : pw.c_str());
      engineRepaired = quiet.contains("attempting to reconstruct");
      bytes = vorn_test::readFile(path);
      openPath = path;
    }
    if (!doc->ok) {
      ++unopened[path];
      continue;
    }
    // When qpdf rebuilt a table that the engine reads as it stands, the two find objects in
    // different places.
    if (!engineHasObject(doc.get(), bytes, num, gen) || (rebuilt && !engineRepaired)) {
      ++absent;
      continue;
    }
    ++streams;
    ScopedValue v;
    doc->xref->fetchObject(num, gen, v.ptr());
    std::string got = v->isStream() ? reader_test::readStream(v->streamValue()) : "<" + std::string(v->tagName()) + ">";
    if (got != blob.substr(offset, length) && ++failures <= 10) {
      ADD_FAILURE() << path << " object " << num << " " << gen << ": " << got.size() << " bytes, qpdf " << length;
    }
  }
  EXPECT_EQ(failures, 0) << "of " << streams << " streams";
  EXPECT_GT(streams, vorn_test::corpusDir().empty() ? 50 : 1000);
  std::string skipped;
  for (const auto& u : unopened) skipped += "  " + u.first + " (" + std::to_string(u.second) + " streams)\n";
  std::printf("%d streams of %zu files compared, %d not in the engine's table; files that did not open:\n%s", streams,
              files.size(), absent, skipped.c_str());
}

}  // namespace
