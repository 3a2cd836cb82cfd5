// The adapters the beacon announces on, read inside the service unit's sandbox: a process whose
// sockets are restricted to the address families the unit allows, as systemd restricts them
// (socket() of any other family fails with EAFNOSUPPORT), must still list them.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/adapters.h"

namespace {
const std::filesystem::path Unit =
    std::filesystem::path(__FILE__).parent_path() / "../../dedicated/brindlecart-dedicated.service";

// The address families of the unit's RestrictAddressFamilies= line.
std::vector<uint32_t> UnitFamilies() {
  const std::map<std::string, uint32_t> Known{{"AF_INET", AF_INET},
                                              {"AF_INET6", AF_INET6},
                                              {"AF_UNIX", AF_UNIX},
                                              {"AF_NETLINK", AF_NETLINK},
                                              {"AF_PACKET", AF_PACKET}};
  std::ifstream In(Unit);
  std::string Line;
  std::vector<uint32_t> Families;
  while (std::getline(In, Line)) {
    if (!Line.starts_with("RestrictAddressFamilies=")) continue;
    std::istringstream Words(Line.substr(Line.find('=') + 1));
    for (std::string Word; Words >> Word;) Families.push_back(Known.at(Word));
  }
  return Families;
}

#if defined(__x86_64__)
constexpr uint32_t NativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t NativeArch = AUDIT_ARCH_AARCH64;
#endif

// From here on, this process's socket() fails with EAFNOSUPPORT for every family not in Allowed.
bool RestrictFamilies(const std::vector<uint32_t>& Allowed) {
  std::vector<sock_filter> Program{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NativeArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, static_cast<uint8_t>(Allowed.size() + 2)),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
  };
  for (std::size_t I = 0; I < Allowed.size(); ++I)
    Program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Allowed[I], static_cast<uint8_t>(Allowed.size() - I), 0));
  Program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT));
  Program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog Filter{static_cast<unsigned short>(Program.size()), Program.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &Filter) == 0;
}

// In a child: 0 if the adapters are listed as without the restriction, else what went wrong.
int ListUnderRestriction(const std::vector<TAdapter>& Unrestricted, const std::vector<uint32_t>& Allowed) {
  if (!RestrictFamilies(Allowed)) return 2;
  if (socket(AF_INET6, SOCK_DGRAM, 0) >= 0 || errno != EAFNOSUPPORT) return 3;  // the restriction holds
  return BroadcastAdapters() == Unrestricted ? 0 : 1;
}

TEST(AdaptersInTheServiceSandboxTest, AreListedWithOnlyTheUnitsAddressFamilies) {
  const std::vector<TAdapter> Unrestricted = BroadcastAdapters();
  if (Unrestricted.empty() || if_nametoindex("v0") == 0)
    GTEST_SKIP() << "needs the test namespace's v0: run inside `unshare --net -- tests/in-namespace`";
  const std::vector<uint32_t> Allowed = UnitFamilies();
  ASSERT_FALSE(Allowed.empty()) << "no RestrictAddressFamilies= in " << Unit;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(ListUnderRestriction(Unrestricted, Allowed)), ::testing::ExitedWithCode(0), "")
      << "exit code 1: other adapters listed; 2: no filter; 3: the restriction did not hold";
}
}  // namespace
