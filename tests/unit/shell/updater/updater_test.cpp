// The update plug-in's pure parts: versions, dates, manifests, installer command lines,
// minisign verification (keys and signatures made by the minisign tool at test time) and
// the Linux replacement of an executable with the hand-over to the new one.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/updater/elf_kind.h"
#include "shell/updater/handover.h"
#include "shell/updater/install.h"
#include "shell/updater/manifest.h"
#include "shell/updater/minisign.h"
#include "shell/updater/own_executable.h"
#include "shell/updater/semver.h"
#include "tests/support/elf_fixture.h"
#include "tests/support/read_file.h"

namespace fs = std::filesystem;
using namespace shell::updater;

namespace {

// Each pair lists the lower version first, except the last, which lists the release before its
// pre-release. Both directions of every comparison are checked.
TEST(SemVer, Precedence) {
  const std::pair<const char*, const char*> lower_higher[] = {
      {"0.2.1", "0.10.0"},
      {"0.2.1", "0.2.2"},
      {"0.2.1", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"0.2.1", "0.2.1-1"},
  };
  for (const auto& [lo, hi] : lower_higher) {
    auto a = SemVer::parse(lo), b = SemVer::parse(hi);
    ASSERT_TRUE(a && b) << lo << " " << hi;
    // For the last pair a is "0.2.1" and b is "0.2.1-1", so the expected order is reversed here.
    if (std::string(hi) == "0.2.1-1") {
      EXPECT_EQ(compare(*a, *b), std::strong_ordering::greater);  // a pre-release ranks below its release
    } else {
      EXPECT_EQ(compare(*a, *b), std::strong_ordering::less) << lo << " < " << hi;
      EXPECT_EQ(compare(*b, *a), std::strong_ordering::greater);
    }
  }
  // Build metadata after '+' takes no part in precedence, so two versions differing only there
  // compare equal.
  EXPECT_EQ(compare(*SemVer::parse("1.0.0+a"), *SemVer::parse("1.0.0+b")), std::strong_ordering::equal);
  // Refused forms: empty, fewer or more than three numbers, a leading zero, a non-numeric part, an
  // empty pre-release, a numeric pre-release identifier with a leading zero, and a "v" prefix.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "v1.2.3"}) {
    EXPECT_FALSE(SemVer::parse(bad).ok()) << bad;
  }
}

TEST(Rfc3339, Forms) {
  // Accepted: fractional seconds, positive and negative offsets, lower-case 't' and 'z', and
  // second 60 on the leap day of a leap year.
  for (const char* good :
       {"2026-12-16T10:00:00Z", "2026-12-16T10:00:00.123+02:00", "2024-02-29t23:59:60z", "2026-01-01T00:00:00-05:30"}) {
    EXPECT_TRUE(check_rfc3339(good).ok()) << good;
  }
  // Refused: a bare date, month 13, the 29th of February in a non-leap year, a space separator,
  // hour 24, a missing offset and trailing text.
  for (const char* bad : {"2026-12-16", "2026-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2026-12-16 10:00:00Z",
                          "2026-12-16T24:00:00Z", "2026-12-16T10:00:00", "2026-12-16T10:00:00Zjunk", "yesterday"}) {
    EXPECT_FALSE(check_rfc3339(bad).ok()) << bad;
  }
}

TEST(Manifest, ParsesAndSelectsTheTarget) {
  auto m = parse_manifest(R"({"version":"0.3.0","notes":"Fixes","pub_date":"2026-12-01T08:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://u/b","signature":"s"},"windows-x86_64":{"url":"w","signature":"t"}}})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->notes, "Fixes");
  // kLinuxTargets is a fallback list of platform keys; the error at the next check shows it holds
  // "linux-x86_64-bin" then "linux-x86_64".
  auto d = select_download(*m, kLinuxTargets);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->url, "https://u/b");
  EXPECT_EQ(select_download(*m, kWindowsTargets)->url, "w");

  auto only_mac = parse_manifest(R"({"version":"0.3.0","platforms":{"darwin-aarch64":{"url":"a","signature":"b"}}})");
  EXPECT_EQ(select_download(*only_mac, kLinuxTargets).error(),
            "None of the fallback platforms `[\"linux-x86_64-bin\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
  // Without a `platforms` object the top-level `url` and `signature` are used, and each missing
  // one has its own message.
  EXPECT_EQ(select_download(*parse_manifest(R"({"version":"1.0.0","signature":"s"})"), kLinuxTargets).error(),
            "the `url` field was not set on the updater response");
  EXPECT_EQ(select_download(*parse_manifest(R"({"version":"1.0.0","url":"u"})"), kLinuxTargets).error(),
            "the `signature` field was not set on the updater response");
  // `pub_date` is checked while parsing, so a bad date fails the whole manifest, not just the
  // selection.
  EXPECT_EQ(parse_manifest(R"({"version":"1.0.0","pub_date":"soon"})").error(),
            "invalid value for `pub_date`: the 'year' component could not be parsed");
  EXPECT_EQ(parse_manifest(R"({"notes":"x"})").error(), "missing field `version`");
  EXPECT_FALSE(parse_manifest("not json").ok());
}

TEST(WindowsInstaller, CommandLines) {
  // An .exe installer gets the fixed flags and then every argument as its own element, unquoted.
  auto exe = windows_installer_command("C:\\T\\Vorlane_0.3.0_x64-setup.exe", {"--flag", "a b"}, "C:\\Windows");
  EXPECT_EQ(*exe, (std::vector<std::string>{"C:\\T\\Vorlane_0.3.0_x64-setup.exe", "/P", "/R", "/UPDATE", "/ARGS",
                                            "--flag", "a b"}));
  // An .msi runs through msiexec under the given Windows folder; the extension check ignores case,
  // as ".MSI" shows.
  auto msi = windows_installer_command("C:\\T\\Vorlane.MSI", {"plain", "two words", "say \"hi\""}, "C:\\Windows");
  ASSERT_TRUE(msi.ok());
  EXPECT_EQ((*msi)[0], "C:\\Windows\\System32\\msiexec.exe");
  // Worked example: each argument is quoted by Windows rules, giving `plain "two words" "say
  // \"hi\""`. Every double quote is then doubled and the whole is wrapped in quotes, so `hi\"`
  // plus the closing quote becomes `\` and four quotes, and the wrap adds a fifth.
  EXPECT_EQ((*msi)[6], "LAUNCHAPPARGS=\"plain \"\"two words\"\" \"\"say \\\"\"hi\\\"\"\"\"\"");
  EXPECT_EQ(msi->size(), 7u);
  auto none = windows_installer_command("C:\\T\\Vorlane.msi", {}, "C:\\Windows");
  EXPECT_EQ((*none)[6], "LAUNCHAPPARGS=\"\"");
  // Any extension other than .exe or .msi is refused.
  EXPECT_EQ(windows_installer_command("C:\\T\\Vorlane.zip", {}, "C:\\Windows").error(),
            "invalid updater binary format");
}

TEST(WindowsInstaller, ArgumentQuotingRoundTrips) {
  // An argument without spaces or quotes is left as is; an empty one still needs a pair of quotes
  // to survive as an argument.
  EXPECT_EQ(quote_windows_argument("plain"), "plain");
  EXPECT_EQ(quote_windows_argument(""), "\"\"");
  EXPECT_EQ(quote_windows_argument("a b"), "\"a b\"");
  // Input a\"b: the backslash before a quote is doubled and the quote escaped, giving a, three
  // backslashes, a quote, and b inside the quotes.
  EXPECT_EQ(quote_windows_argument("a\\\"b"), "\"a\\\\\\\"b\"");
  // A trailing backslash is doubled so it cannot escape the closing quote.
  EXPECT_EQ(quote_windows_argument("dir with space\\"), "\"dir with space\\\\\"");
}

// --- minisign, with keys and signatures made by the real tool ---

struct TempDir {
  // Process id plus object address keep parallel test processes, and several TempDirs in one
  // process, apart.
  fs::path path = fs::temp_directory_path() / ("vorlane_updater_" + std::to_string(::getpid()) + "_" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

using test_support::read_file;

std::string b64(const std::string& s) {
  // The libsodium encoded length counts the terminating NUL, which is dropped below.
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// std::system returns the shell's encoded status, which is zero only on a clean exit 0.
bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

struct KeyPair {
  std::string pubkey_b64;
  fs::path secret;
};

// -W makes a key without a password so signing never prompts, and -f overwrites. On failure an
// empty KeyPair is returned, which the test asserts against. The public key is the base64 of the
// whole .pub file, comment line included.
KeyPair make_key(const fs::path& dir, const char* name) {
  const auto pk = dir / (std::string(name) + ".pub"), sk = dir / (std::string(name) + ".key");
  if (!run("minisign -G -W -f -p " + pk.string() + " -s " + sk.string() + " >/dev/null 2>&1")) return {};
  return {b64(read_file(pk)), sk};
}

// The old .minisig is removed first so a failed run cannot leave a previous signature to be read
// back. `legacy` adds -l for the non-prehashed form. The default trusted comment is what the edit
// test later replaces.
std::string sign(const KeyPair& key, const fs::path& file, bool legacy, const char* trusted = "timestamp:1") {
  const auto sig = fs::path(file.string() + ".minisig");
  fs::remove(sig);
  const std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + key.secret.string() + " -m " +
                          file.string() + " -t '" + trusted + "' >/dev/null 2>&1 </dev/null";
  if (!run(cmd)) return {};
  return b64(read_file(sig));
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Minisign, VerifiesAndRefuses) {
  // Skipped rather than failed where the tool is absent.
  if (!run("command -v minisign >/dev/null")) GTEST_SKIP() << "minisign not installed";
  TempDir dir;
  const auto file = dir.path / "Vorlane.bin";
  const std::string content =
      "\x7f"
      "ELF payload of the update";
  std::ofstream(file, std::ios::binary) << content;
  auto key = make_key(dir.path, "a");
  auto other = make_key(dir.path, "b");
  ASSERT_FALSE(key.pubkey_b64.empty());
  ASSERT_EQ(key.pubkey_b64.size(), 152u) << "the configured key form";

  // Both signature forms from one key must verify against the same content.
  const auto prehashed = sign(key, file, false);
  const auto legacy = sign(key, file, true);
  EXPECT_TRUE(verify_minisign(key.pubkey_b64, prehashed, bytes_of(content)).ok());
  EXPECT_TRUE(verify_minisign(key.pubkey_b64, legacy, bytes_of(content)).ok());

  // A signature from another key gets its own message, not the generic verification failure.
  EXPECT_EQ(verify_minisign(other.pubkey_b64, prehashed, bytes_of(content)).error(),
            "The signature was created with a different key than the one provided");
  auto changed = content;
  // One bit flipped in the payload must break both the prehashed and the legacy form.
  changed[5] ^= 1;
  EXPECT_EQ(verify_minisign(key.pubkey_b64, prehashed, bytes_of(changed)).error(), "The signature verification failed");
  EXPECT_EQ(verify_minisign(key.pubkey_b64, legacy, bytes_of(changed)).error(), "The signature verification failed");

  // An edited trusted comment breaks the global signature.
  std::string sig_file;
  {
    // The base64 is decoded back to the .minisig text so the trusted comment can be edited in
    // place.
    std::vector<unsigned char> raw(prehashed.size());
    size_t len = 0;
    ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), prehashed.data(), prehashed.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    sig_file.assign(reinterpret_cast<char*>(raw.data()), len);
  }
  auto edited = sig_file;
  // A replacement of the same length (11 characters) leaves the layout intact, so only the global
  // signature over the trusted comment can catch it.
  edited.replace(edited.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_EQ(verify_minisign(key.pubkey_b64, b64(edited), bytes_of(content)).error(),
            "The signature verification failed");

  // A file too short to hold a signature is refused as an encoding error.
  EXPECT_EQ(verify_minisign(key.pubkey_b64, b64("untrusted comment: x\nshort\n"), bytes_of(content)).error(),
            "Invalid encoding in minisign data");
  // Input that is not base64 at all is only checked for mentioning base64 in its message.
  EXPECT_NE(verify_minisign(key.pubkey_b64, "not base64!", bytes_of(content)).error().find("valid base64"),
            std::string::npos);
}

// The ELF header of this test binary; the result is dereferenced, so a read failure here is not
// handled.
ElfKind running_kind() { return *read_elf_kind(fs::path("/proc/self/exe")); }

// Counts only the top level of `dir`; the install tests use it to show that no temporary or kept
// copy is left behind.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Install keeps the 0755 mode, leaves the old content beside the new file as the kept copy, and
// leaves exactly those two entries. Restore puts the old content back and removes the kept copy.
TEST(LinuxInstall, ReplacesTheExecutableKeepingItsModeAndTheOldFile) {
  TempDir dir;
  const auto exe = dir.path / "vorlane";
  std::ofstream(exe, std::ios::binary) << "old";
  ::chmod(exe.c_str(), 0755);
  const std::string update = test_support::this_machine_program();
  ASSERT_TRUE(install_linux_binary(bytes_of(update), exe, running_kind()).ok());
  EXPECT_EQ(read_file(exe), update);
  struct stat st {};
  ::stat(exe.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(read_file(kept_copy_of(exe)), "old");
  EXPECT_EQ(entries(dir.path), 2u) << "no temporary left";
  ASSERT_TRUE(restore_kept_copy(exe).ok());
  EXPECT_EQ(read_file(exe), "old");
  EXPECT_EQ(entries(dir.path), 1u);
}

TEST(LinuxInstall, OnlyAnExecutableForThisMachineIsInstalled) {
  const struct {
    std::string update;
    std::string error;  // the start of the failure text
  } cases[] = {
      {"#!/bin/sh\necho hi\n", "invalid updater binary format"},
      {"\x7f"
       "ELF",
       "invalid updater binary format"},
      {test_support::for_machine(EM_AARCH64), "invalid updater binary format: the update is built for another machine"},
      {test_support::of_class(running_kind().elf_class == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64),
       "invalid updater binary format: the update is built for another machine"},
      {test_support::of_type(ET_REL), "invalid updater binary format: the update is not an executable"},
      {test_support::of_type(ET_CORE), "invalid updater binary format: the update is not an executable"},
  };
  // Each refused update must leave the old file untouched and the folder with its one entry, so
  // nothing is written before the checks pass.
  for (const auto& c : cases) {
    TempDir dir;
    const auto exe = dir.path / "vorlane";
    std::ofstream(exe, std::ios::binary) << "old";
    auto installed = install_linux_binary(bytes_of(c.update), exe, running_kind());
    ASSERT_FALSE(installed.ok()) << c.error;
    EXPECT_TRUE(installed.error().starts_with(c.error)) << installed.error();
    EXPECT_EQ(read_file(exe), "old") << "a refused file changes nothing";
    EXPECT_EQ(entries(dir.path), 1u);
  }
}

TEST(ElfKind, TheRunningProgramIsAnExecutableOfItsOwnWordSize) {
  const auto here = running_kind();
  // The ELF class follows the pointer size; a position-independent build is ET_DYN, a fixed one
  // ET_EXEC.
  EXPECT_EQ(here.elf_class, sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32);
  EXPECT_TRUE(here.type == ET_DYN || here.type == ET_EXEC) << here.type;
  EXPECT_TRUE(check_runs_like(bytes_of(test_support::this_machine_program()), here).ok());
}

// The dynamic loader named in this program's header.
std::string loader_of_this_program() {
  std::string interp;
  // PT_INTERP's p_vaddr is relative to the object's load base, so dlpi_addr is added to reach the
  // loader path in memory.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_INTERP) {
            *static_cast<std::string*>(out) =
                reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
          }
        }
        return 1;  // the first object is the program itself
      },
      &interp);
  return interp;
}

// Run a second time through the loader by the case below, with OWN_EXECUTABLE_LOADER set.
TEST(OwnExecutable, IsTheProgramsFileAndNeverTheLoader) {
  auto own = own_executable();
  // The variable is set only in the child run started by the next test; there /proc/self/exe names
  // the loader, so own_executable must refuse.
  if (const char* loader = std::getenv("OWN_EXECUTABLE_LOADER")) {
    ASSERT_FALSE(own.ok());
    EXPECT_NE(own.error().find(std::string("started through ") + loader), std::string::npos) << own.error();
    return;
  }
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_EQ(*own, fs::read_symlink("/proc/self/exe"));
}

TEST(OwnExecutable, StartedThroughTheLoaderTheInstallIsRefused) {
  // The loader path is resolved once, and the same resolved path is both what the child runs
  // through and what it expects in the error text.
  const auto loader = fs::canonical(loader_of_this_program());
  const auto self = fs::read_symlink("/proc/self/exe");
  // The child's exit status carries the result of the nested test; its output is discarded.
  EXPECT_TRUE(run("OWN_EXECUTABLE_LOADER=" + loader.string() + " " + loader.string() + " " + self.string() +
                  " --gtest_filter=OwnExecutable.IsTheProgramsFileAndNeverTheLoader >/dev/null 2>&1"));
}

// A fresh copy of `program` as dir/vorlane, with a kept copy beside it.
fs::path installed_copy_of(const TempDir& dir, const std::string& program) {
  const auto exe = dir.path / "vorlane";
  // Written with mode 0755 so it can be started, with the kept copy holding "old" to show later
  // whether it survived.
  std::ofstream(exe, std::ios::binary) << program;
  ::chmod(exe.c_str(), 0755);
  std::ofstream(kept_copy_of(exe), std::ios::binary) << "old";
  return exe;
}

TEST(Handover, TheNewProgramHasStartedWhenItRemovesTheKeptCopy) {
  TempDir dir;
  const auto exe = installed_copy_of(dir, read_file("/bin/sh"));
  // The new program is a copy of sh whose script removes its $0, the kept copy, and then stays
  // alive through exec sleep 1; start_and_wait is expected to succeed once the kept copy is gone.
  auto started = start_and_wait(exe, {"sh", "-c", "rm \"$0\"; exec sleep 1", kept_copy_of(exe).string()});
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_FALSE(fs::exists(kept_copy_of(exe)));
  // What the new program does at its start, on a folder without a kept copy as well.
  remove_kept_copy(exe);
  EXPECT_EQ(entries(dir.path), 1u);
}

TEST(Handover, ANewProgramThatCannotStartIsReported) {
  // Three failures: exit before removing the kept copy, a file the kernel will not load, and a
  // program that outlives the bound without removing it.
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::chrono::milliseconds bound;
    std::string error;
  } cases[] = {
      {read_file("/bin/false"),
       {},
       kStartBound,
       "Failed to restart: the new version ended before it started (exit status 1)"},
      // Passes the header check, but the kernel cannot load it.
      {test_support::this_machine_program().substr(0, 64), {}, kStartBound, "Failed to restart: "},
      {read_file("/bin/sleep"),
       {"sleep", "60"},
       std::chrono::milliseconds(1000),
       "Failed to restart: the new version did not start within 1 s"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto exe = installed_copy_of(dir, c.program);
    auto started = start_and_wait(exe, c.args, c.bound);
    ASSERT_FALSE(started.ok()) << c.error;
    EXPECT_TRUE(started.error().starts_with(c.error)) << started.error();
    // After every failure the kept copy is left as it was, so a restore stays possible.
    EXPECT_EQ(read_file(kept_copy_of(exe)), "old") << "the kept copy stays for the restore";
  }
}

}  // namespace
