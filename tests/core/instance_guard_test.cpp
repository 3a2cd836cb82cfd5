// The single-instance guard: which folders may hold the markers, which one is chosen when the
// runtime folder is missing or not private, and the logon session in the marker's name.
#include "platform/instance_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/linux/instance_marker.h"
#include "platform/os_error.h"

namespace {
using MarkerParts::TFolderCheck;
namespace fs = std::filesystem;

// A scratch folder of the test's own, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    std::string Template = (fs::temp_directory_path() / "bc-guard-XXXXXX").string();
    Root = mkdtemp(Template.data());
  }
  ~Scratch() {
    std::error_code Ignored;
    fs::permissions(Root, fs::perms::owner_all, fs::perm_options::add, Ignored);
    fs::remove_all(Root, Ignored);
  }
  std::string Path(const std::string& Name) const { return Root + "/" + Name; }
  std::string Root;
};

const unsigned Me = getuid();

// How each kind of folder stands.
struct TFolderCase {
  const char* Name;
  void (*Make)(const Scratch& S, const std::string& Path);
  unsigned Owner;  // the owner the check asks for: not this user stands for a folder of someone else
  TFolderCheck Want;
};

void PrintTo(const TFolderCase& C, std::ostream* Out) { *Out << C.Name; }

void MakeFolder(const Scratch&, const std::string& Path, mode_t Mode) {
  ASSERT_EQ(mkdir(Path.c_str(), 0700), 0);
  ASSERT_EQ(chmod(Path.c_str(), Mode), 0);
}

const TFolderCase FolderCases[] = {
    {"private_folder", [](const Scratch& S, const std::string& P) { MakeFolder(S, P, 0700); }, Me,
     TFolderCheck::Private},
    {"missing", [](const Scratch&, const std::string&) {}, Me, TFolderCheck::Missing},
    {"group_may_enter", [](const Scratch& S, const std::string& P) { MakeFolder(S, P, 0750); }, Me,
     TFolderCheck::WrongMode},
    {"anyone_may_write", [](const Scratch& S, const std::string& P) { MakeFolder(S, P, 0777); }, Me,
     TFolderCheck::WrongMode},
    {"sticky_like_tmp", [](const Scratch& S, const std::string& P) { MakeFolder(S, P, 01700); }, Me,
     TFolderCheck::WrongMode},
    {"owner_cannot_write", [](const Scratch& S, const std::string& P) { MakeFolder(S, P, 0500); }, Me,
     TFolderCheck::WrongMode},
    {"another_users_folder", [](const Scratch& S, const std::string& P) { MakeFolder(S, P, 0700); }, Me + 1,
     TFolderCheck::WrongOwner},
    {"link_to_a_private_folder",
     [](const Scratch& S, const std::string& P) {
       MakeFolder(S, S.Path("target"), 0700);
       ASSERT_EQ(symlink(S.Path("target").c_str(), P.c_str()), 0);
     },
     Me, TFolderCheck::Link},
    {"dangling_link",
     [](const Scratch& S, const std::string& P) { ASSERT_EQ(symlink(S.Path("nowhere").c_str(), P.c_str()), 0); }, Me,
     TFolderCheck::Link},
    {"plain_file",
     [](const Scratch&, const std::string& P) {
       const int Fd = open(P.c_str(), O_CREAT | O_WRONLY, 0700);
       ASSERT_GE(Fd, 0);
       close(Fd);
     },
     Me, TFolderCheck::NotAFolder},
};

class FolderCheckTest : public ::testing::TestWithParam<TFolderCase> {};

TEST_P(FolderCheckTest, OnlyAPrivateRealFolderOfThisUserPasses) {
  const TFolderCase& C = GetParam();
  Scratch S;
  const std::string Path = S.Path("markers");
  C.Make(S, Path);
  EXPECT_EQ(MarkerParts::CheckFolder(Path, C.Owner), C.Want);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FolderCheckTest, ::testing::ValuesIn(FolderCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Which folder is chosen, from the runtime folder, the shared temporary folder and the home folder.
struct TChoiceCase {
  const char* Name;
  bool RuntimeGiven;
  mode_t RuntimeMode;  // 0: the runtime folder named does not exist
  // What stands at TEMP/brindlecart-UID before the guard looks: 0 nothing, else a folder of this
  // mode, or a link when TempLink.
  mode_t TempMode;
  bool TempLink;
  bool HomeGiven;
  const char* Want;  // "runtime", "temp", "home" or "" (none)
};

void PrintTo(const TChoiceCase& C, std::ostream* Out) { *Out << C.Name; }

const TChoiceCase ChoiceCases[] = {
    {"private_runtime_folder", true, 0700, 0, false, true, "runtime"},
    {"no_runtime_folder_temp_made_private", false, 0, 0, false, true, "temp"},
    {"runtime_folder_missing", true, 0, 0, false, true, "temp"},
    {"runtime_folder_open_to_others", true, 0755, 0, false, true, "temp"},
    {"temp_folder_already_private", false, 0, 0700, false, true, "temp"},
    {"temp_folder_taken_open_to_all", false, 0, 0777, false, true, "home"},
    {"temp_folder_a_link", false, 0, 0700, true, true, "home"},
    {"temp_folder_a_link_and_no_home", false, 0, 0700, true, false, ""},
};

class FolderChoiceTest : public ::testing::TestWithParam<TChoiceCase> {};

TEST_P(FolderChoiceTest, FallsBackOnlyToFoldersOfThisUserAlone) {
  const TChoiceCase& C = GetParam();
  Scratch S;
  const std::string Runtime = S.Path("runtime"), Temp = S.Path("tmp"), Home = S.Path("home");
  ASSERT_EQ(mkdir(Temp.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(Home.c_str(), 0700), 0);
  if (C.RuntimeMode) MakeFolder(S, Runtime, C.RuntimeMode);
  const std::string Fallback = Temp + "/brindlecart-" + std::to_string(Me);
  if (C.TempLink) {
    MakeFolder(S, S.Path("elsewhere"), 0700);
    ASSERT_EQ(symlink(S.Path("elsewhere").c_str(), Fallback.c_str()), 0);
  } else if (C.TempMode) {
    MakeFolder(S, Fallback, C.TempMode);
  }
  const std::string Got = MarkerParts::MarkerFolderFor(C.RuntimeGiven ? Runtime.c_str() : nullptr, Temp,
                                                       C.HomeGiven ? Home.c_str() : nullptr, Me);
  const std::string Want = std::string(C.Want) == "runtime" ? Runtime
                           : std::string(C.Want) == "temp"  ? Fallback
                           : std::string(C.Want) == "home"  ? Home + "/.brindlecart"
                                                            : "";
  EXPECT_EQ(Got, Want);
  if (!Got.empty()) {
    EXPECT_EQ(MarkerParts::CheckFolder(Got, Me), TFolderCheck::Private);
  }
  // A folder someone else left open is never made usable behind their back.
  if (C.TempMode == 0777 && !C.TempLink) {
    EXPECT_EQ(MarkerParts::CheckFolder(Fallback, Me), TFolderCheck::WrongMode);
  }
}

INSTANTIATE_TEST_SUITE_P(Places, FolderChoiceTest, ::testing::ValuesIn(ChoiceCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(FolderChoice, AFolderMadeUnderAStrictUmaskIsStillPrivate) {
  Scratch S;
  const mode_t Saved = umask(0277);  // would leave 0500
  const bool Made = MarkerParts::MakePrivateFolder(S.Path("made"), Me);
  umask(Saved);
  EXPECT_TRUE(Made);
  EXPECT_EQ(MarkerParts::CheckFolder(S.Path("made"), Me), TFolderCheck::Private);
}

// The logon session as the marker's name takes it.
struct TSessionCase {
  const char* Name;
  const char* XdgSessionId;  // null: not set
  const char* Audit;         // the text of /proc/self/sessionid
  const char* Want;
};

void PrintTo(const TSessionCase& C, std::ostream* Out) { *Out << C.Name; }

const TSessionCase SessionCases[] = {
    {"logind_session", "3", "3", "3"},
    {"logind_session_name", "c2", "4294967295", "c2"},
    {"only_the_audit_session", nullptr, "17", "audit17"},
    {"empty_session_variable", "", "17", "audit17"},
    {"session_variable_with_a_slash", "../x", "17", "audit17"},
    {"session_variable_with_a_space", "a b", "", ""},
    {"audit_session_unset", nullptr, "4294967295", ""},
    {"no_audit_file", nullptr, "", ""},
    {"audit_text_not_a_number", nullptr, "12x", ""},
};

class SessionPartTest : public ::testing::TestWithParam<TSessionCase> {};

TEST_P(SessionPartTest, TheSessionTheSystemGivesAndOnlyAPlainName) {
  const TSessionCase& C = GetParam();
  EXPECT_EQ(MarkerParts::SessionPart(C.XdgSessionId, C.Audit), C.Want);
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionPartTest, ::testing::ValuesIn(SessionCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(MarkerPath, EachSessionItsOwnFileAndNoSessionOneFileForTheUser) {
  EXPECT_EQ(MarkerParts::MarkerPath("/run/user/1000", "bc_Server", "3"), "/run/user/1000/bc_Server-session-3.lock");
  EXPECT_EQ(MarkerParts::MarkerPath("/run/user/1000", "bc_Server", "c2"), "/run/user/1000/bc_Server-session-c2.lock");
  EXPECT_EQ(MarkerParts::MarkerPath("/run/user/1000", "bc_Server", ""), "/run/user/1000/bc_Server.lock");
}

// The guard itself across processes: one login never gets two copies, two logins one each. A child
// holds the marker of one session while the parent asks for it from that session and another.
TEST(InstanceGuard, OneCopyPerLogonSession) {
  Scratch S;
  const std::string Runtime = S.Path("runtime");
  MakeFolder(S, Runtime, 0700);
  int Ready[2], Done[2];
  ASSERT_EQ(pipe(Ready), 0);
  ASSERT_EQ(pipe(Done), 0);
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
    setenv("XDG_SESSION_ID", "first", 1);
    const bool First = CreateMutexA("bc_GuardTest") >= 0 && GetLastError() == 0;
    char Byte = First ? 1 : 0;
    if (write(Ready[1], &Byte, 1) != 1) _exit(2);
    if (read(Done[0], &Byte, 1) < 0) _exit(2);  // holds the marker until the parent is done
    _exit(0);
  }
  char Byte = 0;
  ASSERT_EQ(read(Ready[0], &Byte, 1), 1);
  EXPECT_EQ(Byte, 1) << "the first copy of a session found the name taken";
  // The parent's answers come from children of its own, since MarkerFolder is fixed per process.
  auto Ask = [&](const char* Session) {
    const pid_t Asker = fork();
    if (Asker == 0) {
      setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
      setenv("XDG_SESSION_ID", Session, 1);
      const THandle H = CreateMutexA("bc_GuardTest");
      _exit(H < 0 ? 2 : GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0);
    }
    int Status = 0;
    waitpid(Asker, &Status, 0);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 3;
  };
  EXPECT_EQ(Ask("first"), 1) << "a second copy in the same session was not refused";
  EXPECT_EQ(Ask("second"), 0) << "a copy in another session was refused";
  Byte = 0;
  ASSERT_EQ(write(Done[1], &Byte, 1), 1);
  int Status = 0;
  waitpid(Child, &Status, 0);
  EXPECT_EQ(Ask("first"), 0) << "the name stayed taken after its holder ended";
  for (int Fd : {Ready[0], Ready[1], Done[0], Done[1]}) close(Fd);
}
}  // namespace
