// The floors tools/bench.sh times namswap against: the least a program started afresh can do
// for the same promise.
//
//   namswap_floor copy SOURCE DESTINATION   the bytes of SOURCE on disk as DESTINATION: created,
//                                           copied in the kernel where it can, the file and its
//                                           folder flushed
//   namswap_floor read FILE                 FILE read to its end through one 128 KiB buffer
//   namswap_floor inplace FOLDER            every file of FOLDER replaced by a copy of itself:
//                                           each copied in the kernel under a new name, one flush
//                                           of the file system, then the names, then the folder
//
// Only system calls and no C++ runtime, linked as namswap is, so that starting it costs what
// starting the tool costs. Status 0 when done, 1 with the failed step on standard error, 2 on
// a wrong command line.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr size_t BUFFER_SIZE = 128 * 1024;
char buffer[BUFFER_SIZE];

int failed(const char* step, const char* path) {
  std::fprintf(stderr, "namswap_floor: %s %s: %s\n", step, path, std::strerror(errno));
  return 1;
}

// Everything from the descriptors' offsets to the end of in, through the buffer.
bool copy_by_buffer(int in, int out) {
  for (;;) {
    ssize_t got = read(in, buffer, BUFFER_SIZE);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      done += put;
    }
  }
}

// size bytes copied inside the kernel; a short count is only progress. Where the kernel cannot
// copy between these two files, the rest goes through the buffer from where it stopped (the
// descriptors' offsets have moved on with what was copied).
bool copy_contents(int in, int out, off_t size) {
#ifdef __linux__
  off_t left = size;
  while (left > 0) {
    ssize_t done = copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                     errno == ENOSYS))
      return copy_by_buffer(in, out);
    if (done < 0) return false;
    if (done == 0) return true;  // the source ended sooner than its size said
    left -= done;
  }
  return true;
#else
  (void)size;
  return copy_by_buffer(in, out);
#endif
}

// The folder that holds path: what a new name in it is made durable through.
void folder_of(const char* path, char* folder, size_t capacity) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) {
    std::snprintf(folder, capacity, ".");
  } else if (slash == path) {
    std::snprintf(folder, capacity, "/");
  } else {
    std::snprintf(folder, capacity, "%.*s", static_cast<int>(slash - path), path);
  }
}

int durable_copy(const char* source, const char* destination) {
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return failed("open", source);
  struct stat st;
  if (fstat(in, &st) != 0) return failed("fstat", source);
  int out = open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return failed("create", destination);
  if (!copy_contents(in, out, st.st_size)) return failed("copy to", destination);
  if (fsync(out) != 0) return failed("fsync", destination);
  if (close(out) != 0) return failed("close", destination);
  close(in);

  static char folder[4096];
  folder_of(destination, folder, sizeof folder);
  int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failed("open folder", folder);
  // Some file systems cannot flush a folder, and say so with these two.
  if (fsync(dir) != 0 && errno != EINVAL && errno != ENOTSUP) return failed("fsync folder", folder);
  close(dir);
  return 0;
}

int whole_read(const char* path) {
  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return failed("open", path);
  for (;;) {
    ssize_t got = read(in, buffer, BUFFER_SIZE);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed("read", path);
    if (got == 0) break;
  }
  close(in);
  return 0;
}

constexpr int MOST_FILES = 20000;
constexpr size_t NAME_BYTES = 256;
char names[MOST_FILES][NAME_BYTES];
char temps[MOST_FILES][32];

// A flush of the whole file system reports the write errors seen since its descriptor was
// opened, so the folder is opened before anything is written.
int inplace_copies(const char* folder) {
  int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failed("open folder", folder);
  DIR* listing = opendir(folder);
  if (!listing) return failed("list", folder);
  int count = 0;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    if (count == MOST_FILES) {
      errno = EMFILE;
      return failed("list", folder);
    }
    std::snprintf(names[count], NAME_BYTES, "%s", entry->d_name);
    std::snprintf(temps[count], sizeof temps[count], ".floor-%d", count);
    ++count;
  }
  closedir(listing);
  for (int i = 0; i < count; ++i) {
    int in = openat(dir, names[i], O_RDONLY | O_CLOEXEC);
    if (in < 0) return failed("open", names[i]);
    struct stat st;
    if (fstat(in, &st) != 0) return failed("fstat", names[i]);
    int out = openat(dir, temps[i], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) return failed("create", temps[i]);
    if (!copy_contents(in, out, st.st_size)) return failed("copy to", temps[i]);
    if (close(out) != 0) return failed("close", temps[i]);
    close(in);
  }
#ifdef __linux__
  if (syncfs(dir) != 0) return failed("syncfs", folder);
#else
  sync();
#endif
  for (int i = 0; i < count; ++i) {
    if (renameat(dir, temps[i], dir, names[i]) != 0) return failed("rename", temps[i]);
  }
  if (fsync(dir) != 0 && errno != EINVAL && errno != ENOTSUP) return failed("fsync folder", folder);
  close(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "copy") == 0) return durable_copy(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) return whole_read(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "inplace") == 0) return inplace_copies(argv[2]);
  std::fprintf(stderr, "usage: namswap_floor copy SOURCE DESTINATION\n"
                       "       namswap_floor read FILE\n"
                       "       namswap_floor inplace FOLDER\n");
  return 2;
}
