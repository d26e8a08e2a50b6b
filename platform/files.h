// File-system services with UTF-8 paths: opening, removing and renaming files, folder listing,
// file status, where an open descriptor's object lies, the current folder and changing it, making
// folders, the user's data folder, the program-files folders and the file that holds a piece of
// code. The calls that take a folder descriptor act on a name in that folder as it is (a link
// there is the link, not its target).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct dirent;

enum t_file_type { kFileTypeUnknown, kFileTypeDirectory, kFileTypeRegular, kFileTypeCharacter };

struct t_file_status {
  t_file_type type;
  long long size;
  long long access_time;
  long long modification_time;
  // The birth time where the file system records one, else the status-change time.
  long long creation_time;
};

// The file calls keep the original system's rules: a folder neither opens as a file nor is
// removed as one, and a rename never replaces an existing name. Failures leave errno set.
std::FILE* open_file(const char* name, const char* mode);
bool remove_file_at(int folder, const char* name);
bool rename_file_at(int old_folder, const char* old_name, int new_folder, const char* new_name);

bool file_status(const char* path, t_file_status* status);
// The status of an open descriptor's object.
bool descriptor_status(int descriptor, t_file_status* status);
// Calls visit with each entry of the open folder but "." and "..", in the order the system gives
// them, and the descriptor the listing reads through (for the calls that take a folder), until
// visit answers false. 0, or the system's error number when the folder does not list. The
// descriptor stays the caller's.
int walk_folder(int folder, const std::function<bool(int listing, const dirent& entry)>& visit);
// Appends the names in the open folder (without "." and ".."), sub-folders to folders and
// everything else to files, in the order the system gives them. 0, or the system's error number.
// The descriptor stays the caller's.
int list_folder(int folder, std::vector<std::string>& files, std::vector<std::string>& folders);
// Empty when it cannot be read.
std::string current_folder();
// Where an open descriptor's object really is, as the system tells it; empty when unknown.
std::string descriptor_path(int descriptor);
// A name that opens the descriptor's own object again, whatever its names have become since.
std::string descriptor_name(int descriptor);
// Failures leave errno set.
bool change_folder(const char* path);
// A new folder open to everyone the umask allows; false (errno set) when it was not made.
bool make_folder_at(int folder, const char* name);
// The folder and the parents it lacks, each new one for the user alone (mode 0700); true when
// the folder is there at the end.
bool make_private_folders(const std::string& path);
// The user's settings folder (XDG_CONFIG_HOME, else ~/.config) without a trailing separator;
// empty when neither is known.
std::string user_data_folder();
// The folder fixed at build time (KESTREL_INSTALL_PREFIX) that stands for the program-files folder.
std::string install_prefix();
// The program-files folder `variable` names ("PROGRAMFILES(X86)", "PROGRAMFILES"): its value when
// set, else the install prefix.
std::string program_files_folder(const char* variable);
// Absolute path of the program or shared library that holds the address; empty when unknown.
std::string module_file_name(const void* address);
