#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "tarn/engine/text.h"

namespace tarn::engine {

// A GET of a local path or a file:// URL, carried out on a worker thread. It always
// finishes: with the file's bytes, or with an error text naming the path and the reason.
class FileRequest {
 public:
  static std::shared_ptr<FileRequest> get(TextView url);
  ~FileRequest();

  // Safe to poll from any thread; once true, error() and data() are final.
  bool is_done() const;
  std::optional<Text> error() const;
  std::vector<std::byte> data() const;
  const Text& url() const { return url_; }

 private:
  struct State;
  explicit FileRequest(Text url);
  Text url_;
  std::shared_ptr<State> state_;
};

}  // namespace tarn::engine
