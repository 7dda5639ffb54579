#include "test_publisher.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace tarn::boot::testing {

signing::Signature TestPublisher::signature_of(const std::filesystem::path& file) const {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string() + " to sign it");
  try {
    const signing::Signature signature = signing::sign(fd, keys_.secret_key);
    ::close(fd);
    return signature;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

void TestPublisher::sign(const std::filesystem::path& file) const {
  signing::write_signature_file(signature_file(file), signature_of(file));
}

std::filesystem::path signature_file(const std::filesystem::path& file) {
  std::filesystem::path sig = file;
  sig += ".sig";
  return sig;
}

}  // namespace tarn::boot::testing
