// The Windows layer on a real child process (tests/windows/platform_probe.cpp), run under
// Wine here and on Windows alike.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/utf8_path.h"
#include "platform/explorer_start_windows.h"
#include "platform/platform.h"
#include "platform/port_clearing.h"
#include "platform/windows_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine.h"

namespace quillet::platform {
namespace {

std::filesystem::path probe_program() { return executable_dir() / "platform_probe.exe"; }

// The probe, with pipes for its input and output.
class Probe {
 public:
  explicit Probe(const std::wstring& mode) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_out = nullptr, child_in = nullptr;
    CreatePipe(&out_, &child_out, &inherit, 0);
    CreatePipe(&child_in, &in_, &inherit, 0);
    SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = L"\"" + probe_program().wstring() + L"\" " + mode;
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &info_);
    CloseHandle(child_out);
    CloseHandle(child_in);
  }
  ~Probe() {
    if (!started_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 9);
    close_input();
    CloseHandle(out_);
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  bool started() const { return started_; }
  int pid() const { return static_cast<int>(info_.dwProcessId); }
  std::string read_line() {
    std::string line;
    char c;
    DWORD n = 0;
    while (ReadFile(out_, &c, 1, &n, nullptr) && n == 1 && c != '\n')
      if (c != '\r') line.push_back(c);
    return line;
  }
  void close_input() {
    if (in_) CloseHandle(in_);
    in_ = nullptr;
  }
  // The exit code, or STILL_ACTIVE when it has not ended within `ms`.
  DWORD wait(DWORD ms) {
    WaitForSingleObject(info_.hProcess, ms);
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

 private:
  HANDLE out_ = nullptr, in_ = nullptr;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

struct HeldPorts {
  uint16_t tcp = 0, udp = 0;
};

HeldPorts read_ports(Probe& probe) {
  HeldPorts ports;
  std::istringstream(probe.read_line()) >> ports.tcp >> ports.udp;
  return ports;
}

bool holds(const std::vector<LocalSocket>& sockets, LocalSocket socket) {
  return std::find(sockets.begin(), sockets.end(), socket) != sockets.end();
}

TEST(WindowsProcessTable, ListsAChildsTcpAndUdpPorts) {
  Probe probe(L"sockets");
  ASSERT_TRUE(probe.started());
  const HeldPorts ports = read_ports(probe);
  ASSERT_NE(ports.tcp, 0);
  const auto table = open_process_table();
  const auto pids = table->process_ids();
  EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), probe.pid()));
  EXPECT_EQ(table->own_process_id(), static_cast<int>(GetCurrentProcessId()));
  // Wine's socket tables give every socket's owner as pid 0.
  const int owner = testing::running_under_wine() ? 0 : probe.pid();
  const auto sockets = table->local_sockets(owner);
  EXPECT_TRUE(holds(sockets, {SocketProtocol::tcp, ports.tcp})) << "owner " << owner;
  EXPECT_TRUE(holds(sockets, {SocketProtocol::udp, ports.udp})) << "owner " << owner;
  probe.close_input();
  EXPECT_EQ(probe.wait(5000), 0u);
}

TEST(WindowsPortClearing, EndsTheTcpHolderItCanNameAndNeverPidZero) {
  Probe probe(L"sockets");
  ASSERT_TRUE(probe.started());
  const HeldPorts ports = read_ports(probe);
  ASSERT_NE(ports.tcp, 0);
  if (testing::running_under_wine()) {
    // The holder is listed as pid 0, which is never ended: the probe lives on.
    EXPECT_FALSE(kill_process_on_port(ports.tcp));
    EXPECT_EQ(probe.wait(200), STILL_ACTIVE);
  } else {
    EXPECT_TRUE(kill_process_on_port(ports.tcp));
    EXPECT_EQ(probe.wait(5000), 1u);  // TerminateProcess's exit code
  }
  // A UDP socket is no reason to end anyone.
  EXPECT_FALSE(kill_process_on_port(ports.udp));
}

BOOL WINAPI take_ctrl_c_calmly(DWORD) { return TRUE; }

TEST(WindowsStopRequests, CtrlCEndsTheWaitAndTheProgramExitsZero) {
  // A console of our own for the probe to share: Ctrl+C reaches every process of one
  // console, and under ctest (and Wine) this process may have none that carries it.
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  SetConsoleCtrlHandler(take_ctrl_c_calmly, TRUE);
  Probe probe(L"stop");
  ASSERT_TRUE(probe.started());
  ASSERT_EQ(probe.read_line(), "waiting");
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  EXPECT_EQ(probe.read_line(), "stopped");
  EXPECT_EQ(probe.wait(5000), 0u);
}

TEST(WindowsPaths, AProgramInANonAsciiFolderFindsItselfItsFilesAndItsArguments) {
  testing::TempDir dir;
  const std::string folder_name = "Händler Kopie 名前";
  const auto folder = dir.path() / path_from_utf8(folder_name);
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(probe_program(), folder / "platform_probe.exe");
  std::ofstream(folder / "probe.txt", std::ios::binary) << "Zoë";
  const ProgramRun run =
      run_program({utf8_name(folder / "platform_probe.exe"), "where", "Ärger 名"}, true);
  ASSERT_TRUE(run.found);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, utf8_name(folder) + "\r\nÄrger 名\r\nZoë\r\n");
}

TEST(WindowsWorkingFolder, TheSystemFoldersGiveWayToTheProgramFolderAndOthersStay) {
  const std::filesystem::path program = L"D:\\Quillet";
  const std::vector<std::filesystem::path> system = {
      L"C:\\Windows\\system32", L"C:\\Windows\\SysWOW64", L"E:\\Système\\system32"};
  struct Case {
    const wchar_t* started_in;
    bool moves;
  };
  const Case cases[] = {
      {L"C:\\Windows\\system32", true},
      {L"c:\\WINDOWS\\System32", true},
      {L"C:\\Windows\\System32\\", true},
      {L"C:/Windows/System32", true},
      {L"C:\\Windows\\syswow64", true},
      {L"e:\\SYSTÈME\\System32", true},  // letter case beyond ASCII too
      {L"C:\\Windows", false},
      {L"C:\\Windows\\System32\\drivers", false},
      {L"C:\\Windows\\System", false},
      {L"C:\\Windows\\System32x", false},
      {L"D:\\Windows\\System32", false},
      {L"C:\\Users\\Ann", false},
      {L"D:\\Quillet", false},
  };
  for (const auto& c : cases) {
    const std::filesystem::path started_in = c.started_in;
    EXPECT_EQ(working_folder(started_in, program, system), c.moves ? program : started_in)
        << utf8_name(started_in);
  }
}

TEST(WindowsWorkingFolder, TheSystemFolderComesFirst) {
  wchar_t expected[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(expected, MAX_PATH), 0u);
  const auto folders = system_folders();
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.front(), std::filesystem::path(expected));
}

}  // namespace
}  // namespace quillet::platform
