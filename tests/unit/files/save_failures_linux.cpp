// Failures that need another user or a full file system. The tests run as
// root here, and root ignores file permissions, so the operation runs in a
// forked child that has become the unprivileged user "nobody"; a full file
// system is a small tmpfs mounted in a private mount namespace of a child.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base64.h"
#include "commands/save_backup.h"
#include "commands/save_image.h"
#include "disk.h"

namespace velloom {
namespace {

using nlohmann::json;
using testing::Disk;
using testing::TempDir;
using testing::TestPaths;

constexpr uid_t kNobody = 65534;

std::string b64(std::string_view content) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

json answer(const fw::Result<std::string>& r) {
  return r.ok() ? json{{"path", r.value()}} : json{{"error", r.error()}};
}

// Runs fn in a forked child and returns what it answered; {"skip": why}
// when the child could not set itself up.
json in_child(const std::function<json()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return {{"skip", std::string("pipe: ") + std::strerror(errno)}};
  const pid_t pid = ::fork();
  if (pid < 0) return {{"skip", std::string("fork: ") + std::strerror(errno)}};
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = fn().dump(-1, ' ', false, json::error_handler_t::replace);
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || text.empty()) return {{"crash", status}};
  return json::parse(text);
}

// fn runs as "nobody"; needs root to switch users.
json as_nobody(const std::function<json()>& fn) {
  return in_child([&]() -> json {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      return {{"skip", std::string("cannot become nobody: ") + std::strerror(errno)}};
    }
    return fn();
  });
}

// fn runs without the power to ignore file permissions: as "nobody" when
// the tests run as root, otherwise as the current user.
json unprivileged(const std::function<json()>& fn) {
  return ::geteuid() == 0 ? as_nobody(fn) : in_child(fn);
}

#define SKIP_IF_CHILD_SKIPPED(j) \
  if ((j).contains("skip")) GTEST_SKIP() << (j)["skip"].get<std::string>()

class WithoutAccess : public ::testing::Test {
 protected:
  TempDir tmp;
};

// Files of another user than the one that saves: the test owns them as root
// and saves as "nobody".
class OtherOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as one user and save as another";
  }
  TempDir tmp;
};

TEST_F(WithoutAccess, SaveImageIntoFolderWithoutWriteAccess) {
  const std::string ro = tmp / "ro";
  ::mkdir(ro.c_str(), 0755);
  testing::write_file(ro + "/keep.png", "keep");
  ::chmod(ro.c_str(), 0555);
  struct Case {
    std::string dir, error;
  };
  const Case cases[] = {
      {ro, "写入文件失败: Permission denied (os error 13)"},
      {ro + "/sub/deeper", "创建目录失败: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    const json got = unprivileged([&] {
      TestPaths paths;
      fw::AppHandle app(nullptr, nullptr, nullptr, &paths);
      return answer(save_image_to(app, SaveFileRequest{c.dir, "keep.png", b64("new")}));
    });
    SKIP_IF_CHILD_SKIPPED(got);
    EXPECT_EQ(got, (json{{"error", c.error}})) << c.dir;
  }
  EXPECT_EQ(testing::disk(tmp.path()), (Disk{{"ro", "<dir>"}, {"ro/keep.png", "keep"}}));
}

TEST_F(WithoutAccess, BackupFolderOrTemporaryFileWithoutWriteAccess) {
  const std::string ro = tmp / "ro";
  ::mkdir(ro.c_str(), 0755);
  testing::write_file(ro + "/a.json", "old");
  ::chmod(ro.c_str(), 0555);
  struct Case {
    std::string dir, error;
  };
  const Case cases[] = {
      {ro, "写入备份失败: Permission denied (os error 13)"},
      {ro + "/sub", "创建目录失败: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    const json got = unprivileged([&] {
      return answer(save_backup_file(SaveFileRequest{c.dir, "a.json", b64("new")}));
    });
    SKIP_IF_CHILD_SKIPPED(got);
    EXPECT_EQ(got, (json{{"error", c.error}})) << c.dir;
  }
  // The earlier backup is unchanged and no temporary file was made.
  EXPECT_EQ(testing::disk(tmp.path()), (Disk{{"ro", "<dir>"}, {"ro/a.json", "old"}}));
}

TEST_F(OtherOwner, ReadOnlyEarlierBackupOfAnotherUserIsReplaced) {
  const std::string dir = tmp / "shared";
  ::mkdir(dir.c_str(), 0777);
  ::chmod(dir.c_str(), 0777);
  testing::write_file(dir + "/a.json", "old");
  ::chmod((dir + "/a.json").c_str(), 0444);
  const json got = as_nobody([&] {
    return answer(save_backup_file(SaveFileRequest{dir, "a.json", b64("new")}));
  });
  SKIP_IF_CHILD_SKIPPED(got);
  EXPECT_EQ(got, (json{{"path", dir + "/a.json"}}));
  EXPECT_EQ(testing::disk(tmp.path()), (Disk{{"shared", "<dir>"}, {"shared/a.json", "new"}}));
}

// In a folder with the sticky bit only the owner of a file may remove or
// rename it.
TEST_F(OtherOwner, EarlierBackupCannotBeRemoved) {
  const std::string dir = tmp / "sticky";
  ::mkdir(dir.c_str(), 0777);
  ::chmod(dir.c_str(), 01777);
  testing::write_file(dir + "/a.json", "old");  // owned by root
  const json got = as_nobody([&] {
    return answer(save_backup_file(SaveFileRequest{dir, "a.json", b64("new")}));
  });
  SKIP_IF_CHILD_SKIPPED(got);
  EXPECT_EQ(got, (json{{"error", "替换旧备份失败: Operation not permitted (os error 1)"}}));
  // The complete temporary file beside the unchanged earlier backup.
  EXPECT_EQ(testing::disk(tmp.path()),
            (Disk{{"sticky", "<dir>"}, {"sticky/a.json", "old"}, {"sticky/.a.json.tmp", "new"}}));
}

TEST_F(OtherOwner, RenameFails) {
  const std::string dir = tmp / "sticky";
  ::mkdir(dir.c_str(), 0777);
  ::chmod(dir.c_str(), 01777);
  testing::write_file(dir + "/a.json", "old");
  ASSERT_EQ(::chown((dir + "/a.json").c_str(), kNobody, kNobody), 0);
  // A temporary file left earlier by root, writable by everyone: it can be
  // rewritten but not renamed by nobody.
  testing::write_file(dir + "/.a.json.tmp", "stale content");
  ::chmod((dir + "/.a.json.tmp").c_str(), 0666);
  const json got = as_nobody([&] {
    return answer(save_backup_file(SaveFileRequest{dir, "a.json", b64("new")}));
  });
  SKIP_IF_CHILD_SKIPPED(got);
  EXPECT_EQ(got, (json{{"error", "保存备份失败: Operation not permitted (os error 1)"}}));
  // The complete temporary file; the earlier backup is already gone.
  EXPECT_EQ(testing::disk(tmp.path()), (Disk{{"sticky", "<dir>"}, {"sticky/.a.json.tmp", "new"}}));
}

// Runs fn with a fresh tmpfs of the given options mounted at dir, in a
// private mount namespace of a child; fn also reports what is on disk, since
// the mount is gone once the child ends.
bool write_proc_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

bool enter_own_user_namespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  return write_proc_file("/proc/self/setgroups", "deny") &&
         write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

json on_small_tmpfs(const std::string& dir, const std::string& options, const std::function<json()>& fn) {
  return in_child([&]() -> json {
    // Without root, a user namespace of its own (mapping the current user
    // to its root) may still mount a tmpfs.
    if (::geteuid() != 0 && !enter_own_user_namespace()) {
      return {{"skip", std::string("no user namespace for mounting: ") + std::strerror(errno)}};
    }
    if (::unshare(CLONE_NEWNS) != 0) return {{"skip", std::string("unshare: ") + std::strerror(errno)}};
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return {{"skip", std::string("private mounts: ") + std::strerror(errno)}};
    }
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return {{"skip", std::string("mount tmpfs: ") + std::strerror(errno)}};
    }
    return fn();
  });
}

json disk_report(const std::string& root) {
  json out = json::object();
  for (const auto& [name, content] : testing::disk(root)) {
    out[name] = content.size() > 64 ? "<" + std::to_string(content.size()) + " bytes>" : content;
  }
  return out;
}

const std::string kBig(200 * 1024, 'x');

class FullFileSystem : public ::testing::Test {
 protected:
  void SetUp() override { ::mkdir(mnt.c_str(), 0755); }
  TempDir tmp;
  std::string mnt = tmp / "mnt";
};

TEST_F(FullFileSystem, SaveImageLeavesThePartlyWrittenFile) {
  const json got = on_small_tmpfs(mnt, "size=64k", [&] {
    TestPaths paths;
    fw::AppHandle app(nullptr, nullptr, nullptr, &paths);
    json j = answer(save_image_to(app, SaveFileRequest{mnt + "/pics", "big.png", b64(kBig)}));
    const std::string written = testing::read_file(mnt + "/pics/big.png");
    j["partial"] =
        !written.empty() && written.size() < kBig.size() && kBig.compare(0, written.size(), written) == 0;
    j["names"] = json::array();
    for (const auto& [name, _] : testing::disk(mnt)) j["names"].push_back(name);
    return j;
  });
  SKIP_IF_CHILD_SKIPPED(got);
  EXPECT_EQ(got, (json{{"error", "写入文件失败: No space left on device (os error 28)"},
                       {"partial", true},
                       {"names", {"pics", "pics/big.png"}}}));
}

TEST_F(FullFileSystem, BackupKeepsTheEarlierFile) {
  const json got = on_small_tmpfs(mnt, "size=64k", [&] {
    testing::write_file(mnt + "/a.json", "old");
    json j = answer(save_backup_file(SaveFileRequest{mnt, "a.json", b64(kBig)}));
    const std::string temp = testing::read_file(mnt + "/.a.json.tmp");
    j["partial"] = temp.size() < kBig.size() && kBig.compare(0, temp.size(), temp) == 0;
    j["earlier"] = testing::read_file(mnt + "/a.json");
    j["names"] = json::array();
    for (const auto& [name, _] : testing::disk(mnt)) j["names"].push_back(name);
    return j;
  });
  SKIP_IF_CHILD_SKIPPED(got);
  EXPECT_EQ(got, (json{{"error", "写入备份失败: No space left on device (os error 28)"},
                       {"partial", true},
                       {"earlier", "old"},
                       {"names", {".a.json.tmp", "a.json"}}}));
}

// With no inode left, folder creation stops part way: the folders made
// before the failure stay.
TEST_F(FullFileSystem, FoldersMadeBeforeTheFailureStay) {
  const json got = on_small_tmpfs(mnt, "size=64k,nr_inodes=3", [&] {
    TestPaths paths;
    fw::AppHandle app(nullptr, nullptr, nullptr, &paths);
    json j = answer(save_image_to(app, SaveFileRequest{mnt + "/a/b/c", "x.png", b64("x")}));
    j["after_image"] = disk_report(mnt);
    j["backup"] = answer(save_backup_file(SaveFileRequest{mnt + "/a/b/c", "x.json", b64("x")}));
    return j;
  });
  SKIP_IF_CHILD_SKIPPED(got);
  EXPECT_EQ(got, (json{{"error", "创建目录失败: No space left on device (os error 28)"},
                       {"after_image", {{"a", "<dir>"}, {"a/b", "<dir>"}}},
                       {"backup", {{"error", "创建目录失败: No space left on device (os error 28)"}}}}));
}

}  // namespace
}  // namespace velloom
