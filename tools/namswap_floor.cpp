// The floors tools/bench.sh times namswap against: the least a program started afresh can do
// for the same promise.
//
//   namswap_floor copy SOURCE DESTINATION   the bytes of SOURCE on disk as DESTINATION: created,
//                                           copied in the kernel where it can, the file and its
//                                           folder flushed
//   namswap_floor read FILE                 FILE read to its end through one 128 KiB buffer
//   namswap_floor inplace FOLDER [AT SIZE]  every file of FOLDER replaced by a copy of itself:
//                                           each opened and locked as the tool opens an image,
//                                           cloned where the file system shares blocks, else
//                                           copied in the kernel, under a new name; its SIZE
//                                           bytes at AT (a directory track) read and written
//                                           again; one flush of the file system, then the names,
//                                           then the folder
//   namswap_floor into FOLDER OUT [AT SIZE] the same, the copies made in the folder OUT (made
//                                           if missing) under the files' own names
//
// Only system calls and no C++ runtime, linked as namswap is, so that starting it costs what
// starting the tool costs. Status 0 when done, 1 with the failed step on standard error, 2 on
// a wrong command line.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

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

// A clone where the file system shares blocks (XFS, Btrfs), else a copy in the kernel.
bool clone_or_copy(int in, int out, off_t size) {
#if defined(__linux__) && defined(FICLONE)
  if (ioctl(out, FICLONE, in) == 0) return true;
#endif
  return copy_contents(in, out, size);
}

// The SIZE bytes at AT read from in and written to out, as the tool writes back a directory.
bool patch(int in, int out, off_t at, size_t size) {
  if (size == 0) return true;
  if (size > BUFFER_SIZE) size = BUFFER_SIZE;
  ssize_t got = pread(in, buffer, size, at);
  if (got < 0) return false;
  return got == 0 || pwrite(out, buffer, static_cast<size_t>(got), at) == got;
}

// A flush of the whole file system reports the write errors seen since its descriptor was
// opened, so the folders are opened before anything is written. out_folder null: in place.
int copies(const char* folder, const char* out_folder, off_t at, size_t size) {
  int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failed("open folder", folder);
  int out_dir = dir;
  if (out_folder) {
    if (mkdir(out_folder, 0777) != 0 && errno != EEXIST) return failed("mkdir", out_folder);
    out_dir = open(out_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (out_dir < 0) return failed("open folder", out_folder);
  }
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
    // As the tool opens an image found in a folder: not through a link, not waiting on a
    // pipe, and locked without waiting.
    int in = openat(dir, names[i], O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return failed("open", names[i]);
    if (flock(in, LOCK_EX | LOCK_NB) != 0) return failed("lock", names[i]);
    struct stat st;
    if (fstat(in, &st) != 0) return failed("fstat", names[i]);
    int out = openat(out_dir, temps[i], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) return failed("create", temps[i]);
    if (!clone_or_copy(in, out, st.st_size)) return failed("copy to", temps[i]);
    if (!patch(in, out, at, size)) return failed("patch", temps[i]);
    if (close(out) != 0) return failed("close", temps[i]);
    close(in);
  }
#ifdef __linux__
  if (syncfs(out_dir) != 0) return failed("syncfs", out_folder ? out_folder : folder);
#else
  sync();
#endif
  for (int i = 0; i < count; ++i) {
    if (renameat(out_dir, temps[i], out_dir, names[i]) != 0) return failed("rename", temps[i]);
  }
  if (fsync(out_dir) != 0 && errno != EINVAL && errno != ENOTSUP)
    return failed("fsync folder", out_folder ? out_folder : folder);
  if (out_dir != dir) close(out_dir);
  close(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "copy") == 0) return durable_copy(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) return whole_read(argv[2]);
  const bool inplace = (argc == 3 || argc == 5) && std::strcmp(argv[1], "inplace") == 0;
  const bool into = (argc == 4 || argc == 6) && std::strcmp(argv[1], "into") == 0;
  if (inplace || into) {
    const int range = inplace ? 3 : 4;
    const off_t at = argc > range ? static_cast<off_t>(std::strtoll(argv[range], nullptr, 10)) : 0;
    const size_t size =
        argc > range ? static_cast<size_t>(std::strtoull(argv[range + 1], nullptr, 10)) : 0;
    return copies(argv[2], into ? argv[3] : nullptr, at, size);
  }
  std::fprintf(stderr, "usage: namswap_floor copy SOURCE DESTINATION\n"
                       "       namswap_floor read FILE\n"
                       "       namswap_floor inplace FOLDER [AT SIZE]\n"
                       "       namswap_floor into FOLDER OUT [AT SIZE]\n");
  return 2;
}
