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

#include "platform/process.h"

#ifndef KESTREL_INSTALL_PREFIX
#define KESTREL_INSTALL_PREFIX "/opt"
#endif

namespace {

t_file_type type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return kFileTypeDirectory;
  if (S_ISREG(mode)) return kFileTypeRegular;
  if (S_ISCHR(mode)) return kFileTypeCharacter;
  return kFileTypeUnknown;
}

bool entry_is_folder(const char* folder, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  std::string full = folder;
  if (!full.empty() && full.back() != '/') full += '/';
  full += entry->d_name;
  struct stat status;
  return stat(full.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string real_path(const char* path) {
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
  if (file && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

bool remove_file(const char* name) { return unlink(name) == 0; }

bool rename_file(const char* old_name, const char* new_name) {
  if (renameat2(AT_FDCWD, old_name, AT_FDCWD, new_name, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace flag: look first.
  struct stat status;
  if (lstat(new_name, &status) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(old_name, new_name) == 0;
}

bool file_status(const char* path, t_file_status* status) {
  struct statx details;
  if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &details) != 0) return false;
  status->type = type_of_mode(details.stx_mode);
  status->size = static_cast<long long>(details.stx_size);
  status->access_time = details.stx_atime.tv_sec;
  status->modification_time = details.stx_mtime.tv_sec;
  status->creation_time =
      (details.stx_mask & STATX_BTIME) ? details.stx_btime.tv_sec : details.stx_ctime.tv_sec;
  return true;
}

int list_folder(const char* path, std::vector<std::string>& files,
                std::vector<std::string>& folders) {
  DIR* folder = opendir(path);
  if (!folder) return errno;
  while (const dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    (entry_is_folder(path, entry) ? folders : files).push_back(entry->d_name);
  }
  closedir(folder);
  return 0;
}

std::string current_folder() {
  char* folder = getcwd(nullptr, 0);
  if (!folder) return std::string();
  std::string text = folder;
  std::free(folder);
  return text;
}

bool change_folder(const char* path) { return chdir(path) == 0; }

bool make_folder(const char* path) { return mkdir(path, 0777) == 0; }

std::string user_data_folder() {
  std::string folder;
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
  return environment_variable(variable, folder) ? folder : install_prefix();
}

std::string module_file_name(const void* address) {
  Dl_info info;
  link_map* module = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP)) return {};
  // The main program's entry has an empty name.
  if (module && module->l_name && *module->l_name) return real_path(module->l_name);
  return real_path("/proc/self/exe");
}
