// POSIX form of the file-system services.
#include "platform/files.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/process.h"

#ifndef KESTREL_INSTALL_PREFIX
#define KESTREL_INSTALL_PREFIX "/opt"
#endif

namespace {

// Pipes, sockets and block devices all count as unknown.
t_file_type type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return kFileTypeDirectory;
  if (S_ISREG(mode)) return kFileTypeRegular;
  if (S_ISCHR(mode)) return kFileTypeCharacter;
  return kFileTypeUnknown;
}

// A definite type in the entry settles the answer without a system call. An unknown type or a link
// needs fstatat, which follows links with flags 0: a link to a folder counts as a folder, a broken
// link does not.
bool entry_is_folder(int folder, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  struct stat status;
  return fstatat(folder, entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

bool status_at(int folder, const char* path, int flags, t_file_status* status) {
  struct statx details;
  if (statx(folder, path, flags, STATX_BASIC_STATS | STATX_BTIME, &details) != 0) return false;
  status->type = type_of_mode(details.stx_mode);
  status->size = static_cast<long long>(details.stx_size);
  status->access_time = details.stx_atime.tv_sec;
  status->modification_time = details.stx_mtime.tv_sec;
  // statx can succeed without a birth time; the mask tells whether the field was filled in.
  status->creation_time =
      (details.stx_mask & STATX_BTIME) ? details.stx_btime.tv_sec : details.stx_ctime.tv_sec;
  return true;
}

std::string real_path(const char* path) {
  // Given a null buffer, realpath allocates the result, which has to be freed here.
  char* resolved = realpath(path, nullptr);
  if (!resolved) return std::string();
  std::string text = resolved;
  std::free(resolved);
  return text;
}

}  // namespace

std::FILE* open_file(const char* name, const char* mode) {
  std::FILE* file = std::fopen(name, mode);
  struct stat status;
  // On Linux fopen with mode "r" succeeds on a folder, so the opened stream is checked rather than
  // the name. errno is set after fclose, which may change it.
  if (file && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

// With flags 0 unlinkat refuses a folder.
bool remove_file_at(int folder, const char* name) { return unlinkat(folder, name, 0) == 0; }

bool rename_file_at(int old_folder, const char* old_name, int new_folder, const char* new_name) {
  // The kernel checks for the new name and renames in one step, so a name that appears meanwhile
  // is not replaced.
  if (renameat2(old_folder, old_name, new_folder, new_name, RENAME_NOREPLACE) == 0) return true;
  // Any other error, EEXIST among them, is final; only a missing flag or system call leads to the
  // fallback.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace flag: look first.
  struct stat status;
  // Links are not followed, so even a broken link counts as an existing name.
  if (fstatat(new_folder, new_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return renameat(old_folder, old_name, new_folder, new_name) == 0;
}

bool file_status(const char* path, t_file_status* status) {
  return status_at(AT_FDCWD, path, 0, status);
}

bool descriptor_status(int descriptor, t_file_status* status) {
  // An empty path with AT_EMPTY_PATH makes statx describe the descriptor itself.
  return status_at(descriptor, "", AT_EMPTY_PATH, status);
}

int walk_folder(int folder, const std::function<bool(int listing, const dirent& entry)>& visit) {
  // The listing reads through a descriptor of its own, which closedir closes (also when visit
  // throws).
  const int own = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // On success fdopendir takes over the descriptor; after a failure it must still be closed by
  // hand.
  DIR* listing = own < 0 ? nullptr : fdopendir(own);
  if (!listing) {
    // Saved first, since close may overwrite errno.
    const int error_number = errno;
    if (own >= 0) close(own);
    return error_number;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> closing(listing, closedir);
  while (const dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // Stopping early is no error: the result is still 0.
    if (!visit(own, *entry)) break;
  }
  return 0;
}

int list_folder(int folder, std::vector<std::string>& files, std::vector<std::string>& folders) {
  // The entry's type is asked through the listing's own descriptor, because its name is relative
  // to that folder.
  return walk_folder(folder, [&](int listing, const dirent& entry) {
    (entry_is_folder(listing, &entry) ? folders : files).push_back(entry.d_name);
    return true;
  });
}

std::string current_folder() {
  char* folder = getcwd(nullptr, 0);
  if (!folder) return std::string();
  std::string text = folder;
  std::free(folder);
  return text;
}

std::string descriptor_name(int descriptor) {
  return "/proc/self/fd/" + std::to_string(descriptor);
}

std::string descriptor_path(int descriptor) {
  char buffer[PATH_MAX];
  const ssize_t length = readlink(descriptor_name(descriptor).c_str(), buffer, sizeof buffer);
  // readlink adds no terminator, and a length that fills the buffer may mean a cut path. Objects
  // without a path, such as "pipe:[123]", do not begin with a slash and give an empty text.
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof buffer) || buffer[0] != '/') return {};
  return std::string(buffer, static_cast<size_t>(length));
}

bool change_folder(const char* path) { return chdir(path) == 0; }

bool make_folder_at(int folder, const char* name) { return mkdirat(folder, name, 0777) == 0; }

bool make_private_folders(const std::string& path) {
  // The search starts at 1 so that a leading slash is not taken for a folder: "/a/b" makes "/a"
  // (end is 2), then "/a/b" (end is npos).
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (end == std::string::npos) break;
  }
  struct stat status;
  // EEXIST also comes back for a plain file of that name, so this last look decides.
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string user_data_folder() {
  std::string folder;
  // A relative XDG_CONFIG_HOME is passed over as if it were unset.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    folder = config;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    folder = std::string(home) + "/.config";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string install_prefix() { return KESTREL_INSTALL_PREFIX; }

std::string program_files_folder(const char* variable) {
  std::string folder;
  // A variable that is set but empty gives an empty folder, not the prefix.
  return environment_variable(variable, folder) ? folder : install_prefix();
}

std::string module_file_name(const void* address) {
  Dl_info info;
  link_map* module = nullptr;
  // RTLD_DL_LINKMAP asks for the loader's own entry of the module, whose name is then resolved to
  // an absolute path.
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP)) return {};
  // The main program's entry has an empty name.
  if (module && module->l_name && *module->l_name) return real_path(module->l_name);
  return real_path("/proc/self/exe");
}
