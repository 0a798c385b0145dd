// the debug-break hook. Without a tracer it returns and raises nothing; under a tracer
// the tracer sees the SIGTRAP, and a tracer that passes the signal on (as strace does) does not
// end the program.

#include "Stuff/DebugTrap.h"
#include "Stuff/Report.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

TEST(StuffTrap, ReturnsWithoutATracer) {
  EXPECT_FALSE(orla::debugger_attached());
  psnip_trap();
  testing::internal::CaptureStderr();
  ORLA_ERROR_MSG("no debugger");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Error] no debugger"), std::string::npos);
}

TEST(StuffTrap, ChildWithoutTracerExitsNormally) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    psnip_trap();
    orla::report_error("x", 1, "child");
    _exit(orla::debugger_attached() ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StuffTrap, TracerSeesTheTrapAndPassingItOnDoesNotKill) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipefd[0]);
    const char ok = ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 1 : 0;
    (void)!write(pipefd[1], &ok, 1);
    close(pipefd[1]);
    if (!ok) _exit(77);
    raise(SIGSTOP);  // let the parent take over
    const bool traced = orla::debugger_attached();
    psnip_trap();
    _exit(traced ? 0 : 4);
  }
  close(pipefd[1]);
  char ok = 0;
  (void)!read(pipefd[0], &ok, 1);
  close(pipefd[0]);
  int status = 0;
  if (!ok) {
    waitpid(pid, &status, 0);
    GTEST_SKIP() << "ptrace is not permitted here";
  }
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(WSTOPSIG(status), SIGSTOP);
  ASSERT_EQ(ptrace(PTRACE_CONT, pid, nullptr, nullptr), 0);

  bool saw_trap = false;
  for (;;) {
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    ASSERT_TRUE(WIFSTOPPED(status));
    const int sig = WSTOPSIG(status);
    if (sig == SIGTRAP) saw_trap = true;
    // Pass every signal on, as strace does.
    ASSERT_EQ(ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig))),
              0);
  }
  EXPECT_TRUE(saw_trap);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
