// Form templates and calculation scripts.
// 1. Reading a generated template of 5,000 fields into a form model against a bare Expat
//    pass over the same bytes (no handlers): interleaved, best of 15; goal under 2x. A
//    third of the fields carry one of 40 regular expressions; a second template gives each
//    of them an expression of its own (every one is parsed and converted).
// 2. The host's CPU while a calculation script sleeps for a second in the system's ruby
//    (the run waits in poll, it does not spin): goal under 1% of the wall time.
// 3. A calculation run (500 fields summed, 72 answers) through runCalculationScript against
//    the same program piped by this benchmark into /usr/bin/ruby -Kn (posix_spawn, the
//    program written to its standard input, the answer to /dev/null): interleaved, best of
//    15, wall time; goal under 1.1x.
// The whole-process comparison (vorn form-check --run against ruby) is
// bench/formscript_compare.py.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <expat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "formexport/ExportFormModel.h"
#include "formexport/FormTemplateReader.h"
#include "formexport/ScriptInterpreter.h"
#include "foundation/ErrorReport.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string generatedTemplate(int fields, bool distinct) {
  std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE form SYSTEM \"xml_pdf_form_2.dtd\">\n<form>\n";
  for (int i = 0; i < fields; ++i) {
    if (i % 50 == 0) t += (i ? "</page>\n" : "") + std::string("<page ref=\"pg") + std::to_string(i / 50 + 1) + "\">\n";
    const std::string n = std::to_string(i);
    if (i % 10 == 9) {
      t += "<code39 ref=\"bar" + n + "\" rotate=\"90\"><bbox left=\"10\" top=\"20\" right=\"200\" bottom=\"5\"/>"
           "<data>" + n + "</data></code39>\n";
      continue;
    }
    t += "<text ref=\"field" + n + "\" justification=\"right\" insert_commas=\"true\">"
         "<bbox left=\"" + std::to_string(i % 500) + ".25\" top=\"700.5\" right=\"300\" bottom=\"680\"/>"
         "<font size=\"10\" style=\"bold\">Arial</font><data>caf\xc3\xa9 " + n + "</data>"
         "<description>Amount " + n + ". This field must be filled in.</description>";
    if (i % 3 == 0) {
      const std::string tail = distinct ? std::string(i / 40 % 26 + 1, "abcdefghijklmnopqrstuvwxyz"[i % 26]) : "";
      t += "<regex>^[0-9]{" + std::to_string(i % 40 + 1) + "}-[0-9]{2}" + tail + "$|^$</regex>";
    }
    t += "</text>\n";
  }
  return t + "</page>\n</form>\n";
}

void quiet(void*, int64_t, const char*) {}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double cpuSeconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakKilobytes() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The calculation model of part 3: fields f0..f499 and their total.
void calculationModel(QVBVorn::ExportFormModel* model) {
  model->ensurePages(1);
  std::string calc = "# ***** Calculations *****\ntotal = 0\n";
  for (int i = 0; i < 500; ++i) {
    auto* t = new QVBVorn::Text;
    t->ref = "f" + std::to_string(i);
    t->value = std::to_string(i) + ".5";
    t->justification = QVBVorn::kJustifyRight;
    model->addField(t, 1);
    calc += "total += f" + std::to_string(i) + ".to_f\n";
    if (i % 7 == 0) calc += "report(\"f" + std::to_string(i) + "\", f" + std::to_string(i) + ".to_f * 2)\n";
  }
  auto* total = new QVBVorn::Text;
  total->ref = "total";
  total->justification = QVBVorn::kJustifyRight;
  model->addField(total, 1);
  calc += "report(\"total\", total)\n";
  const std::string script =
      "# ***** Profile Classes *****\ndef report(ref, value)\n  print \"\\n\", ref, \"\\x02\", value.to_s, "
      "\"\\x03\"\nend\n# ***** Field Data *****\n" + calc;
  QVBVorn::parseCalculationScript(script.c_str(), model);
}

// The program piped into ruby by hand: false when it did not run.
bool pipeIntoRuby(const std::string& program) {
  int in[2];
  if (pipe(in) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char arg0[] = "/usr/bin/ruby", arg1[] = "-Kn", arg2[] = "-X", arg3[] = "/usr/bin", env0[] = "QVB=TOLVARINE";
  char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
  char* envp[] = {env0, nullptr};
  pid_t pid;
  const int spawned = posix_spawn(&pid, "/usr/bin/ruby", &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  if (spawned != 0) {
    close(in[1]);
    return false;
  }
  size_t done = 0;
  while (done < program.size()) {
    ssize_t w = write(in[1], program.data() + done, program.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  close(in[1]);
  int status;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  setErrorHook(quiet, nullptr);
  const int kFields = 5000;
  const int pages = (kFields + 49) / 50;
  for (bool distinct : {false, true}) {
    const std::string text = generatedTemplate(kFields, distinct);
    double ours = 1e9, expat = 1e9;
    for (int round = 0; round < 15; ++round) {
      auto t0 = Clock::now();
      {
        QVBVorn::ExportFormModel model;
        if (!QVBVorn::readFormTemplate(text.data(), text.size(), pages, &model) || model.refMap.size() != kFields) {
          std::fprintf(stderr, "the generated template did not read\n");
          return 1;
        }
      }
      auto t1 = Clock::now();
      XML_Parser p = XML_ParserCreate(nullptr);
      if (XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) return 1;
      XML_ParserFree(p);
      auto t2 = Clock::now();
      ours = std::min(ours, seconds(t1 - t0));
      expat = std::min(expat, seconds(t2 - t1));
    }
    std::printf("template of %d fields (%zu bytes, %s expressions): reader %.2f ms, bare Expat %.2f ms, "
                "ratio %.2f (goal < 2)\n",
                kFields, text.size(), distinct ? "1667 distinct" : "40 distinct", ours * 1e3, expat * 1e3,
                ours / expat);
  }
  std::printf("peak memory after the template rounds: %ld KB\n", peakKilobytes());

  if (!QVBVorn::prepareScriptInterpreter()) {
    std::printf("sleeping script: skipped, %s\n", QVBVorn::scriptInterpreterProblem().c_str());
    return 0;
  }
  if (access("/usr/bin/ruby", X_OK) == 0) {
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < 15; ++round) {
      QVBVorn::ExportFormModel model;
      calculationModel(&model);
      const std::string program = QVBVorn::buildScriptProgram(model);
      auto t0 = Clock::now();
      const bool ran = QVBVorn::runCalculationScript(&model);
      auto t1 = Clock::now();
      const bool piped = pipeIntoRuby(program);
      auto t2 = Clock::now();
      if (!ran || !piped) {
        std::fprintf(stderr, "the calculation did not run\n");
        return 1;
      }
      ours = std::min(ours, seconds(t1 - t0));
      theirs = std::min(theirs, seconds(t2 - t1));
    }
    std::printf("calculation of 500 fields: runCalculationScript %.1f ms, piped into ruby -Kn %.1f ms, ratio %.3f "
                "(goal < 1.1)\n",
                ours * 1e3, theirs * 1e3, ours / theirs);
  }

  QVBVorn::ExportFormModel model;
  model.ensurePages(1);
  const std::string script =
      "# ***** Profile Classes *****\n# ***** Field Data *****\n# ***** Calculations *****\nsleep 1\n";
  QVBVorn::parseCalculationScript(script.c_str(), &model);
  const double cpu0 = cpuSeconds();
  const auto w0 = Clock::now();
  const bool ok = QVBVorn::runCalculationScript(&model);
  const double wall = seconds(Clock::now() - w0);
  const double cpu = cpuSeconds() - cpu0;
  std::printf("sleeping script (%s): wall %.3f s, host CPU %.2f ms = %.3f%% of the wall time (goal < 1%%)\n",
              ok ? "ok" : "failed", wall, cpu * 1e3, 100 * cpu / wall);
  return 0;
}
