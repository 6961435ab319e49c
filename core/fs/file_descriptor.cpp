// The folder sync.
#include "core/fs/file_descriptor.h"

#include <fcntl.h>

namespace core {

void sync_folder(const std::filesystem::path& folder) {
  const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace core
