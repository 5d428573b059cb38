/*
 * Turns a verified update package into an installer file on disk. The first bytes pick the kind. A
 * zip archive is first scanned for its installer entry and for unsafe names, and only then is a
 * randomly named folder created under the temporary root. A program or Windows Installer package
 * is written there as one file, an archive is unpacked whole, and the folder is removed again if
 * writing fails.
 */
#include "fw/updater/package.h"

#include <sodium.h>
#include <wlib/text/ascii.h>
#include <zip.h>

#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace fw::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kMsiMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

struct ZipCloser {
  // Discards the archive without writing anything back; the archives here are opened read-only.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

Result<ZipPtr> open_zip(std::span<const std::uint8_t> archive) {
  zip_error_t err;
  zip_error_init(&err);
  // freep is 0, so libzip does not take ownership of the span's memory; the bytes must outlive the
  // returned archive.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  if (!src) {
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    return make_error("the update archive cannot be read: " + msg);
  }
  // ZIP_CHECKCONS asks libzip for extra consistency checks of the archive structure.
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z) {
    std::string msg = zip_error_strerror(&err);
    zip_source_free(src);
    zip_error_fini(&err);
    return make_error("the update archive cannot be read: " + msg);
  }
  zip_error_fini(&err);
  return ZipPtr(z);
}

// Entry names are UTF-8 (libzip converts CP437 names); a narrow path would
// be read in the system's code page on Windows.
fs::path utf8_path(const std::string& name) {
  // Each byte is copied into a u8string so the path is read as UTF-8.
  return fs::path(std::u8string(name.begin(), name.end()));
}

// Entry names are relative paths with "/" (or "\") between segments.
bool safe_entry_name(const std::string& name) {
  // Rejects names that start with a separator or carry a drive letter. Examples: "../a", "a\..\b"
  // and "C:a" fail; "a/..b" and "a/b/" pass.
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  if (name.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  // start may equal the size, so a name ending in a separator is checked through its empty last
  // segment, and the loop ends.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    std::string seg = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (seg == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

std::string random_suffix() {
  // Eight random bytes give 16 lowercase hexadecimal digits.
  std::uint8_t bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : bytes) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

Result<fs::path> make_temp_folder(const fs::path& root) {
  // random_suffix draws from libsodium, which must be initialised first.
  if (sodium_init() < 0) return make_error("the random number source could not be initialised");
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path dir = root / ("fw-update-" + random_suffix());
    std::error_code ec;
    // create_directory returns false without an error when the name already exists, so another
    // suffix is tried, up to 8 times; any real error stops at once.
    if (fs::create_directory(dir, ec)) return dir;
    if (ec) return make_error("cannot create the temporary folder " + dir.string() + ": " + ec.message());
  }
  return make_error("cannot create a temporary folder under " + root.string());
}

Status write_file(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return make_error("cannot create " + path.string());
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing before the check also catches a failed flush of buffered data.
  out.close();
  if (!out) return make_error("cannot write " + path.string());
  return ok_status();
}

// Writes every entry under folder. Names are not checked here; prepare_installer runs
// find_zip_installer first, which refuses unsafe names.
Status unpack(zip_t* z, const fs::path& folder) {
  zip_int64_t n = zip_get_num_entries(z, 0);
  std::vector<char> buf(1 << 16);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw) return make_error("the update archive has an unreadable entry name");
    std::string name = raw;
    for (char& c : name)
      if (c == '\\') c = '/';
    fs::path target = folder / utf8_path(name);
    std::error_code ec;
    // A name ending in a separator is a folder entry and gets no file.
    if (name.back() == '/') {
      fs::create_directories(target, ec);
      if (ec) return make_error("cannot create " + target.string() + ": " + ec.message());
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return make_error("cannot create " + target.parent_path().string() + ": " + ec.message());
    std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0));
    if (!f) return make_error("cannot read the archive entry " + name + ": " + zip_strerror(z));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return make_error("cannot create " + target.string());
    // Copies in 64 KiB chunks until zip_fread returns 0.
    while (true) {
      zip_int64_t got = zip_fread(f.get(), buf.data(), buf.size());
      if (got < 0)
        return make_error("cannot read the archive entry " + name + ": " + zip_file_strerror(f.get()));
      if (got == 0) break;
      out.write(buf.data(), static_cast<std::streamsize>(got));
    }
    out.close();
    if (!out) return make_error("cannot write " + target.string());
  }
  return ok_status();
}

}  // namespace

PackageKind detect_package_kind(std::span<const std::uint8_t> b) {
  // Checked in this order; bytes shorter than a signature simply fail that test.
  if (b.size() >= 2 && b[0] == 'M' && b[1] == 'Z') return PackageKind::Program;
  if (b.size() >= 8 && std::equal(kMsiMagic, kMsiMagic + 8, b.begin())) return PackageKind::WindowsInstaller;
  if (b.size() >= 4 && b[0] == 'P' && b[1] == 'K' && ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6)))
    return PackageKind::Zip;
  return PackageKind::Unknown;
}

Result<ZipInstallerEntry> find_zip_installer(std::span<const std::uint8_t> archive) {
  auto z = open_zip(archive);
  if (!z) return make_error(z.error());
  zip_int64_t n = zip_get_num_entries(z->get(), 0);
  std::optional<ZipInstallerEntry> found;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(z->get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw) return make_error("the update archive has an unreadable entry name");
    std::string name = raw;
    // Every name is checked, even after the installer is found, so one unsafe entry anywhere fails
    // the archive.
    if (!safe_entry_name(name)) return make_error("the update archive holds an unsafe entry name: " + name);
    if (found || name.back() == '/' || name.back() == '\\') continue;
    std::string lower = wlib::text::ascii_lowercase(name);
    std::size_t slash = lower.find_last_of("/\\");
    std::string base = slash == std::string::npos ? lower : lower.substr(slash + 1);
    std::size_t dot = base.rfind('.');
    // A base name with no dot, or only a leading dot such as ".exe", has no extension. Example:
    // "Setup/App.EXE" gives the base "app.exe" and the extension "exe", and the entry keeps its
    // name as written.
    if (dot == std::string::npos || dot == 0) continue;
    std::string ext = base.substr(dot + 1);
    if (ext == "exe") found = ZipInstallerEntry{name, InstallerKind::Program};
    if (ext == "msi") found = ZipInstallerEntry{name, InstallerKind::WindowsInstaller};
  }
  if (!found) return make_error("the update archive holds no installer (an .exe or .msi entry)");
  return *found;
}

Result<PreparedInstaller> prepare_installer(std::span<const std::uint8_t> package,
                                            const fs::path& temp_root) {
  PackageKind kind = detect_package_kind(package);
  if (kind == PackageKind::Unknown) return make_error("invalid updater binary format");
  std::optional<ZipInstallerEntry> entry;
  // The archive is scanned before the folder exists, so an archive with no installer leaves
  // nothing on disk.
  if (kind == PackageKind::Zip) {
    auto e = find_zip_installer(package);
    if (!e) return make_error(e.error());
    entry = std::move(*e);
  }
  auto folder = make_temp_folder(temp_root);
  if (!folder) return make_error(folder.error());
  PreparedInstaller out;
  out.folder = *folder;
  Status written = ok_status();
  if (kind == PackageKind::Program || kind == PackageKind::WindowsInstaller) {
    out.kind = kind == PackageKind::Program ? InstallerKind::Program : InstallerKind::WindowsInstaller;
    out.path = *folder / (kind == PackageKind::Program ? "installer.exe" : "installer.msi");
    written = write_file(out.path, package.data(), package.size());
  } else {
    auto z = open_zip(package);
    written = z ? unpack(z->get(), *folder) : Status(make_error(z.error()));
    // The path is built from the entry's name with backslashes turned into slashes, matching how
    // unpack wrote it.
    std::string name = entry->name;
    for (char& c : name)
      if (c == '\\') c = '/';
    out.kind = entry->kind;
    out.path = *folder / utf8_path(name);
  }
  if (!written) {
    std::error_code ec;
    // Errors from the removal are ignored; the write error is the one reported.
    fs::remove_all(*folder, ec);
    return make_error(written.error());
  }
  out.path = out.path.lexically_normal();
  return out;
}

}  // namespace fw::updater
