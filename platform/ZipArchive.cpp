/*
 * Adapts a TStream to a libzip function source, so an archive is read in place, then answers
 * questions about its entries and extracts them under size limits. StreamSource holds the stream
 * and its own read position. libzip drives it through SourceCallback and frees it at
 * ZIP_SOURCE_FREE. CheckRoomIn sums the declared sizes, and ExtractTo enforces both the caller's
 * limit and the declared size while it writes.
 */
#include "platform/ZipArchive.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/InputLimits.h"
#include "platform/Stream.h"

namespace pellion {

namespace {

struct StreamSource {
  TStream* stream;
  // The last failure, handed to libzip at ZIP_SOURCE_ERROR and released at ZIP_SOURCE_FREE.
  zip_error_t error;
  // The offset the next read starts from, kept here because the stream's own position is set anew
  // before every read.
  int64_t position = 0;
};

zip_int64_t SourceCallback(void* userdata, void* data, zip_uint64_t length,
                           zip_source_cmd_t command) {
  auto* source = static_cast<StreamSource*>(userdata);
  try {
    switch (command) {
    case ZIP_SOURCE_OPEN:
      source->position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Windows share one position: seek before every read.
      source->stream->SetPosition(source->position);
      // A request is capped at 1 << 30 bytes so the count fits int32_t. The loop gathers short
      // reads until the count is filled or the stream yields nothing, which returns fewer bytes,
      // or 0 at the end.
      auto count = static_cast<int32_t>(std::min<zip_uint64_t>(length, 1 << 30));
      int64_t total = 0;
      auto* out = static_cast<uint8_t*>(data);
      while (total < count) {
        int32_t n = source->stream->Read(out + total, static_cast<int32_t>(count - total));
        if (n <= 0)
          break;
        total += n;
      }
      source->position += total;
      return total;
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = static_cast<zip_uint64_t>(source->stream->GetSize());
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source->error);
      delete source;
      return 0;
    case ZIP_SOURCE_SEEK: {
      // Resolves the seek against the current position and the stream's size; an offset out of
      // range sets the error and gives -1.
      zip_int64_t offset = zip_source_seek_compute_offset(
          static_cast<zip_uint64_t>(source->position),
          static_cast<zip_uint64_t>(source->stream->GetSize()), data, length, &source->error);
      if (offset < 0)
        return -1;
      source->position = offset;
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return source->position;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
    }
  } catch (const std::exception&) {
    zip_error_set(&source->error, ZIP_ER_READ, EIO);
    return -1;
  }
}

// Copies the message before releasing the error, so the caller can throw with it.
std::string ErrorText(zip_error_t& error) {
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

} // namespace

ZipArchive::ZipArchive(TStream& stream) {
  // Until zip_source_function_create succeeds, state is freed here by hand; afterwards the source
  // owns it and frees it through ZIP_SOURCE_FREE.
  auto* state = new StreamSource{&stream, {}};
  zip_error_init(&state->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(SourceCallback, state, &error);
  if (!source) {
    zip_error_fini(&state->error);
    delete state;
    throw EZipError(ErrorText(error));
  }
  // On failure the source was not taken over by an archive, so it is freed here, which also frees
  // state.
  archive_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive_) {
    zip_source_free(source);
    throw EZipError(ErrorText(error));
  }
  zip_error_fini(&error);
}

ZipArchive::~ZipArchive() {
  if (archive_)
    zip_discard(archive_);
}

int64_t ZipArchive::EntryCount() {
  return zip_get_num_entries(archive_, 0);
}

std::string ZipArchive::EntryName(int64_t index) {
  const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
  if (!name)
    throw EZipError(zip_strerror(archive_));
  return name;
}

int64_t ZipArchive::Find(const std::string& name) {
  return zip_name_locate(archive_, name.c_str(), ZIP_FL_ENC_GUESS);
}

uint64_t ZipArchive::EntrySize(int64_t index) {
  zip_stat_t stat;
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
      !(stat.valid & ZIP_STAT_SIZE))
    throw EZipError(zip_strerror(archive_));
  return stat.size;
}

bool ZipArchive::IsSymlink(int64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_, static_cast<zip_uint64_t>(index), 0, &system,
                                       &attributes) != 0)
    return false;
  // Unix archivers keep the file mode in the upper 16 bits of the external attributes. Other
  // systems, or attributes that cannot be read, count as no link.
  return system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

uint64_t ZipArchive::DeclaredSize() {
  zip_int64_t count = zip_get_num_entries(archive_, 0);
  uint64_t total = 0;
  for (zip_int64_t index = 0; index < count; ++index) {
    uint64_t size = EntrySize(index);
    // Saturates instead of wrapping, so huge declared sizes cannot add up to a small total that
    // passes CheckRoomIn.
    total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
  }
  return total;
}

void ZipArchive::CheckRoomIn(const std::string& folder) {
  constexpr uint64_t kMiB = 1024 * 1024;
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0)
    throw EZipError("Cannot tell the free space of " + folder + ": " + std::strerror(errno));
  uint64_t free = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  // Example: 500 MiB free with a 100 MiB spare room leaves 400 MiB. Free space below the margin
  // gives 0, so any archive declaring a byte fails.
  uint64_t room = free > kZipExtractionSpareRoom ? free - kZipExtractionSpareRoom : 0;
  uint64_t needed = DeclaredSize();
  if (needed > room)
    throw EZipError("The archive's files need " + std::to_string((needed + kMiB - 1) / kMiB) +
                    " MiB, more than the " + std::to_string(room / kMiB) +
                    " MiB free for them in " + folder);
}

void ZipArchive::ExtractTo(int64_t index, int fd, uint64_t maxSize) {
  // An entry never writes more than it declared, whatever its compressed data expands to.
  uint64_t declared = EntrySize(index);
  zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (!file)
    throw EZipError(zip_strerror(archive_));
  std::vector<char> buffer(1 << 20);
  uint64_t total = 0;
  std::string failure;
  for (;;) {
    zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      failure = zip_file_strerror(file);
      break;
    }
    if (n == 0)
      break;
    // Both limits are checked before the chunk is written, so the chunk that crosses one is never
    // written, while earlier chunks stay in fd.
    total += static_cast<uint64_t>(n);
    if (total > maxSize) {
      failure = "The entry is too large";
      break;
    }
    if (total > declared) {
      failure = "The entry holds more data than its declared size";
      break;
    }
    // Loops over short writes. An error breaks only this loop, so the check below ends the outer
    // one.
    for (zip_int64_t written = 0; written < n;) {
      ssize_t w = write(fd, buffer.data() + written, static_cast<size_t>(n - written));
      if (w < 0 && errno == EINTR)
        continue;
      if (w < 0) {
        failure = std::strerror(errno);
        break;
      }
      written += w;
    }
    if (!failure.empty())
      break;
  }
  zip_fclose(file);
  if (!failure.empty())
    throw EZipError(failure);
}

} // namespace pellion
