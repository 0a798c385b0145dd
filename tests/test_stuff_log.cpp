// log lines, timer and durations, progress counters, error and warning reports.

#include "Stuff/Log.h"
#include "Stuff/Progress.h"
#include "Stuff/Report.h"
#include "Stuff/Timer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

const std::string kDate = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})";

// The newline ends a line and starts no new one, so text that ends in a newline gives no empty
// last entry, and the number of entries is the number of printed lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// regex_match must cover the whole text, final newline included, so stray output before or after
// the expected line makes the match fail.
bool full_match(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

}  // namespace

// Logging
// ------------------------------------------------------------------------------------------

TEST(StuffLog, Level3EmptyNameGoesToStdoutUntagged) {
  CaptureStdout();
  CaptureStderr();
  // The line has to be written by the end of the statement, because the captured text is fetched
  // right after it.
  orla::log("", 3) << "eval done";
  const std::string out = GetCapturedStdout();
  const std::string err = GetCapturedStderr();
  EXPECT_TRUE(full_match(out, "ORLA - " + kDate + " - eval done\n")) << out;
  EXPECT_EQ(err, "");
}

TEST(StuffLog, Level1NamedGoesToStderrWithTag) {
  CaptureStdout();
  CaptureStderr();
  orla::log("n", 1) << "text";
  const std::string out = GetCapturedStdout();
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_TRUE(full_match(err, "ORLA - " + kDate + R"( - \[error\] n: text\n)")) << err;
}

TEST(StuffLog, EveryLevelHasItsTagAndStream) {
  struct Case {
    int level;
    std::string tag;
    bool to_stdout;
  };
  // Levels below 3 go to standard error and levels from 3 up to standard output. Levels 3 and -1
  // have no tag, and 7 shares the debug tag with 4.
  const std::vector<Case> cases = {
      {0, R"(\[critical\] )", false},
      {1, R"(\[error\] )", false},
      {2, R"(\[warning\] )", false},
      {3, "", true},
      {4, R"(\[debug\] )", true},
      {7, R"(\[debug\] )", true},
      {-1, "", false},
  };
  for (const Case& c : cases) {
    CaptureStdout();
    CaptureStderr();
    orla::log("plyfile", c.level) << "x";
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    const std::string line = "ORLA - " + kDate + " - " + c.tag + "plyfile: x\n";
    if (c.to_stdout) {
      EXPECT_TRUE(full_match(out, line)) << c.level << ": " << out;
      EXPECT_EQ(err, "") << c.level;
    } else {
      EXPECT_TRUE(full_match(err, line)) << c.level << ": " << err;
      EXPECT_EQ(out, "") << c.level;
    }
  }
}

TEST(StuffLog, IffFalsePrintsNothingAtAnyLevel) {
  for (int level = -1; level <= 5; ++level) {
    CaptureStdout();
    CaptureStderr();
    // iff(false) has to come before the text in the chain, and it silences levels for either
    // stream.
    orla::log("n", level).iff(false) << "hidden";
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");
  }
  CaptureStdout();
  orla::log("", 3).iff(true) << "shown";
  EXPECT_NE(GetCapturedStdout().find("shown"), std::string::npos);
}

TEST(StuffLog, StreamsTheUsualValueTypes) {
  CaptureStdout();
  // The path appears in quotes because the standard inserter of std::filesystem::path quotes it.
  orla::log("", 3) << "a" << ' ' << std::string("b") << " " << 42 << " " << 7L << " " << 8UL << " "
                   << 1.5f << " " << std::filesystem::path("dir/file.ply");
  const std::string out = GetCapturedStdout();
  EXPECT_TRUE(full_match(out, "ORLA - " + kDate + R"( - a b 42 7 8 1\.5 "dir/file\.ply"\n)"))
      << out;
}

TEST(StuffLog, MessageComposesPrefixBeforeText) {
  orla::LogMessage m(2, "ctx");
  // The condition affects printing only: str() still returns the composed prefix of the silenced
  // message.
  m.iff(false);
  EXPECT_EQ(m.level, 2);
  EXPECT_TRUE(full_match(m.str(), "ORLA - " + kDate + R"( - \[warning\] ctx: )")) << m.str();
}

TEST(StuffLog, LinesFromManyThreadsDoNotInterleave) {
  CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) orla::log("t" + std::to_string(t), 3) << "line " << i;
    });
  // The threads must be joined before the capture ends, or late lines would be missing from the 8
  // * 50 = 400.
  for (auto& th : threads) th.join();
  const auto lines = lines_of(GetCapturedStdout());
  ASSERT_EQ(lines.size(), 400u);
  for (const auto& l : lines)
    EXPECT_TRUE(full_match(l, "ORLA - " + kDate + R"( - t\d: line \d+)")) << l;
}

// A capture keeps its own thread's standard-error lines, the innermost of nested ones; lines for
// standard output and lines of other threads go to the streams as ever.
TEST(StuffLog, CaptureKeepsOnlyItsThreadsErrorLines) {
  CaptureStdout();
  CaptureStderr();
  std::string outer_text, inner_text;
  {
    orla::LogCapture outer;
    orla::log("a", 1) << "first";
    {
      orla::LogCapture inner;
      orla::log("b", 2) << "second";
      orla::log("", -1) << "third";
      // The text is fetched while the capture is alive; at the closing brace the inner capture
      // ends and the outer one takes over again, which is why "fourth" lands there.
      inner_text = inner.text();
    }
    orla::log("", 3) << "plain";
    // Joining at once keeps the outer capture active for the whole life of the other thread, so
    // its line bypasses a capture that really exists.
    std::thread([] { orla::log("other", 1) << "elsewhere"; }).join();
    orla::log("c", 0) << "fourth";
    outer_text = outer.text();
  }
  orla::log("d", 2) << "after";
  const std::string out = GetCapturedStdout();
  const std::string err = GetCapturedStderr();
  EXPECT_TRUE(full_match(outer_text, "ORLA - " + kDate + R"( - \[error\] a: first\n)" + "ORLA - " +
                                         kDate + R"( - \[critical\] c: fourth\n)"))
      << outer_text;
  EXPECT_TRUE(full_match(inner_text, "ORLA - " + kDate + R"( - \[warning\] b: second\n)" +
                                         "ORLA - " + kDate + R"( - third\n)"))
      << inner_text;
  EXPECT_TRUE(full_match(out, "ORLA - " + kDate + " - plain\n")) << out;
  EXPECT_TRUE(full_match(err, "ORLA - " + kDate + R"( - \[error\] other: elsewhere\n)" + "ORLA - " +
                                  kDate + R"( - \[warning\] d: after\n)"))
      << err;
}

// Timer
// --------------------------------------------------------------------------------------------

TEST(StuffTimer, SmartStrTexts) {
  // The text shows the two largest units and cuts off the rest without rounding. 7500999 ms is 2
  // h, 5 min and 999 ms and gives "2h 5min"; below one second there is a single unit.
  EXPECT_EQ(orla::Timer::smart_str(0), "0ms");
  EXPECT_EQ(orla::Timer::smart_str(742), "742ms");
  EXPECT_EQ(orla::Timer::smart_str(999), "999ms");
  EXPECT_EQ(orla::Timer::smart_str(1000), "1s 0ms");
  EXPECT_EQ(orla::Timer::smart_str(12040), "12s 40ms");
  EXPECT_EQ(orla::Timer::smart_str(61000), "1min 1s");
  EXPECT_EQ(orla::Timer::smart_str(192000), "3min 12s");
  EXPECT_EQ(orla::Timer::smart_str(3600000), "1h 0min");
  EXPECT_EQ(orla::Timer::smart_str(2 * 3600000 + 5 * 60000 + 999), "2h 5min");
  // 90000000 ms is one day of 86400000 ms plus 3600000 ms, so days take over from hours at 24.
  EXPECT_EQ(orla::Timer::smart_str(90000000), "1d 1h");
  EXPECT_EQ(orla::Timer::smart_str(86400000.0L + 3 * 3600000.0L + 59 * 60000.0L), "1d 3h");
  EXPECT_EQ(orla::Timer::smart_str(999.9L), "999ms");
  EXPECT_EQ(orla::Timer::smart_str(1999.9L), "1s 999ms");
}

TEST(StuffTimer, SmartStrOfNonFiniteValuesIsSafe) {
  // Converting NaN or infinity to an integer is undefined in C++, so such input needs its own
  // path; the test asks merely for some text.
  EXPECT_FALSE(orla::Timer::smart_str(std::numeric_limits<long double>::quiet_NaN()).empty());
  EXPECT_FALSE(orla::Timer::smart_str(std::numeric_limits<long double>::infinity()).empty());
  EXPECT_EQ(orla::Timer::smart_str(-5), "-5ms");
}

TEST(StuffTimer, DateFormats) {
  EXPECT_TRUE(full_match(orla::Timer::date(), kDate)) << orla::Timer::date();
  EXPECT_TRUE(full_match(orla::Timer::date_str(), R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})"))
      << orla::Timer::date_str();
}

TEST(StuffTimer, MeasuresElapsedTime) {
  orla::Timer unstarted(false);
  // A timer built with false keeps the default time point until start() is called, so it has no
  // meaningful elapsed time before that.
  EXPECT_EQ(unstarted.startTime, orla::Timer::time_point());

  orla::Timer t(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto ms = t.time_milli_sec();
  // The bound is 29 and not 30 to leave room for truncation to whole milliseconds; the wide upper
  // bound allows for a busy machine.
  EXPECT_GE(ms, 29);
  EXPECT_LT(ms, 5000);
  EXPECT_GE(t.time(), std::chrono::milliseconds(29));
  EXPECT_TRUE(full_match(t.smart_str(), R"(\d+ms|\d+s \d+ms)")) << t.smart_str();
  // start() on a running timer moves the origin to now, so the 30 ms slept before no longer count.
  t.start();
  EXPECT_LT(t.time_milli_sec(), 29);
}

// Progress
// -----------------------------------------------------------------------------------------

TEST(StuffProgress, SettersClamp) {
  orla::Progress p(10);
  // The increment is a percentage and is held within 0 to 100.
  p.setIncrement(150);
  EXPECT_EQ(p.increment, 100);
  p.setIncrement(-3);
  EXPECT_EQ(p.increment, 0);
  p.setStepCount(-2);
  EXPECT_EQ(p.stepCount, 0);
  EXPECT_DOUBLE_EQ(p.percentPerStep, -50.0);
  p.setStepCount(8);
  EXPECT_EQ(p.stepCount, 8);
  // One of eight steps is 100 / 8 = 12.5 percent.
  EXPECT_DOUBLE_EQ(p.percentPerStep, 12.5);
}

TEST(StuffProgress, ConstructorsAndStart) {
  orla::Progress a(120);
  EXPECT_EQ(a.increment, 10);
  EXPECT_TRUE(a.enabled);
  // The first threshold equals the increment, so nothing is due before 10 percent unless the run
  // ends earlier.
  EXPECT_EQ(a.nextPercent, 10);
  EXPECT_EQ(a.count, 0);
  orla::Progress b(50, 5);
  EXPECT_EQ(b.increment, 5);
  EXPECT_TRUE(b.enabled);
  // A bool as the second argument selects the enabled flag and not the increment, which stays at
  // 10. Passing 0 instead of false would mean an increment of zero.
  orla::Progress c(50, false);
  EXPECT_EQ(c.increment, 10);
  EXPECT_FALSE(c.enabled);
  orla::Progress d(50, 20, false);
  EXPECT_EQ(d.increment, 20);
  EXPECT_EQ(d.nextPercent, 20);
  EXPECT_FALSE(d.enabled);
  EXPECT_EQ(d.getTimeStep(), 0.0);
  EXPECT_EQ(d.getTimeFinal(), 0.0);
}

TEST(StuffProgress, FiveStepsPrintEveryStepAndTheTotal) {
  orla::Progress p(5);
  CaptureStdout();
  // Each step is 20 percent and so passes at least one threshold of 10, which makes each of the
  // five steps print. The last one shows the total in place of an estimate.
  for (int i = 0; i < 5; ++i) ++p;
  const auto lines = lines_of(GetCapturedStdout());
  ASSERT_EQ(lines.size(), 5u);
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(full_match(lines[i], "ORLA - " + kDate + " -  " + std::to_string(i + 1) + "/5 \\[" +
                                         std::to_string(20 * (i + 1)) +
                                         R"(%\] remaining time ~= \d+ms)"))
        << lines[i];
  EXPECT_TRUE(full_match(lines[4], "ORLA - " + kDate + R"( -  5/5 \[100%\] total time = \d+ms)"))
      << lines[4];
  EXPECT_EQ(p.count, 5);
}

TEST(StuffProgress, HundredTwentyStepsPrintAtTenPercentSteps) {
  orla::Progress p(120);
  CaptureStdout();
  std::vector<int> printed;
  for (int i = 1; i <= 120; ++i) {
    ++p;
    (void)i;
  }
  const auto lines = lines_of(GetCapturedStdout());
  ASSERT_EQ(lines.size(), 10u);
  for (int k = 0; k < 9; ++k) {
    // With 120 steps, 10 percent is reached after 12, so lines come at 12, 24 and so on up to 108;
    // the tenth, at 120, is checked separately because its text differs.
    const int step = 12 * (k + 1);
    EXPECT_TRUE(full_match(lines[k], "ORLA - " + kDate + " -  " + std::to_string(step) +
                                         "/120 \\[" + std::to_string(10 * (k + 1)) +
                                         R"(%\] remaining time ~= .*)"))
        << lines[k];
  }
  EXPECT_TRUE(full_match(lines[9], "ORLA - " + kDate + R"( -  120/120 \[100%\] total time = .*)"))
      << lines[9];
  EXPECT_GE(p.getTimeFinal(), 0.0);
}

TEST(StuffProgress, MessageGoesBeforeTheCounter) {
  orla::Progress p(1);
  CaptureStdout();
  p.incr("loading");
  const std::string out = GetCapturedStdout();
  EXPECT_TRUE(
      full_match(out, "ORLA - " + kDate + R"( - loading 1/1 \[100%\] total time = \d+ms\n)"))
      << out;
}

TEST(StuffProgress, ShouldPrint) {
  orla::Progress p(120);
  // 11 of 120 is about 9.2 percent and stays under the threshold of 10; 12 of 120 meets it
  // exactly.
  p.count = 11;
  EXPECT_FALSE(p.shouldPrint());
  p.count = 12;
  EXPECT_TRUE(p.shouldPrint());
  p.count = 120;
  // A threshold out of reach does not suppress the last step: reaching stepCount is a reason to
  // print by itself.
  p.nextPercent = 1000;
  EXPECT_TRUE(p.shouldPrint());
}

TEST(StuffProgress, DisabledNeverPrintsAndNeverCounts) {
  orla::Progress p(5, false);
  CaptureStdout();
  for (int i = 0; i < 10; ++i) ++p;
  p.incr("x");
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(p.count, 0);
}

TEST(StuffProgress, RestartRunsAgain) {
  orla::Progress p(2);
  CaptureStdout();
  ++p;
  ++p;
  // start() resets both the count and the threshold. If the threshold kept its old value, the
  // first step of the second run would print nothing and the total would fall short of four lines.
  p.start();
  EXPECT_EQ(p.count, 0);
  EXPECT_EQ(p.nextPercent, 10);
  ++p;
  ++p;
  EXPECT_EQ(lines_of(GetCapturedStdout()).size(), 4u);
}

TEST(StuffProgress, IncrementZeroPrintsEveryStepAndTerminates) {
  // An increment of zero never moves the threshold forward, so code that raises it until it passes
  // the current percentage must not loop on this value.
  orla::Progress p(4, 0);
  CaptureStdout();
  for (int i = 0; i < 4; ++i) ++p;
  EXPECT_EQ(lines_of(GetCapturedStdout()).size(), 4u);
}

TEST(StuffProgress, ZeroStepsPrintsTotalWhenAdvanced) {
  orla::Progress p(0);
  CaptureStdout();
  // The count passes the step count of zero at once, so the final form with the total is printed
  // and no remaining time is computed from zero steps.
  ++p;
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("1/0"), std::string::npos) << out;
  EXPECT_NE(out.find("total time = "), std::string::npos) << out;
}

TEST(StuffProgress, StreamInsertionUpdatesTheCounter) {
  orla::Progress p(10);
  p.count = 5;
  std::ostringstream os;
  os << p;
  EXPECT_TRUE(full_match(os.str(), R"(5/10 \[50%\] remaining time ~= \d+ms)")) << os.str();
  // Inserting the counter into a stream changes it: at 50 percent the threshold moves on to 60, as
  // it does for a logged step.
  EXPECT_EQ(p.nextPercent, 60);
  p.count = 10;
  std::ostringstream done;
  done << p;
  EXPECT_TRUE(full_match(done.str(), R"(10/10 \[100%\] total time = \d+ms)")) << done.str();
}

TEST(StuffProgress, ManyOpenMPThreadsGiveTheExactCount) {
  constexpr int n = 200000;
  orla::Progress p(n);
  CaptureStdout();
#pragma omp parallel for num_threads(8) schedule(dynamic, 7)
  for (int i = 0; i < n; ++i) ++p;
  // The lines must show the exact counts 20000, 40000 and so on, each once. That holds only if
  // counting and the threshold check happen as one step; otherwise another thread could advance
  // the count in between.
  const auto lines = lines_of(GetCapturedStdout());
  EXPECT_EQ(p.count, n);
  ASSERT_EQ(lines.size(), 10u);
  for (int k = 0; k < 9; ++k)
    EXPECT_TRUE(full_match(lines[k], "ORLA - " + kDate + " -  " + std::to_string((k + 1) * n / 10) +
                                         "/" + std::to_string(n) + " \\[" +
                                         std::to_string(10 * (k + 1)) + "%\\] .*"))
        << lines[k];
  EXPECT_NE(lines[9].find("total time"), std::string::npos);
}

TEST(StuffProgress, SeveralCountersShareTheCriticalSection) {
  constexpr int n = 50000;
  orla::Progress a(n, false);
  // Enabling through the field after construction must work like enabling in the constructor.
  a.enabled = true;
  // With an increment of 100 the single threshold falls on the last step, so this counter prints
  // one line.
  orla::Progress b(n, 100);
  CaptureStdout();
#pragma omp parallel for num_threads(8)
  for (int i = 0; i < n; ++i) {
    a.incr("a");
    b.incr("b");
  }
  // The order in which the two counters print depends on the threads, so the test checks the
  // number of lines and not their sequence.
  const auto lines = lines_of(GetCapturedStdout());
  EXPECT_EQ(a.count, n);
  EXPECT_EQ(b.count, n);
  EXPECT_EQ(lines.size(), 11u);  // ten for a, one for b
}

// Error and warning reports ----------------------------------------------------------------------

TEST(StuffReport, ErrorLineAndTheHookReturns) {
  CaptureStderr();
  // The expected number is that of the next line, so the macro must stay directly below; a line
  // put between them makes the test fail. The same holds in the two tests that follow.
  const int line = __LINE__ + 1;
  ORLA_ERROR_MSG("something broke");
  const std::string err = GetCapturedStderr();
  // The report names the file as tests/test_stuff_log.cpp, so moving or renaming this file changes
  // the expected text.
  EXPECT_EQ(err,
            "tests/test_stuff_log.cpp:" + std::to_string(line) + ": [Error] something broke\n");
}

TEST(StuffReport, EmptyErrorMessage) {
  CaptureStderr();
  const int line = __LINE__ + 1;
  ORLA_ERROR;
  EXPECT_EQ(GetCapturedStderr(),
            "tests/test_stuff_log.cpp:" + std::to_string(line) + ": [Error] \n");
}

TEST(StuffReport, WarningLine) {
  CaptureStderr();
  const int line = __LINE__ + 1;
  ORLA_WARNING_MSG("double -> float");
  EXPECT_EQ(GetCapturedStderr(),
            "tests/test_stuff_log.cpp:" + std::to_string(line) + ": [Warning] double -> float\n");
}

TEST(StuffReport, TrapReturnsWithoutADebugger) {
  // This has to come before the trap: under a debugger the assertion ends the test here, so the
  // trap is not reached.
  ASSERT_FALSE(orla::debugger_attached());
  psnip_trap();  // would end the test with SIGTRAP if it raised one
  SUCCEED();
}
